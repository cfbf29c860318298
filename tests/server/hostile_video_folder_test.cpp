// A media folder of videos whose frames declare 16000 x 16000 (two H.264
// MP4s that would play as they are, two MJPEG AVIs that would be
// re-encoded), served by the test server program: no picture of them is
// decoded, every item leaves "preparing" in moments, the server and its
// tools stay far from the machine's memory, and the rest of the server
// answers throughout.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "test_support/child.h"
#include "test_support/http_client.h"
#include "test_support/processes.h"
#include "test_support/server_watch.h"
#include "test_support/temp_dir.h"
#include "test_support/video_bombs.h"
#include "test_support/wait_until.h"
#include "util/json_text.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTestServer = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-test-server";

TEST(HostileVideoFolder, HugePicturesAreNeverDecoded) {
    TempDir data;
    TempDir media;
    for (const std::string name : {"wall1.mp4", "wall2.mp4"}) {
        ASSERT_TRUE(write_declared_h264_mp4(media / name, 16000, 16000));
    }
    for (const std::string name : {"slides1.avi", "slides2.avi"}) {
        ASSERT_TRUE(write_declared_mjpeg_avi(media / name, 16000, 16000, 300));
    }
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    const std::uint16_t port = free_port();
    RunningChild server =
        start_logged({kTestServer, data.path().string(), std::to_string(port)}, data / "server.log");
    FamilyMemoryWatch memory(server.pid());
    ASSERT_TRUE(wait_until("the test server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    InfoWatch info(port);

    const auto start = Clock::now();
    std::map<std::string, std::string> states;  // file name -> state
    const auto all_settled = [&] {
        states.clear();
        const Json files = get(port, "/api/files").json();
        for (const Json& item : files.at("files")) {
            states[item.at("name").get<std::string>()] = item.at("state").get<std::string>();
        }
        if (states.size() != 4) return false;
        for (const auto& [name, state] : states) {
            if (state == "preparing") return false;
        }
        return true;
    };
    bool settled = false;
    while (!settled && Clock::now() - start < std::chrono::minutes(2)) {
        settled = all_settled();
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(settled) << "still preparing after two minutes";
    for (const auto& [name, state] : states) EXPECT_EQ(state, "unverified") << name;

    info.finish();
    memory.finish();
    EXPECT_LT(info.slowest(), std::chrono::milliseconds(500));
    EXPECT_EQ(info.failures(), 0);
    constexpr std::uint64_t budget = 1536ull * 1024 * 1024;
    EXPECT_LT(memory.peak(), budget);
    EXPECT_LT(peak_memory(server.pid()), budget);
    EXPECT_EQ(server.stop(SIGTERM), 0) << read_text(data / "server.log");
    std::printf("largest memory of the server and its tools: %llu MiB\n",
                static_cast<unsigned long long>(memory.peak() >> 20));
}

}  // namespace
}  // namespace sv::test
