// The program's windows: a GTK window holding one web view, the addresses it
// may show, its drops, the folder chooser, minimising and bringing the main
// window forward.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "desktop/bridge_rules.h"
#include "desktop/bridge_script.h"
#include "desktop/shell.h"
#include "desktop/starting_page.h"
#include "platform/web_links.h"
#include "util/json_text.h"

namespace sv {
namespace {

constexpr int kWidth = 1240;
constexpr int kHeight = 820;
constexpr int kMinWidth = 700;
constexpr int kMinHeight = 560;
constexpr const char* kTitle = "Solvarine TV";

// A drop gives its items as a URI list; WebKit asks for the data while the
// drag moves over the view and again at the drop, so the items and the drop
// are matched here by the drag they belong to.
void start_drop_if_new(PendingDrop& drop, GdkDragContext* context) {
    if (drop.context == context) return;
    drop = PendingDrop{};
    drop.context = context;
}

void deliver_drop_when_complete(ShellWindow& window) {
    PendingDrop& drop = window.drop;
    if (!drop.dropped || !drop.have_data) return;
    const std::vector<std::string> paths = local_paths_from_uris(drop.uris);
    drop = PendingDrop{};
    if (!paths.empty()) emit_file_drop(window, paths);
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user_data) {
    auto& window = *static_cast<ShellWindow*>(user_data);
    start_drop_if_new(window.drop, context);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return;  // another type of the same drag
    window.drop.uris.clear();
    for (gchar** uri = uris; *uri != nullptr; ++uri) window.drop.uris.emplace_back(*uri);
    g_strfreev(uris);
    window.drop.have_data = true;
    deliver_drop_when_complete(window);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
    auto& window = *static_cast<ShellWindow*>(user_data);
    start_drop_if_new(window.drop, context);
    window.drop.dropped = true;
    deliver_drop_when_complete(window);
    return FALSE;  // WebKit still hands the drop to the page's own handlers
}

// The window shows pages of the dashboard's origin only, in the page and in
// every frame inside it: WebKit hands the bridge to every frame of the view,
// so a page or frame of another origin must never load. WebKit asks here for
// each frame's navigation and each redirect. A web link the person follows to
// anywhere else opens in the default browser, the way `open_external` hands
// one over; every other address (a dropped file the page does not take, an
// inline document, a server on another port) is refused, and so is every new
// window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    const auto& window = *static_cast<const ShellWindow*>(user_data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    // The starting page is our own document, shown without an address.
    if (window.showing_starting_page && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        address == "about:blank") {
        return FALSE;
    }
    const NavigationTarget target = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                        ? NavigationTarget::new_window
                                        : NavigationTarget::frame;
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    switch (navigation_verdict(address, target, gesture, window.shell->env.state.port)) {
        case NavigationVerdict::load:
            return FALSE;
        case NavigationVerdict::open_in_browser:
            if (const std::optional<std::string> link = web_link_to_open(address)) {
                if (const std::optional<std::string> error = open_web_link(*link)) {
                    std::fprintf(stderr, "Solvarine TV: could not open %s in the browser: %s\n", link->c_str(),
                                 error->c_str());
                }
            }
            break;
        case NavigationVerdict::refuse:
            break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The server starts beside the window; if the first load finds it not yet
// listening, the page is loaded again shortly instead of staying on an error.
struct Retry {
    WebKitWebView* view;
    int left;
};

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer user_data) {
    auto* retry = static_cast<Retry*>(user_data);
    const bool refused = error != nullptr && error->domain == WEBKIT_NETWORK_ERROR;
    const char* current = webkit_web_view_get_uri(view);
    if (!refused || retry->left <= 0 || current == nullptr || g_strcmp0(current, failing_uri) != 0) return FALSE;
    --retry->left;
    g_object_ref(view);
    g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
            auto* v = static_cast<WebKitWebView*>(data);
            webkit_web_view_reload(v);
            g_object_unref(v);
            return G_SOURCE_REMOVE;
        },
        view);
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer user_data) {
    auto& window = *static_cast<ShellWindow*>(user_data);
    DesktopShell& shell = *window.shell;
    std::erase_if(shell.windows, [&](const auto& entry) { return entry.get() == &window; });
}

}  // namespace

ShellWindow* find_window(DesktopShell& shell, std::string_view label) {
    for (auto& window : shell.windows) {
        if (window->label == label) return window.get();
    }
    return nullptr;
}

ShellWindow& create_window(DesktopShell& shell, const std::string& label, const std::string& address) {
    auto entry = std::make_unique<ShellWindow>();
    ShellWindow& window = *entry;
    window.shell = &shell;
    window.label = label;

    window.content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        window.content, webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    window.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(window.content));
    g_object_unref(window.content);  // the view keeps it
    connect_bridge(window);

    window.window = GTK_WINDOW(gtk_application_window_new(shell.app));
    gtk_window_set_title(window.window, kTitle);
    gtk_window_set_default_size(window.window, kWidth, kHeight);
    gtk_window_set_resizable(window.window, TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(window.view), kMinWidth, kMinHeight);
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));

    g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
    g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    auto* retry = new Retry{window.view, 20};
    g_signal_connect_data(window.view, "load-failed", G_CALLBACK(on_load_failed), retry,
                          [](gpointer data, GClosure*) { delete static_cast<Retry*>(data); }, GConnectFlags{});
    g_signal_connect(window.window, "destroy", G_CALLBACK(on_window_destroy), &window);

    if (shell.port_state == PortState::pending) {
        window.showing_starting_page = true;
        window.pending_address = address;
        webkit_web_view_load_html(window.view, starting_page(), nullptr);
    } else {
        webkit_web_view_load_uri(window.view, address.c_str());
    }
    gtk_widget_show_all(GTK_WIDGET(window.window));
    gtk_window_present(window.window);

    shell.windows.push_back(std::move(entry));
    return window;
}

void port_settled(DesktopShell& shell, PortState state) {
    shell.port_state = state;
    for (auto& window : shell.windows) {
        if (!window->showing_starting_page) continue;
        window->showing_starting_page = false;
        const std::string address = std::exchange(window->pending_address, std::string());
        webkit_web_view_load_uri(window->view, address.c_str());
    }
}

void open_labelled_window(DesktopShell& shell, const std::string& label, const std::string& address) {
    create_window(shell, label, address);
}

void focus_main_window(DesktopShell& shell) {
    ShellWindow* main = find_window(shell, kMainWindowLabel);
    if (main == nullptr) return;
    gtk_window_deiconify(main->window);
    gtk_widget_show(GTK_WIDGET(main->window));
    gtk_window_present_with_time(main->window, GDK_CURRENT_TIME);
}

void emit_file_drop(ShellWindow& window, const std::vector<std::string>& paths) {
    const std::string script = "window.__SOLVARINE__ && window.__SOLVARINE__.__emit(\"file-drop\", " +
                               json_text(Json{{"paths", paths}}) + ");";
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

struct ChooserWait {
    GtkFileChooserNative* chooser;
    FolderChoice done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
    auto* wait = static_cast<ChooserWait*>(user_data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = name;
            g_free(name);
        }
    }
    FolderChoice done = std::move(wait->done);
    g_object_unref(wait->chooser);
    delete wait;
    done(std::move(chosen));
}

}  // namespace

WindowActions window_actions(DesktopShell& shell) {
    WindowActions actions;
    actions.minimize_all = [&shell] {
        // The windows stay on the task bar; a failure of one leaves the others.
        for (auto& window : shell.windows) gtk_window_iconify(window->window);
    };
    actions.pick_folder = [&shell](FolderChoice done) {
        ShellWindow* main = find_window(shell, kMainWindowLabel);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            nullptr, main != nullptr ? main->window : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        auto* wait = new ChooserWait{chooser, std::move(done)};
        g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), wait);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    };
    return actions;
}

}  // namespace sv
