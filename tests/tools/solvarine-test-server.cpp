// The media server as the integration tests run it: the state of a data
// folder (its config.json names the media folders), the HTTP server on all
// addresses at the given port, and one scan; no TV discovery. Logs like the
// program. SIGTERM or SIGINT ends it within about a second, as the program
// ends: the server stops, every media tool it runs is killed, and the
// requests still being answered get a short while before the process ends
// without them.
// Usage: solvarine-test-server DATA_FOLDER [PORT]   (PORT 8080 by default)
// SOLVARINE_TEST_RENDER_TURNS, when set, is the number of photo renders that
// may run at once in place of one per processor.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "library/render_room.h"
#include "library/scan.h"
#include "platform/child_process.h"
#include "server/build_media_server.h"
#include "server/http_server.h"
#include "util/log.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER [PORT]\n", argv[0]);
        return 2;
    }
    std::uint16_t port = 8080;
    if (argc == 3) {
        const std::string text = argv[2];
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != text.size() || value == 0 || value > 65535) {
            std::fprintf(stderr, "not a port number: %s\n", argv[2]);
            return 2;
        }
        port = static_cast<std::uint16_t>(value);
    }

    // Every thread started from here on inherits the blocked signals, so
    // only the wait below ever takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const std::filesystem::path data_folder = argv[1];
    sv::AppState state = sv::build_media_server(data_folder);
    state.port = port;
    sv::log_line("[media] data folder " + data_folder.string() + ", LAN address " + state.host);

    if (const char* turns = std::getenv("SOLVARINE_TEST_RENDER_TURNS")) {
        sv::set_photo_render_turns(std::atoi(turns));
    }

    sv::HttpServerOptions options;
    options.address = "0.0.0.0";
    options.port = port;
    auto server = sv::start_http_server(state, options);
    if (!server) return 1;
    sv::start_scan(state.library);

    int received = 0;
    sigwait(&stop_signals, &received);
    sv::log_line("[media] stopping");
    server->stop();
    sv::end_child_processes();
    // A worker deep in a picture render may take many seconds more; the
    // process does not wait for it beyond a moment.
    std::promise<void> workers_done;
    std::future<void> done = workers_done.get_future();
    std::thread([&server, &workers_done] {
        server->wait();
        workers_done.set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        sv::log_line("[media] ending without waiting for the requests still being answered");
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
