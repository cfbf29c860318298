#pragma once
// The clocks of the relay tunnel. The program uses the defaults; tests pass
// short ones so that no case waits for real seconds.

#include <chrono>
#include <optional>
#include <string>

namespace sv {

struct TunnelTimings {
    // How often an idle supervisor looks at the settings again.
    std::chrono::milliseconds idle_look{3000};
    // One "second" of the pauses between sessions (1 after a clean end, the
    // back-off delay after a failure).
    std::chrono::milliseconds pause_unit{1000};
    // A relay read that gets nothing for this long is a timeout; the session
    // then looks at the sharing switch again.
    std::chrono::milliseconds relay_read{2000};
    // The longest wait for the local server during one relayed request.
    std::chrono::milliseconds local_read{30000};
    // The longest time for one connection attempt to the relay: name lookup,
    // TCP connect, TLS and the WebSocket handshake (per redirect step).
    std::chrono::milliseconds dial{10000};
    // After a close message from the relay, or the close this program sends
    // when the relay breaks the protocol, the longest wait for the relay to
    // end the connection before this program ends it.
    std::chrono::milliseconds close_wait{1000};
    // Certificate authorities (PEM file) to trust instead of the system's
    // store; for relays with a private certificate authority.
    std::optional<std::string> trust_file;
};

}  // namespace sv
