#pragma once
// The pictures built into the program, served under "/assets/".

#include <optional>
#include <span>
#include <string_view>

namespace sv {

// The names of the built-in pictures, exactly as they follow "/assets/" in a
// request path (for example "wi-fi.png").
std::span<const std::string_view> compiled_picture_names();

// The PNG bytes of the built-in picture with exactly this name (compared
// byte for byte, letter case counting). Nothing for any other name: the
// name is looked up in the fixed list, never used to reach a file, so
// names with "/" or ".." find nothing. The bytes live as long as the program.
std::optional<std::string_view> compiled_picture(std::string_view name);

// The program's icon as a PNG (128 x 128), the pages' browser-tab icon.
std::string_view compiled_page_icon();

}  // namespace sv
