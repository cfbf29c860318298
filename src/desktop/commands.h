#pragma once
// The commands that the dashboard page calls through the window's bridge.
// Nothing here touches GTK: what needs the window comes in as WindowActions,
// which the shell fills and runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/app_state.h"
#include "tv/discovery.h"
#include "update/update_settings.h"
#include "util/blocking_pool.h"
#include "util/json_text.h"

namespace sv {

// One call: the command name and its arguments (a JSON object).
struct CommandCall {
    std::string name;
    Json args = Json::object();
};

// Success carries the answer as JSON text; failure a sentence for the user.
struct CommandOutcome {
    bool ok = false;
    std::string text;
};

// Called exactly once per handled call: on the calling thread for the
// commands that run inline, on a pool thread (or wherever WindowActions
// answers) for the others.
using CommandReply = std::function<void(CommandOutcome)>;

// The folder chooser's answer: the chosen folder, or nothing on cancel.
using FolderChoice = std::function<void(std::optional<std::string>)>;

// What the commands ask of the window. Empty functions mean there is no
// window (the chooser cannot start; minimising does nothing).
struct WindowActions {
    std::function<void()> minimize_all;
    // Shows the folder chooser without blocking and answers once it closes.
    std::function<void(FolderChoice)> pick_folder;
};

struct CommandEnv {
    AppState state;
    std::shared_ptr<BlockingPool> pool;
    WindowActions window;
    DiscoveryOptions discovery;  // where `discover_rokus` looks
    UpdaterSettings updater = default_updater_settings();  // where `check_for_update` looks
};

// The answers of the commands that are plain values.
Json server_info_reply(const AppState& state);
std::string suggested_folders_text(const std::vector<struct SuggestedFolder>& folders);
Json channel_version_reply(const std::optional<std::string>& installed);

// Accepts an address only when, trimmed of Unicode white space, it begins
// with "https://" or "http://" (exactly so, in lower case); gives the trimmed
// address.
std::optional<std::string> web_link_to_open(std::string_view url);

// The JSON value of a message a page posted to the bridge (a call is an
// object); null when it is not JSON or nests too deeply or holds too many
// values.
Json bridge_message_json(std::string_view text);

// Runs the call, or answers false (and never calls `reply`) when the name is
// not one of the 15 commands. Argument errors are answered through `reply`
// before anything runs.
bool dispatch_command(const CommandCall& call, const CommandEnv& env, CommandReply reply);

// The texts the bridge answers with when it refuses a call itself.
std::string unknown_command_text(std::string_view name);
inline constexpr std::string_view kBridgeRefusedText = "This page may not use Solvarine TV's commands.";

}  // namespace sv
