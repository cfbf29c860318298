#pragma once
// The relay tunnel: while an account is linked and sharing is on, one
// WebSocket session with the online service's relay carries requests from
// televisions outside the home to this computer's media server.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "relay/tunnel_timings.h"
#include "server/app_state.h"

namespace sv {

// Starts the supervisor thread with a copy of the state and returns at once;
// the thread runs for the life of the program. Ends the program with
// "failed to spawn thread" when no thread can be created.
void start_tunnel(const AppState& state);

// The supervisor: looks at the remote-access settings, runs one session at a
// time and pauses between sessions, longer after each failure. Returns only
// when `stop` is requested (tests); the program never asks it to.
void tunnel_loop(AppState state, const TunnelTimings& timings = {}, std::stop_token stop = {});

// The pause in "seconds" after a session: 1 after a clean end, otherwise
// twice the previous delay, at most 30. `delay` is updated.
int pause_after_session(int& delay, bool clean);

// One whole session with the relay: nothing when it ended cleanly (sharing
// switched off, or the relay closed the connection), otherwise the error.
std::optional<std::string> tunnel_session(AppState& state, std::string_view relay_address,
                                          std::string_view account_id, std::string_view account_secret,
                                          const TunnelTimings& timings = {});

}  // namespace sv
