#pragma once
// Remembered failures of a video's preparation. A source whose copy or
// thumbnail could not be made (the tool failed, ran out of time, or the
// picture is too large to decode) is not handed to the tools again at every
// start or scan, only once the file has changed. The record is a small file
// of its own beside the verdict, holding the source's size and last-write
// time; it counts while these match and it was written after the source's
// last change.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/prep_files.h"

namespace sv {

// {"size":..,"modified":..}, compact.
std::string failure_text(const FileStamp& stamp);
// Nothing for text that is not such an object (other members ignored).
std::optional<FileStamp> parse_failure(std::string_view text);

// The record at `record` holds the current stamp of `source` and is newer
// than the source's last change.
bool failure_remembered(const std::filesystem::path& record, const std::filesystem::path& source);

// Writes the record of `source` as it is now; a failed write is ignored (the
// next start simply tries again).
void remember_failure(const std::filesystem::path& record, const std::filesystem::path& source);

}  // namespace sv
