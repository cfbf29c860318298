#pragma once
// A search by UDP datagram on the local network (such as an SSDP M-SEARCH):
// one message sent to an IPv4 address (a multicast group, a broadcast or a
// single host), and every datagram that comes back within a time window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sv {

struct UdpSearch {
    std::string address;  // IPv4 dotted-decimal
    std::uint16_t port = 0;
    std::string message;
    int sends = 1;  // the message goes out this many times (datagrams get lost)
    // Replies are taken until this long after the last send.
    std::chrono::milliseconds listen_window{1000};
    // How long one wait for a datagram lasts before the window is checked again.
    std::chrono::milliseconds receive_timeout{300};
};

// Sends the search from a fresh socket bound to any local address and an
// ephemeral port (broadcast allowed), then passes each datagram received
// within the window to `on_reply` with its sender's IPv4 address text. False
// when the address is not IPv4 text, the socket cannot be made, or a send
// fails (nothing is received then).
bool run_udp_search(const UdpSearch& search,
                    const std::function<void(std::string_view sender, std::string_view datagram)>& on_reply);

}  // namespace sv
