// Solvarine TV: turns this computer into a media server for the televisions
// in the home.

#include <cstdio>
#include <thread>

#include "library/library_folders.h"
#include "library/scan.h"
#include "platform/environment.h"
#include "server/build_media_server.h"
#include "server/http_server.h"
#include "tv/discovery.h"
#include "util/log.h"

int main() {
    const auto data_folder = sv::default_data_folder();
    sv::AppState state = sv::build_media_server(data_folder);
    sv::log_line("[media] data folder " + data_folder.string() + ", LAN address " + state.host);

    // The saved folders are indexed at once; the televisions are looked for
    // once, on a thread of their own, while the server already answers.
    if (!sv::folders_snapshot(state).empty()) sv::start_scan(state);
    std::thread(sv::discovery_thread, state).detach();

    // Serves until the program is killed.
    sv::HttpServerOptions options;
    options.address = "0.0.0.0";
    options.port = state.port;
    return sv::run_media_http_server(state, options) ? 0 : 1;
}
