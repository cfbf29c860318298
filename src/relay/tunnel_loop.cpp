/*
 * Keeps a relay session going while sharing is on and an account is linked. A detached thread runs
 * the loop on its own copy of the state; each round takes a fresh snapshot of the remote settings,
 * runs one blocking session and sleeps, so a changed address or account counts from the next round
 * on.
 */
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "relay/relay_url.h"
#include "relay/tunnel.h"
#include "util/log.h"

namespace sv {
namespace {

// Sleeps, waking early only when a stop is requested.
void pause_for(std::chrono::milliseconds length, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, length, [] { return false; });
}

}  // namespace

int pause_after_session(int& delay, bool clean) {
    // Failures in a row after a clean end give 2, 4, 8, 16, 30, 30; the stored delay is capped
    // too, so the doubling cannot overflow.
    delay = clean ? 1 : std::min(delay * 2, 30);
    return delay;
}

void tunnel_loop(AppState state, const TunnelTimings& timings, std::stop_token stop) {
    int delay = 1;
    while (!stop.stop_requested()) {
        const RemoteConfig remote = state.library.remote->snapshot();
        if (!remote.sharing || !account_linked(remote)) {
            pause_for(timings.idle_look, stop);
            continue;
        }
        const std::string address = remote.relay.empty() ? relay_url(remote.api) : remote.relay;
        const auto error = tunnel_session(state, address, remote.accountId, remote.accountSecret, timings);
        if (error) log_line("[tunnel] session ended: " + *error);
        pause_for(timings.pause_unit * pause_after_session(delay, !error), stop);
    }
}

void start_tunnel(const AppState& state) {
    try {
        std::thread([copy = state]() { tunnel_loop(copy); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::exit(1);
    }
}

}  // namespace sv
