#pragma once
// Within the platform folder: whether a path can be handed to the system as
// it is written.

#include <filesystem>

namespace sv {

// The system reads a path up to its first NUL character, so a path that holds
// one would reach a different file than the one it spells: such a path names
// no file at all.
inline bool names_no_file(const std::filesystem::path& path) {
    return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

}  // namespace sv
