#pragma once
// File reading, what a path names, and crash-safe file replacement.
//
// A path that holds a NUL character names no file: the lookups and reads
// below treat it as missing (the system would read it only up to the NUL,
// and so reach another file).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace sv {

// What a path leads to, links followed.
enum class EntryKind : std::uint8_t { file, folder, other };

// A time stamp of a file, to the nanosecond.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

struct FileInfo {
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;
    FileTime modified;  // last write
    FileTime changed;   // last status change, which the system sets itself
};

// What `path` names, following links; nothing when it is empty or missing, a
// link leads nowhere, or it cannot be looked at.
std::optional<FileInfo> file_info(const std::filesystem::path& path);

// The absolute path of `path` with every link, "." and ".." resolved;
// nothing when it does not exist or cannot be resolved.
std::optional<std::string> resolved_path(const std::string& path);

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `data` so that a reader, or a crash at any moment,
// sees either the old file whole or the new one whole: the data goes into a
// temporary file in the same folder, is flushed to disk, and is renamed over
// the target. The new file gets `mode`. Returns false on failure, leaving the
// old file untouched.
bool write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The same replacement, telling why it failed: the empty text on success,
// else a clause naming the step and the system's reason, such as
// "can't create a file in /opt/app: Permission denied".
std::string replace_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The permission bits (including set-id and sticky bits) of a file, following
// links; nothing when it cannot be looked at.
std::optional<mode_t> file_mode(const std::filesystem::path& path);

// A fresh name beside `output` for a file being written: "{stem}.part-{pid}-
// {n}{extension}", so the extension still tells tools the format and the
// name tells which process wrote it.
std::filesystem::path temporary_path_beside(const std::filesystem::path& output);

// Removes, from `folder` itself (not its subfolders), the temporary files
// that write_file_atomically and temporary_path_beside name, when the
// process that wrote them is gone: what a crash left behind. Files of a
// process still running are kept; those that name our own process id are
// kept only when written since we started (before, an earlier run with the
// same id wrote them). Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace sv
