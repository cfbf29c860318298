#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "library/settings_json.h"
#include "platform/files.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

// Starts the saver, waits for its first complete save, lets it run a little,
// then kills it with SIGKILL.
void run_and_kill(const std::filesystem::path& folder, std::chrono::microseconds run_for) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string tool = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/config_saver";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        execl(tool.c_str(), tool.c_str(), folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char buf[6] = {};
    ASSERT_EQ(read(ready[0], buf, 6), 6) << "the saver did not start";
    close(ready[0]);
    std::this_thread::sleep_for(run_for);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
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
