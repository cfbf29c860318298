#pragma once
// The rules of the window's bridge that need no window: who may call it,
// which addresses the window may show, and which dropped items reach the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The label of the program's one window, the only one allowed to call.
inline constexpr std::string_view kMainWindowLabel = "main";

// True when the address, parsed as a URL, is http on host 127.0.0.1 or
// localhost with the port given explicitly and equal to `port`: a page of the
// dashboard's own origin.
bool is_dashboard_address(std::string_view address, std::uint16_t port);

// A call is allowed only from the window labelled "main" while its current
// address, parsed as a URL, is http on host 127.0.0.1 or localhost with the
// port given explicitly and equal to `port`, and while our own server
// listens on that port.
bool bridge_call_allowed(std::string_view window_label, std::string_view page_address, std::uint16_t port,
                         bool own_server_listening);

// Where a navigation would show its page: in the window's view (the page
// itself or any frame inside it; WebKit asks the same way for both), or in a
// new window.
enum class NavigationTarget { frame, new_window };

enum class NavigationVerdict {
    load,             // our own origin, in the window's view
    refuse,           // nothing loads and nothing opens
    open_in_browser,  // the person followed a web link: the default browser shows it
};

// The window shows only the dashboard's origin, in every frame, so no page of
// another origin can reach the bridge. A web link (http or https) that the
// person follows to anywhere else opens in the default browser instead; every
// other address, and every new window, is refused.
NavigationVerdict navigation_verdict(std::string_view address, NavigationTarget target, bool user_gesture,
                                     std::uint16_t port);

// The local paths of the "file:" URIs of a drop, in their order; other
// items are left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace sv
