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
    // then looks at the sharing switch again. While an answer is on its way
    // the switch is looked at this often too.
    std::chrono::milliseconds relay_read{2000};
    // A message to the relay that has made no progress for this long (the
    // relay stopped taking data) ends the session.
    std::chrono::milliseconds relay_write{30000};
    // When nothing has come from the relay for this long, it is pinged (and
    // again after each such period while it stays silent)...
    std::chrono::milliseconds ping_after{30000};
    // ... and when nothing at all has come for this long, the relay is taken
    // for gone and the session ends.
    std::chrono::milliseconds relay_silence{75000};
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

// A length for log lines: "30 s" in whole seconds, else "300 ms".
inline std::string duration_text(std::chrono::milliseconds length) {
    if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000) + " s";
    return std::to_string(length.count()) + " ms";
}

}  // namespace sv
