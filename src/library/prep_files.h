#pragma once
// File checks shared by preparation, thumbnails and display pictures.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace sv {

// Size and last-write time (whole seconds since 1970) of a file, links
// followed. (0, 0) when the file cannot be examined; the time is 0 when it
// lies before 1970.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::filesystem::path& path);

// The output is a regular file written after the last change of its source
// (or the source cannot be examined). The last change is the source's
// status-change time, which the system sets on every write, rename or
// change of times, so a source replaced by another file counts as changed
// whatever last-write time the new file carries.
bool output_current(const std::filesystem::path& output, const std::filesystem::path& source);

// A cached output may be served again when it exists, is larger than
// `more_than` bytes (smaller files are leftovers of failed runs) and was
// written after the last change of its source. When the source cannot be
// examined, only the size counts.
bool cached_output_usable(const std::filesystem::path& output, std::uintmax_t more_than,
                          const std::filesystem::path& source);

// Writes an output under a temporary name in its folder and renames it into
// place only when `write` succeeded and left a file there, so neither a crash
// nor a reader at the same moment ever sees a half-written file under the
// real name. On failure the temporary file is removed and `output` is left
// as it was.
bool write_through_temporary(const std::filesystem::path& output,
                             const std::function<bool(const std::filesystem::path& temporary)>& write);

// Removes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

}  // namespace sv
