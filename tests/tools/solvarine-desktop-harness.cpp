// The desktop program as the window tests run it: the real start-up, window
// and bridge, with the HTTP server also answering
//   GET  /page/NAME   the file NAME of PAGES_DIR (text/html); "/" is its
//                     index.html when there is one
//   POST /report      appends the body and a line feed to REPORT_FILE
// and everything else through the router. The same answers come from a
// second server on 127.0.0.1:8081, so a page of another origin can be shown
// and can report, also while another program holds port 8080.
// Usage: solvarine-desktop-harness PAGES_DIR REPORT_FILE [ARGUMENT...]
//   --second-window=ADDRESS opens a window labelled "second" on that address;
//   --bind-retry-ms=N tries a taken port 8080 again for N ms (10 s without it);
//   other arguments are the program's own (a second launch hands them over).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/desktop_app.h"
#include "platform/files.h"
#include "server/responses.h"
#include "server/router.h"

namespace {

std::filesystem::path pages_dir;
std::filesystem::path report_file;
std::mutex report_mutex;

sv::HttpResponse answer(sv::AppState& state, sv::HttpRequest& request) {
    std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "POST" && path == "/report") {
        std::lock_guard lock(report_mutex);
        std::ofstream out(report_file, std::ios::app | std::ios::binary);
        out << request.body << "\n";
        return sv::text_response("ok", 200);
    }
    // "/" shows the test's index.html when it wrote one, else the dashboard.
    if (path == "/" && std::filesystem::exists(pages_dir / "index.html")) path = "/page/index.html";
    if (path.starts_with("/page/") && path.find("..") == std::string::npos) {
        if (auto body = sv::read_file(pages_dir / path.substr(6))) {
            sv::HttpResponse response = sv::text_response(*body, 200);
            for (auto& header : response.headers) {
                if (header.name == "Content-Type") header.value = "text/html; charset=utf-8";
            }
            return response;
        }
        return sv::text_response("Not found", 404);
    }
    return sv::route_request(state, request);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PAGES_DIR REPORT_FILE [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    pages_dir = argv[1];
    report_file = argv[2];
    std::string second_window;
    std::optional<std::chrono::milliseconds> bind_retry_for;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--second-window=")) second_window = arg.substr(16);
        if (arg.starts_with("--bind-retry-ms=")) {
            bind_retry_for = std::chrono::milliseconds(std::stoll(std::string(arg.substr(16))));
        }
    }

    sv::HttpServerOptions side;
    side.address = "127.0.0.1";
    side.port = 8081;
    side.handler = answer;
    static auto side_server = sv::start_http_server(sv::AppState{}, side);

    sv::DesktopOptions options;
    options.handler = answer;
    if (bind_retry_for) options.bind_retry_for = *bind_retry_for;
    if (!second_window.empty()) {
        options.on_ready = [second_window](sv::DesktopShell& shell) {
            sv::open_labelled_window(shell, "second", second_window);
        };
    }
    sv::run_app(argc, argv, options);
}
