#pragma once
// File reading and crash-safe file replacement.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace sv {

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

}  // namespace sv
