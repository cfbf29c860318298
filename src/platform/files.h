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

}  // namespace sv
