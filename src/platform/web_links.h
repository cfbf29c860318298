#pragma once
// Handing a web address to the desktop's default browser, and a folder to
// its file manager.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

// Passes the address, as one value, to the system's default handler for its
// scheme (GIO; never a command line or a shell). Returns at once, without
// waiting for the browser. Nothing on success, else the system's error text.
std::optional<std::string> open_web_link(std::string_view url);

// Shows `folder` in the desktop's file manager: its file:// address goes to
// the system's default handler (GIO), which never launches a file, as only a
// folder is accepted. Returns at once. Nothing on success, else the error
// code GIO reports (its "not found" code when `folder` is not a folder).
std::optional<int> show_folder(const std::filesystem::path& folder);

}  // namespace sv
