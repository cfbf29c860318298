#pragma once
// Putting a verified release in place of the program file.

#include <filesystem>
#include <string>
#include <string_view>

namespace sv {

// Replaces the program at `target` (empty: the running program) with
// `program`. The new file is written beside it under a temporary name,
// flushed to disk, given the old file's mode and renamed over it, so a crash
// at any moment leaves the old or the new program whole. A running program
// keeps running from the old file. The empty text on success, else a clause
// that says why nothing was replaced.
std::string install_program(const std::filesystem::path& target, std::string_view program);

}  // namespace sv
