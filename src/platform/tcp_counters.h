#pragma once
// What the kernel counts for one TCP connection: bytes that came in from the
// peer, and bytes of ours the peer has acknowledged. Both only grow; a peer
// that stops reading stops acknowledging, and a peer that has gone away
// sends nothing, not even acknowledgements.

#include <cstdint>
#include <optional>

namespace sv {

struct TcpCounters {
    std::uint64_t received = 0;      // bytes received from the peer
    std::uint64_t acknowledged = 0;  // bytes sent that the peer has acknowledged
};

// The counters of the connected TCP socket `fd`; nothing when the system
// does not give them.
std::optional<TcpCounters> tcp_counters(int fd);

}  // namespace sv
