#pragma once
// The shell's GTK side, shared by the few files that include GTK and WebKit.
// Only the main thread touches anything in here.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/commands.h"
#include "desktop/desktop_app.h"

namespace sv {

// A drop in progress on one window: its items arrive with the drag's data,
// which may come before or after the drop itself.
struct PendingDrop {
    GdkDragContext* context = nullptr;
    std::vector<std::string> uris;
    bool have_data = false;
    bool dropped = false;
};

struct ShellWindow {
    DesktopShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    PendingDrop drop;
    // Whether our own server held the port when the current page arrived.
    bool page_from_own_server = false;
    // The window shows the starting page and loads `pending_address` once
    // our server has got the port or given up on it.
    bool showing_starting_page = false;
    std::string pending_address;
};

// How the start-up of our own server stands with its port. Until it has
// bound it (or given up after its retries), no window loads anything: a page
// of another program that held the port, or a connection to it that WebKit
// keeps open, could otherwise be taken for the dashboard.
enum class PortState { pending, ours, taken };

struct DesktopShell {
    GtkApplication* app = nullptr;
    DesktopOptions options;
    CommandEnv env;
    std::shared_ptr<std::atomic<bool>> server_listening = std::make_shared<std::atomic<bool>>(false);
    PortState port_state = PortState::pending;
    std::vector<std::unique_ptr<ShellWindow>> windows;
    bool set_up = false;
};

ShellWindow* find_window(DesktopShell& shell, std::string_view label);

// Creates a window with its own view and bridge on the address; while the
// port is pending it shows the starting page and loads the address later.
ShellWindow& create_window(DesktopShell& shell, const std::string& label, const std::string& address);

// Our server has bound its port or given up: every window waiting on the
// starting page loads its address now.
void port_settled(DesktopShell& shell, PortState state);

// Un-minimises, shows and focuses the window labelled "main", in that order.
void focus_main_window(DesktopShell& shell);

// The window actions that the commands use.
WindowActions window_actions(DesktopShell& shell);

// Connects the view's bridge handler (bridge_handler.cpp).
void connect_bridge(ShellWindow& window);

// Delivers the file-drop event with the paths to the window's page.
void emit_file_drop(ShellWindow& window, const std::vector<std::string>& paths);

}  // namespace sv
