#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "library/settings_json.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

// Starts the saver, waits for its first complete save, lets it run a little,
// then kills it with SIGKILL.
void run_and_kill(const std::filesystem::path& folder, std::chrono::microseconds run_for) {
    StartOptions options;
    options.standard_output = ChildOutput::capture;
    RunningChild saver = start_child(std::string(SOLVARINE_TEST_TOOLS_DIR) + "/config_saver", {folder.string()}, options);
    ASSERT_TRUE(saver.running());
    std::string ready;
    while (ready.size() < 6 && saver.read_output(ready, std::chrono::seconds(10))) {
    }
    ASSERT_EQ(ready.size(), 6u) << "the saver did not start";
    std::this_thread::sleep_for(run_for);
    EXPECT_EQ(saver.stop(SIGKILL), -1);  // ended by the signal, not by itself
}

TEST(SettingsCrash, SaveKilledMidWayLeavesOneWholeFile) {
    test::TempDir dir;
    for (int round = 0; round < 8; ++round) {
        run_and_kill(dir.path(), std::chrono::microseconds(3000 + round * 7919));
        const std::string text = test::read_text(dir / "config.json");
        const ParsedConfig parsed = parse_disk_config(text);
        ASSERT_TRUE(parsed.config) << "round " << round << ": " << parsed.error;
        const std::size_t albums = parsed.config->albums.size();
        EXPECT_TRUE(albums == 0 || albums == 3000) << albums;
    }
    // What the killed savers were writing is recognised as theirs and goes;
    // the settings stay.
    remove_stale_temporaries(dir.path());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "config.json");
    }
}

}  // namespace
}  // namespace sv
