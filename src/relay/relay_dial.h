#pragma once
// Opens the WebSocket connection to the relay: plain TCP for ws, TLS with
// certificate and host-name checks for wss, following up to 3 redirects.

#include <memory>
#include <string>
#include <string_view>

#include "relay/relay_connection.h"
#include "relay/tunnel_timings.h"

namespace sv {

struct RelayDial {
    std::unique_ptr<RelayConnection> connection;
    std::string error;  // when there is no connection
};

// Never sends anything over plain ws to a host other than this computer (the
// first message carries the account secret), and never follows a redirect
// from wss to ws. Each connection attempt is bounded by `timings.dial`.
RelayDial dial_relay(std::string_view url, const TunnelTimings& timings);

}  // namespace sv
