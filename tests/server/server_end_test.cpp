// How the test server ends: SIGTERM while a video is transcoded ends the
// server and its ffmpeg at once, and what the killed transcode had half
// written is cleared away by the next start.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/child.h"
#include "test_support/http_client.h"
#include "test_support/processes.h"
#include "test_support/temp_dir.h"
#include "test_support/video_bombs.h"
#include "test_support/wait_until.h"
#include "util/json_text.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTestServer = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-test-server";

// Files in `folder` whose names hold `part`.
std::vector<fs::path> files_named_with(const fs::path& folder, std::string_view part) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().find(part) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

TEST(ServerEnd, SigtermWhileTranscodingEndsTheServerAndItsFfmpegAndTheNextStartClearsTheHalfWrittenCopy) {
    TempDir data;
    TempDir media;
    ASSERT_TRUE(write_film_needing_transcode(media / "film.avi"));
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    const std::uint16_t port = free_port();
    RunningChild server = start_logged({kTestServer, data.path().string(), std::to_string(port)}, data / "server.log");
    ASSERT_TRUE(server.running());
    std::vector<int> transcodes;
    ASSERT_TRUE(wait_until("the transcode to start", [&] {
        transcodes = child_processes(server.pid(), "ffmpeg");
        return !transcodes.empty();
    }, 60s)) << read_text(data / "server.log");
    ASSERT_TRUE(wait_until("the half-written copy", [&] { return !files_named_with(data / "cache", ".part-").empty(); },
                           10s));

    const int killed = server.pid();
    ::kill(killed, SIGTERM);
    EXPECT_TRUE(server.wait(2s).has_value()) << "the server still runs 2 s after SIGTERM";
    for (const int ffmpeg : transcodes) {
        EXPECT_TRUE(wait_until("ffmpeg to end", [&] { return !process_alive(ffmpeg); }, 2s));
    }
    // Whether the worker still removed its temporary before the end is a
    // race; one of the ended process is placed beside it in any case.
    std::vector<fs::path> left = files_named_with(data / "cache", ".part-");
    left.push_back(data / "cache" / ("planted.part-" + std::to_string(killed) + "-0.mp4"));
    write_text(left.back(), std::string(10000, 'x'));

    // The next start removes them before anything else happens and does not
    // take one for a prepared copy.
    RunningChild again = start_logged({kTestServer, data.path().string(), std::to_string(port)}, data / "server.log");
    ASSERT_TRUE(wait_until("the server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    for (const fs::path& part : left) EXPECT_FALSE(fs::exists(part)) << part;
    for (const fs::path& copy : files_named_with(data / "cache", ".mp4")) {
        EXPECT_NE(copy.filename().string().find(".part-"), std::string::npos) << copy << " counts as made";
    }
    ::kill(again.pid(), SIGTERM);
    EXPECT_TRUE(again.wait(2s).has_value()) << "the server still runs 2 s after SIGTERM";
}

}  // namespace
}  // namespace sv::test
