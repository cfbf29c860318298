#pragma once
// The desktop program: start-up, the main window on the dashboard, the
// window's bridge, and handing a second launch over to the running copy.

#include <chrono>
#include <functional>
#include <string>

#include "server/http_server.h"

namespace sv {

struct DesktopShell;

struct DesktopOptions {
    // What the HTTP server answers with; empty: the router.
    RequestHandler handler;
    // How long a port that another program holds is tried again.
    std::chrono::milliseconds bind_retry_for = HttpServerOptions{}.bind_retry_for;
    // Runs on the main thread once the main window exists.
    std::function<void(DesktopShell&)> on_ready;
};

// The program: becomes the one running copy (or hands this launch over to it
// and ends with status 0), sets up, and runs the window until it is closed.
// Without a display it says so and keeps serving. Never returns.
[[noreturn]] void run_app(int argc, char** argv, DesktopOptions options = {});

// Opens another window with its own label (the bridge answers only "main").
void open_labelled_window(DesktopShell& shell, const std::string& label, const std::string& address);

}  // namespace sv
