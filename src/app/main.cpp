// Solvarine TV: turns this computer into a media server for the televisions
// in the home.

#include <thread>

#include "library/library_folders.h"
#include "library/scan.h"
#include "platform/environment.h"
#include "relay/tunnel.h"
#include "server/build_media_server.h"
#include "server/http_server.h"
#include "tv/discovery.h"
#include "util/log.h"

int main() {
    const auto data_folder = sv::default_data_folder();
    sv::AppState state = sv::build_media_server(data_folder);
    sv::log_line("[media] data folder " + data_folder.string() + ", LAN address " + state.host);

    // The server answers on a thread of its own (when it cannot bind its
    // port, it says so and the rest runs on); then the relay tunnel, a scan
    // of the saved folders and one look for televisions.
    sv::start_media_http_server(state);
    sv::start_tunnel(state);
    if (!sv::folders_snapshot(state).empty()) sv::start_scan(state);
    std::thread(sv::discovery_thread, state).detach();

    // Runs until the program is killed.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
