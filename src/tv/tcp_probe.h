#pragma once
// A bare TCP reachability test, used by the subnet sweep.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace sv {

// True when a TCP connection to address:port (a dotted IPv4 address or a
// bracketed IPv6 address) is accepted within the timeout; the connection is
// closed again at once.
bool tcp_port_open(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace sv
