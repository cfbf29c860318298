// Plays a real video through the server with ffprobe and ffmpeg reading the
// http:// address, as a television's player does: it asks for ranges and
// seeks.

#include <mutex>

#include <gtest/gtest.h>

#include "server/router_fixture.h"
#include "server/request_helpers.h"
#include "server/router.h"
#include "test_support/child.h"

namespace sv {
namespace {

// Runs a tool to its end with both of its streams captured.
ChildResult run_tool(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    options.standard_error = ChildOutput::capture;
    return test::run_command(argv, options);
}

TEST(RealPlayer, FfprobeAndFfmpegPlayAndSeekOverHttp) {
    test::TempDir folder;
    const auto clip = folder.path() / "clip.mp4";
    const auto made = run_tool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                "testsrc=duration=4:size=640x480:rate=25,noise=alls=60:allf=t", "-c:v", "mpeg4",
                                "-q:v", "2", "-g", "25", "-y", clip.string()});
    ASSERT_TRUE(made.succeeded()) << made.errors;

    AppState state;
    state.library.registry->write([&](PrepRegistry& r) { r["clip.1"] = {clip, "video/mp4", std::nullopt, std::nullopt}; });
    auto ranges = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    HttpServerOptions options;
    options.handler = [ranges](AppState& s, HttpRequest& request) {
        if (auto range = find_header(request, "Range")) {
            std::lock_guard lock(ranges->first);
            ranges->second.push_back(*range);
        }
        return route_request(s, request);
    };
    auto server = test::start_test_server(state, options);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/media/clip.1";

    const auto probe = run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", url});
    ASSERT_TRUE(probe.succeeded()) << probe.errors;
    EXPECT_NEAR(std::stod(probe.output), 4.0, 0.2);

    const auto seek = run_tool({"ffmpeg", "-v", "error", "-nostdin", "-ss", "3", "-i", url, "-frames:v", "1", "-f",
                                "framecrc", "-"});
    ASSERT_TRUE(seek.succeeded()) << seek.errors;
    EXPECT_NE(seek.output.find("0,"), std::string::npos) << seek.output;

    // The clip is larger than one ranged reply, so the players went on with
    // ranges past the first 8 MiB.
    ASSERT_GT(std::filesystem::file_size(clip), 12u << 20);
    std::lock_guard lock(ranges->first);
    bool beyond_first_reply = false;
    for (const auto& r : ranges->second) {
        const auto start = std::stoull(r.substr(6));
        beyond_first_reply = beyond_first_reply || start >= (8u << 20);
    }
    EXPECT_TRUE(beyond_first_reply);
}

}  // namespace
}  // namespace sv
