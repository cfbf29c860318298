#pragma once
// Folder keys: two folder texts name the same folder when their keys match.

#include <string>
#include <string_view>

namespace sv {

// Every "/" becomes "\" and every trailing "\" is removed; letter case stays
// as written and keys compare byte for byte.
std::string normalize_folder(std::string_view folder);

}  // namespace sv
