// The folder commands of the bridge, called as the bridge calls them, on
// real temporary folders and a real config.json.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/commands.h"
#include "library/settings_file.h"
#include "test_support/no_desktop_handlers.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace sv {
namespace {

// Runs one command that answers before dispatch returns.
CommandOutcome run_inline(const CommandEnv& env, const std::string& name, const Json& args) {
    std::optional<CommandOutcome> outcome;
    EXPECT_TRUE(dispatch_command({name, args}, env, [&](CommandOutcome answer) { outcome = std::move(answer); }));
    EXPECT_TRUE(outcome) << name;
    return outcome.value_or(CommandOutcome{});
}

// The system reads a path only up to a NUL; a path holding one names no
// folder or file, whatever lies in front of the NUL.
TEST(FolderCommands, PathsWithNulNameNothing) {
    const test::TempDir dir;
    const test::NoDesktopHandlers no_handlers(dir);
    const std::string saved = std::filesystem::canonical(dir.path()).string() + "/lib";
    const std::string lib2 = (dir / "lib2").string();
    test::write_text(saved + "/one.jpg", "x");
    test::write_text(lib2 + "/two.jpg", "x");

    CommandEnv env;
    env.state.library.config_path = dir / "config.json";
    env.state.library.folders->replace({saved});
    save_config(env.state.library);
    const std::string config_before = test::read_text(env.state.library.config_path);

    const std::string nul(1, '\0');
    const std::string folder_cut = lib2 + nul + "/anything";
    struct Case {
        const char* command;
        Json args;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"add_folder", {{"folderPath", folder_cut}}, "That folder doesn't exist: " + folder_cut},
        {"configure_folder", {{"folderPath", lib2 + nul}}, "That folder doesn't exist: " + lib2 + nul},
        {"open_folder", {{"path", folder_cut}}, "That folder is no longer on this computer."},
        {"open_folder", {{"path", lib2 + "/two.jpg" + nul + ".jpg"}}, "That folder is no longer on this computer."},
    };
    for (const Case& c : cases) {
        const CommandOutcome outcome = run_inline(env, c.command, c.args);
        EXPECT_FALSE(outcome.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(outcome.text, c.refusal) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(env.state.library.folders->snapshot(), std::vector<std::string>{saved});
    EXPECT_EQ(test::read_text(env.state.library.config_path), config_before);
    EXPECT_TRUE(env.state.library.activity->snapshot().empty());
    EXPECT_EQ(env.state.library.scan_generation->snapshot(), 0u);

    // Removing one removes a folder that is not in the list: the saved
    // folder in front of the NUL stays.
    const CommandOutcome removed = run_inline(env, "remove_folder", {{"folderPath", saved + nul + "/x"}});
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(Json::parse(removed.text), (Json{{"folders", {saved}}, {"status", "ok"}}));
    EXPECT_EQ(test::read_text(env.state.library.config_path), config_before);
    // The scan that removal starts holds a copy of the state until it ends.
    EXPECT_TRUE(test::wait_until("the scan to end", [&] { return env.state.library.registry.use_count() == 1; }));
}

}  // namespace
}  // namespace sv
