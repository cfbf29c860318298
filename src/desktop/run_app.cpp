// Start-up of the desktop program: one running copy per user, the shared
// state and every background part in their order, then the main window on
// the dashboard that our own server serves.

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "desktop/bridge_rules.h"
#include "desktop/shell.h"
#include "library/library_folders.h"
#include "library/scan.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/single_instance.h"
#include "relay/tunnel.h"
#include "server/build_media_server.h"
#include "server/router.h"
#include "tv/discovery.h"
#include "update/update_check.h"

namespace sv {
namespace {

constexpr const char* kAppId = "com.solvarine.app";

// The process ends with its window, on SIGTERM or SIGINT, or on a fatal
// error, at once: the background threads are abandoned with it (a picture
// render or a request is not waited for, as nothing they hold needs
// closing), and the media tools they run are killed, so none goes on alone.
// Half-written outputs carry temporary names that the next start removes.
[[noreturn]] void end_process(int status) {
    end_child_processes();
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "Solvarine TV: %s\n", message.c_str());
    end_process(1);
}

template <typename F>
void spawn_detached(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

std::string dashboard_address(const AppState& state) {
    return "http://127.0.0.1:" + std::to_string(state.port) + "/";
}

// Tells the windows, on the main thread, how the server's start-up ended.
// (Always queued: run here, it could reach GTK from the server's thread.)
void report_port(DesktopShell& shell, PortState state) {
    struct Report {
        DesktopShell* shell;
        PortState state;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* report = static_cast<Report*>(data);
            port_settled(*report->shell, report->state);
            return G_SOURCE_REMOVE;
        },
        new Report{&shell, state}, [](gpointer data) { delete static_cast<Report*>(data); });
}

// Serves like start_media_http_server, and records whether our own server
// holds the port: the bridge answers only while it does. The windows wait
// until the bind has succeeded (maybe only after another program let the
// port go) or has given up, so the dashboard they load then comes over a
// connection made to our own server.
void start_server(DesktopShell& shell, const AppState& state) {
    spawn_detached([&shell, state, handler = shell.options.handler, listening = shell.server_listening,
                    retry_for = shell.options.bind_retry_for] {
        HttpServerOptions options;
        options.port = state.port;
        options.bind_retry_for = retry_for;
        options.handler = handler;
        auto server = start_http_server(state, std::move(options));
        if (!server) {
            report_port(shell, PortState::taken);
            return;
        }
        listening->store(true);
        report_port(shell, PortState::ours);
        server->wait();
        listening->store(false);
    });
}

// Steps 1 to 9 of the set-up: everything but the window.
void start_background_parts(DesktopShell& shell) {
    // 1. The data folder (created by default_data_folder; a failure there is
    // left to the parts that write into it).
    const std::filesystem::path data_folder = default_data_folder();
    if (data_folder.empty()) fatal("no data folder: neither the user's data folder nor the current folder is usable");

    // 2. The shared state: settings, media tools, preparation workers.
    AppState state = build_media_server(data_folder);

    // 3. The HTTP server.
    start_server(shell, state);

    // 4. The relay tunnel (idle until an account is linked and sharing is on).
    start_tunnel(state);

    // 5. The saved folders are scanned; with none, nothing runs.
    if (!folders_snapshot(state.library).empty()) start_scan(state.library);

    // 6. One discovery pass.
    spawn_detached([state] { discovery_thread(state.tv, state.host); });

    // 7, 8. The update check, once, 20 seconds from now; what it finds is
    // installed without a word, and nothing it meets is shown.
    spawn_detached([] { auto_update_check(default_updater_settings(), kUpdateCheckDelay); });

    // 9. The commands get the state.
    shell.env.state = state;
    shell.env.pool = std::make_shared<BlockingPool>();
}

void setup_app(DesktopShell& shell) {
    if (shell.set_up) return;
    shell.set_up = true;
    start_background_parts(shell);
    shell.env.window = window_actions(shell);

    const std::string address = dashboard_address(shell.env.state);
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) fatal("dashboard url should parse");
    create_window(shell, std::string(kMainWindowLabel), address);
    if (shell.options.on_ready) shell.options.on_ready(shell);
}

HandOver this_launch(int argc, char** argv) {
    HandOver launch;
    for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
    std::error_code ec;
    launch.working_directory = std::filesystem::current_path(ec).string();
    return launch;
}

}  // namespace

void run_app(int argc, char** argv, DesktopOptions options) {
    // One copy per user: a later launch hands over and ends here.
    const InstanceClaim claim =
        claim_single_instance(instance_folder(default_data_folder()), kAppId, this_launch(argc, argv));
    if (!claim.listener && !claim.error) end_process(0);
    if (claim.other_copy_running) fatal("another copy is running but did not answer: " + *claim.error);
    if (claim.error) std::fprintf(stderr, "Solvarine TV: cannot make sure only one copy runs: %s\n", claim.error->c_str());

    auto* shell = new DesktopShell;  // lives as long as the process
    shell->options = std::move(options);

    if (!gtk_init_check(nullptr, nullptr)) {
        // No desktop to show a window on: serve on, for a browser, until
        // SIGTERM or SIGINT. The threads started from here on inherit the
        // blocked signals, so only the wait below takes them.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
        start_background_parts(*shell);
        std::fprintf(stderr,
                     "Solvarine TV: no display is available, so no window opens; the dashboard is at %s in a "
                     "browser on this computer.\n",
                     dashboard_address(shell->env.state).c_str());
        std::fflush(nullptr);
        if (claim.listener) serve_hand_overs(claim.listener, [](HandOver) {});
        for (;;) {
            int received = 0;
            if (sigwait(&stop_signals, &received) == 0) end_process(0);
        }
    }

    // Our own socket keeps one copy per user, so GApplication's uniqueness
    // (which needs a session bus) stays off.
    g_set_application_name("Solvarine TV");  // dialogs without a title of their own show it
    shell->app = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
    gtk_window_set_default_icon_name(kAppId);  // installed with the program
    g_signal_connect(shell->app, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { setup_app(*static_cast<DesktopShell*>(data)); }),
                     shell);
    if (claim.listener) {
        serve_hand_overs(claim.listener, [shell](HandOver) {
            g_main_context_invoke(
                nullptr,
                [](gpointer data) -> gboolean {
                    focus_main_window(*static_cast<DesktopShell*>(data));
                    return G_SOURCE_REMOVE;
                },
                shell);
        });
    }
    // SIGTERM and SIGINT end the program as closing the window does.
    for (const int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            signal, [](gpointer) -> gboolean { end_process(0); }, nullptr);
    }
    const int status = g_application_run(G_APPLICATION(shell->app), 0, nullptr);
    end_process(status);
}

}  // namespace sv
