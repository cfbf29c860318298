#pragma once
// Helpers for the router tests: a tiny real library (a JPEG and an MP4 made
// with ffmpeg, indexed by a real scan), raw HTTP requests with chosen
// headers, and the test server program run as a child process.

#include <sys/types.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/app_state.h"
#include "server/http_server.h"
#include "server/http_types.h"
#include "test_support/temp_dir.h"
#include "util/json_text.h"

namespace sv::test {

namespace fs = std::filesystem;

// A media folder with "Holiday/beach.jpg" (64x48) and "clip.mp4" (1 s),
// made once per test program.
const fs::path& fixture_media();

// A data folder whose config.json names the fixture media folder, plus any
// extra top-level members given as JSON text (e.g. "\"albums\": [...]").
void write_config(const fs::path& data_folder, std::string_view extra_members = "");

// The state of a data folder, scanned and prepared to the end (both fixture files in
// the index). Fails the test when the scan does not finish in time.
AppState scanned_state(const fs::path& data_folder);

// The id of the first indexed item with this file name.
std::string id_of(const AppState& state, std::string_view name);

// A port nobody listens on right now.
std::uint16_t free_port();

// Starts the HTTP server on a free loopback port (4 workers, 2 I/O threads)
// and records that port in `state` first, so the addresses the server hands
// out name it. Fails the test when the server cannot start.
std::unique_ptr<RunningHttpServer> start_server_on_free_port(AppState& state);

struct Reply {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    Json json() const;  // the body parsed; a failed parse fails the test
};

// "{method} {target} HTTP/1.1" with "Host: 127.0.0.1:{port}", "Connection:
// close" and the extra header lines, each ending in CR LF.
std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view extra_headers = "");

// Sends one request to address:port, from `local_port` when it is not 0,
// and reads the reply until the server closes.
Reply exchange(const std::string& address, std::uint16_t port, std::string_view text,
               std::uint16_t local_port = 0);

// GET on 127.0.0.1 with the default headers.
Reply get(std::uint16_t port, std::string_view target, std::string_view extra_headers = "");

// The sorted keys of a JSON object.
std::vector<std::string> keys_of(const Json& object);

// A child process started with an argument vector, its output into `log`.
struct Child {
    pid_t pid = -1;
};
Child spawn(const std::vector<std::string>& argv, const fs::path& log);
// Sends the signal and waits; the exit status (-1 when it ended by a signal).
int stop_child(Child& child, int signal);

// Kills a child that is still running when the test leaves early.
struct ChildGuard {
    Child& child;
    explicit ChildGuard(Child& c) : child(c) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (child.pid > 0) stop_child(child, SIGKILL);
    }
};

}  // namespace sv::test
