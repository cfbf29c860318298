/*
 * Runs the commands a page sends over the window's bridge and turns each result into a
 * CommandOutcome: JSON text on success, a plain sentence on refusal. dispatch_command matches the
 * name, argument checks what the page passed, and the branch either replies before returning or
 * hands the reply to the folder chooser or to on_pool. A call must be answered exactly once,
 * because a promise in the page waits for it; the one case left to the caller is an unknown name,
 * reported by returning false.
 */
#include "desktop/commands.h"

#include <exception>
#include <utility>

#include "library/folder_suggestions.h"
#include "library/library_folders.h"
#include "library/progress.h"
#include "library/scan.h"
#include "platform/files.h"
#include "platform/web_links.h"
#include "server/action_helpers.h"
#include "server/read_routes.h"
#include "tv/ecp_client.h"
#include "tv/roku_device_json.h"
#include "update/update_check.h"
#include "util/unicode.h"

namespace sv {
namespace {

// Compared as whole text in channel_version_reply, so an older and a newer installed version both
// count as not matching.
constexpr std::string_view kBundledChannelVersion = "2.0.200";
constexpr std::string_view kFolderGone = "That folder is no longer on this computer.";
constexpr std::string_view kOnlyWebLinks = "Only web links can be opened.";
constexpr std::string_view kChooserFailed = "The folder chooser could not start: ";

// The page runs JSON.parse on a successful text, so a plain sentence must be encoded here and
// arrives as a string, while nullptr becomes "null".
CommandOutcome answer(const Json& value) { return {true, json_text(value)}; }
// For text that is already JSON; a bare sentence passed here would fail to parse in the page.
CommandOutcome answer_text(std::string json) { return {true, std::move(json)}; }
CommandOutcome refuse(std::string_view sentence) { return {false, std::string(sentence)}; }

// A required argument of a JSON type; the refusal names the key and the
// command, as the page's developer needs to see them.
template <typename T>
std::optional<T> argument(const CommandCall& call, const char* key, const CommandReply& reply) {
    // With T = bool, a notifyWhenCurrent sent as the text "true" is not converted: it is refused
    // with "needs the argument "notifyWhenCurrent" as true or false". Missing arguments and args
    // that are no object end in the same refusal.
    if (call.args.is_object()) {
        const auto found = call.args.find(key);
        if (found != call.args.end()) {
            if constexpr (std::is_same_v<T, bool>) {
                if (found->is_boolean()) return found->get<bool>();
            } else {
                if (found->is_string()) return found->get<std::string>();
            }
        }
    }
    const char* kind = std::is_same_v<T, bool> ? "true or false" : "text";
    // An empty result means the call has been answered, so callers must not reply again.
    reply(refuse("The command " + call.name + " needs the argument \"" + key + "\" as " + kind + "."));
    return std::nullopt;
}

// Runs blocking work on the pool and answers with its result, or with the
// failure's description when the work ends abnormally.
void on_pool(const CommandEnv& env, CommandReply reply, std::function<CommandOutcome()> work,
             std::string failure_prefix = {}) {
    env.pool->submit([reply = std::move(reply), work = std::move(work), failure_prefix = std::move(failure_prefix)] {
        CommandOutcome outcome;
        // Without these handlers an exception would leave the page's promise pending, since
        // nothing else answers for work on the pool.
        try {
            outcome = work();
        } catch (const std::exception& e) {
            outcome = refuse(failure_prefix + e.what());
        } catch (...) {
            outcome = refuse(failure_prefix + "the task failed");
        }
        // Kept outside the try, so an exception from reply itself cannot cause a second answer.
        reply(std::move(outcome));
    });
}

CommandOutcome folders_reply(AppState& state, const std::string& folder) {
    AddFolderResult result = add_media_folder(state.library, folder);
    if (!result.ok()) return refuse(result.error);
    return answer({{"folders", std::move(result.folders)}, {"status", "ok"}});
}

CommandOutcome open_folder(const std::string& path) {
    // Checked first, so a folder that has vanished gets its own sentence instead of the opener's
    // error.
    if (!file_info(path)) return refuse(kFolderGone);
    if (auto error = open_in_explorer(path)) return refuse(*error);
    return answer(nullptr);
}

CommandOutcome open_external(const std::string& url) {
    const std::optional<std::string> link = web_link_to_open(url);
    if (!link) return refuse(kOnlyWebLinks);
    if (auto error = open_web_link(*link)) return refuse(*error);
    return answer(nullptr);
}

void pick_folder(const CommandEnv& env, const CommandReply& reply) {
    if (!env.window.pick_folder) {
        reply(refuse(std::string(kChooserFailed) + "no window is open"));
        return;
    }
    // The callback keeps its own copy of reply, because the reference ends with dispatch_command
    // while the chooser may still be open. Closing it without a choice is a success with null, not
    // a refusal.
    env.window.pick_folder([reply](std::optional<std::string> chosen) {
        reply(chosen ? answer(*chosen) : answer(nullptr));
    });
}

}  // namespace

// Starts from the route's JSON, so a field added there also reaches the command unless it is
// erased here.
Json server_info_reply(const AppState& state) {
    Json info = server_info_json(state);
    // The route adds these two for the pages; the command answers without them.
    info.erase("builtAt");
    info.erase("remoteUrl");
    return info;
}

// Builds the array by hand, which fixes the order of the keys; one folder gives
// [{"path":…,"label":…,"kind":…,"sampleCount":3,"recommended":true}] and an empty list gives [].
std::string suggested_folders_text(const std::vector<SuggestedFolder>& folders) {
    std::string text = "[";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const SuggestedFolder& f = folders[i];
        if (i > 0) text += ",";
        text += "{\"path\":" + json_quote(f.path);
        text += ",\"label\":" + json_quote(f.label);
        text += ",\"kind\":" + json_quote(f.kind);
        text += ",\"sampleCount\":" + std::to_string(f.sampleCount);
        text += std::string(",\"recommended\":") + (f.recommended ? "true" : "false") + "}";
    }
    return text + "]";
}

// With no version known, installed is null and matches is false; "2.0.199" is passed on as it is,
// also with matches false.
Json channel_version_reply(const std::optional<std::string>& installed) {
    return {{"bundled", kBundledChannelVersion},
            {"installed", installed ? Json(*installed) : Json(nullptr)},
            {"matches", installed.has_value() && *installed == kBundledChannelVersion}};
}

// Returns the trimmed text, which is what gets opened. The prefix test is case-sensitive, and a
// "file:" address or a bare host name yields nothing.
std::optional<std::string> web_link_to_open(std::string_view url) {
    std::string trimmed = unicode_trim(url);
    if (trimmed.starts_with("https://") || trimmed.starts_with("http://")) return trimmed;
    return std::nullopt;
}

// The result may be something other than an object; the message handler tests for that before
// looking for a command.
Json bridge_message_json(std::string_view text) { return parse_json_within(text); }

std::string unknown_command_text(std::string_view name) { return "Unknown command: " + std::string(name); }

// Inline branches run on the caller's thread, which for bridge messages is the window's main
// thread, so slow work there would freeze the window. True means the call has been or will be
// answered, even if by a refusal.
bool dispatch_command(const CommandCall& call, const CommandEnv& env, CommandReply reply) {
    const std::string& name = call.name;
    AppState state = env.state;

    // Inline: answered before this function returns.
    if (name == "rescan") {
        // The reply does not wait for the scan; the page follows it through get_progress.
        start_scan(state.library);
        reply(answer({{"scanning", true}, {"status", "ok"}}));
    } else if (name == "add_folder" || name == "configure_folder") {
        if (auto folder = argument<std::string>(call, "folderPath", reply)) reply(folders_reply(state, *folder));
    } else if (name == "remove_folder") {
        if (auto folder = argument<std::string>(call, "folderPath", reply)) {
            reply(answer({{"folders", remove_media_folder(state.library, *folder)}, {"status", "ok"}}));
        }
    } else if (name == "open_folder") {
        if (auto path = argument<std::string>(call, "path", reply)) reply(open_folder(*path));
    } else if (name == "open_external") {
        if (auto url = argument<std::string>(call, "url", reply)) reply(open_external(*url));
    } else if (name == "get_progress") {
        reply(answer({{"fileCount", file_count(state.library)}, {"progress", progress_to_json(progress_snapshot(state.library))}}));
    } else if (name == "get_server_info") {
        reply(answer(server_info_reply(state)));
    } else if (name == "minimize_to_tray") {
        // The hook may be unset; the command then does nothing and still succeeds.
        if (env.window.minimize_all) env.window.minimize_all();
        reply(answer(nullptr));
    } else if (name == "suggested_folders") {
        reply(answer_text(suggested_folders_text(suggest_folders())));

    // Answered later: the chooser from the main loop, the TV work from the pool.
    } else if (name == "pick_folder") {
        pick_folder(env, reply);
    } else if (name == "discover_rokus") {
        // The task captures state and options by value, as it can run after this function has
        // returned.
        on_pool(env, std::move(reply), [state, options = env.discovery] {
            return answer_text(roku_devices_field_order_text(refresh_rokus(state.tv, state.host, options)));
        });
    } else if (name == "cast_to_roku") {
        if (auto address = argument<std::string>(call, "rokuIp", reply)) {
            // reply may be moved only now, after argument has had its chance to refuse through it.
            // The server address is worked out here, before the task is queued.
            on_pool(env, std::move(reply), [address = *address, server = server_url(state)] {
                const EcpOutcome outcome = launch_channel(address, kCompanionChannelId, server);
                if (!outcome.ok()) return refuse(*outcome.error);
                return answer("Solvarine is opening on " + address);
            });
        }
    } else if (name == "roku_channel_version") {
        if (auto address = argument<std::string>(call, "rokuIp", reply)) {
            on_pool(env, std::move(reply),
                    [address = *address] { return answer(channel_version_reply(query_channel_version(address))); });
        }
    } else if (name == "check_for_update") {
        if (auto notify = argument<bool>(call, "notifyWhenCurrent", reply)) {
            on_pool(env, std::move(reply), [settings = env.updater, notify = *notify] {
                const UpdateOutcome outcome = update_and_report(settings, notify);
                return outcome.ok() ? answer(outcome.result) : refuse(outcome.rejection);
            });
        }
    } else {
        // Nothing has been replied on this path, so the caller must answer, as the bridge does
        // with unknown_command_text.
        return false;
    }
    return true;
}

}  // namespace sv
