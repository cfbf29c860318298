// The receiving end of the window's bridge: every message from a page is
// checked against the window and its current address, then run as a command
// (or the window's minimise) and answered on the main thread.

#include <utility>

#include "desktop/bridge_rules.h"
#include "desktop/shell.h"

namespace sv {
namespace {

constexpr const char* kChannelName = "solvarine";

// The page's pending promise. Answered exactly once, always on the main
// thread; an answer computed on a pool thread is handed over first.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const CommandOutcome& outcome) {
        if (outcome.ok) {
            JSCValue* value = jsc_value_new_string(context, outcome.text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, outcome.text.c_str());
        }
    }
};

struct MainThreadAnswer {
    std::shared_ptr<PendingReply> pending;
    CommandOutcome outcome;
};

// The reply's reference moves along with the answer, so the WebKit objects
// are released on the main thread too, whichever thread answered.
CommandReply reply_on_main_thread(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(reply, context);
    return [pending](CommandOutcome outcome) mutable {
        if (!pending) return;  // answered already
        // Always through the main loop: invoking on the default context from
        // a pool thread would run the answer right there whenever the main
        // thread happens not to hold the context.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* item = static_cast<MainThreadAnswer*>(data);
                item->pending->answer(item->outcome);
                return G_SOURCE_REMOVE;
            },
            new MainThreadAnswer{std::move(pending), std::move(outcome)},
            [](gpointer data) { delete static_cast<MainThreadAnswer*>(data); });
    };
}

std::string page_address(const ShellWindow& window) {
    const char* uri = webkit_web_view_get_uri(window.view);
    return uri != nullptr ? uri : "";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user_data) {
    auto& window = *static_cast<ShellWindow*>(user_data);
    DesktopShell& shell = *window.shell;
    CommandReply answer = reply_on_main_thread(reply, jsc_value_get_context(value));

    if (!bridge_call_allowed(window.label, page_address(window), shell.env.state.port,
                             shell.server_listening->load() && window.page_from_own_server)) {
        answer({false, std::string(kBridgeRefusedText)});
        return TRUE;
    }

    Json message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = bridge_message_json(text);
        g_free(text);
    }
    if (!message.is_object()) {
        answer({false, "The message is not a command call."});
        return TRUE;
    }

    if (const auto op = message.find("window"); op != message.end()) {
        if (*op != "minimize") {
            answer({false, "Unknown window operation."});
            return TRUE;
        }
        gtk_window_iconify(window.window);
        answer({true, "null"});
        return TRUE;
    }

    CommandCall call;
    if (const auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) call.name = *cmd;
    if (const auto args = message.find("args"); args != message.end()) call.args = *args;
    if (!dispatch_command(call, shell.env, answer)) answer({false, unknown_command_text(call.name)});
    return TRUE;
}

// A page that arrived while another program held the port stays refused
// even after our own server has got the port, until a page is loaded anew.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
    auto& window = *static_cast<ShellWindow*>(user_data);
    if (event == WEBKIT_LOAD_COMMITTED) window.page_from_own_server = window.shell->server_listening->load();
}

}  // namespace

void connect_bridge(ShellWindow& window) {
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content, kChannelName, nullptr);
    g_signal_connect(window.content, "script-message-with-reply-received::solvarine", G_CALLBACK(on_message),
                     &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

}  // namespace sv
