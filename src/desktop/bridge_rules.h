#pragma once
// The rules of the window's bridge that need no window: who may call it, and
// which dropped items reach the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The label of the program's one window, the only one allowed to call.
inline constexpr std::string_view kMainWindowLabel = "main";

// A call is allowed only from the window labelled "main" while its current
// address, parsed as a URL, is http on host 127.0.0.1 or localhost with the
// port given explicitly and equal to `port`, and while our own server
// listens on that port.
bool bridge_call_allowed(std::string_view window_label, std::string_view page_address, std::uint16_t port,
                         bool own_server_listening);

// The local paths of the "file:" URIs of a drop, in their order; other
// items are left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace sv
