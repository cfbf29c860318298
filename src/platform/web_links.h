#pragma once
// Handing a web address to the desktop's default browser.

#include <optional>
#include <string>
#include <string_view>

namespace sv {

// Passes the address, as one value, to the system's default handler for its
// scheme (GIO; never a command line or a shell). Returns at once, without
// waiting for the browser. Nothing on success, else the system's error text.
std::optional<std::string> open_web_link(std::string_view url);

}  // namespace sv
