/*
 * Checks which half-written files a cleanup of a folder removes, judged by the process id in the
 * name and by the file's age. A table of names is written to a temporary folder, some files are
 * dated back, the cleanup runs once, and each file's presence is compared with the table.
 */
#include "platform/files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

TEST(StaleTemporaries, OnlyWhatAnEndedWriterLeftGoes) {
    // A real child that has been waited for gives a process id whose owner has certainly ended.
    RunningChild ended = start_child("/bin/true", {});
    const int gone = ended.pid();
    ASSERT_TRUE(ended.wait(std::chrono::seconds(10)).has_value());
    const std::string own = std::to_string(::getpid());

    test::TempDir dir;
    struct Case {
        std::string name;
        bool from_before_we_started;
        bool removed;
    };
    const Case cases[] = {
        {"a.part-" + std::to_string(gone) + "-0.mp4", false, true},  // its writer has ended
        {"b.part-" + own + "-0.mp4", true, true},                    // an earlier run that had our process id
        {"c.part-" + own + "-1.mp4", false, false},                  // ours, being written now
        {"d.part-1-0.mp4", false, false},                            // a writer that runs
        {"e.mp4", true, false},                                      // not a temporary
    };
    for (const Case& c : cases) {
        test::write_text(dir / c.name, "partial");
        if (c.from_before_we_started) {
            // An hour back is before this process started, so its own id in the name cannot mean a
            // current write.
            fs::last_write_time(dir / c.name, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    remove_stale_temporaries(dir.path());
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
}

}  // namespace
}  // namespace sv
