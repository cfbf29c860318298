// Plays a real video through the server with ffprobe and ffmpeg reading the
// http:// address, as a television's player does: it asks for ranges and
// seeks.

#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

#include "server/http_client_support.h"
#include "server/request_helpers.h"
#include "server/router.h"

namespace sv {
namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a fixed command line made by the test itself.
CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
    result.status = ::pclose(pipe);
    return result;
}

TEST(RealPlayer, FfprobeAndFfmpegPlayAndSeekOverHttp) {
    test::TempFolder folder;
    const auto clip = folder.path() / "clip.mp4";
    const auto made = run_command("ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=4:size=640x480:rate=25,noise=alls=60:allf=t "
                                  "-c:v mpeg4 -q:v 2 -g 25 -y '" + clip.string() + "'");
    ASSERT_EQ(made.status, 0) << made.output;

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

    const auto probe = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + url + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_NEAR(std::stod(probe.output), 4.0, 0.2);

    const auto seek = run_command("ffmpeg -v error -nostdin -ss 3 -i '" + url +
                                  "' -frames:v 1 -f framecrc -");
    ASSERT_EQ(seek.status, 0) << seek.output;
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
