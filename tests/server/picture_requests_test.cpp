// Requests for photo pictures through the real server while their renders
// are slow: they never hold every worker, so the other routes and pictures
// made already still answer at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/display_pictures.h"
#include "library/preparation.h"
#include "platform/child_process.h"
#include "server/build_media_server.h"
#include "server/router_fixture.h"
#include "test_support/wait_until.h"

namespace sv::test {
namespace {

std::size_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void write_file_of(const fs::path& path, std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }

TEST(PictureRequests, SlowRendersNeverHoldEveryWorker) {
    TempDir data;
    AppState state = build_media_server(data.path());

    // A photo of a kind ffmpeg renders, and an ffmpeg that takes 3 s for it.
    const fs::path photo = data / "photo.bmp";
    ChildOptions quiet;
    quiet.standard_output = ChildOutput::discard;
    ASSERT_TRUE(run_child("/usr/bin/ffmpeg",
                          {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", photo.string()},
                          quiet)
                    .succeeded());
    const fs::path runs = data / "runs";
    const fs::path slow = data / "slow-ffmpeg";
    std::ofstream(slow) << "#!/bin/sh\necho run >> '" << runs.string() << "'\nsleep 3\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(slow, fs::perms::owner_all);
    state.library.ffmpeg = slow;

    // Forty photos nobody has asked for yet, and one whose pictures are made.
    const int slow_count = 40;
    state.library.registry->write([&](PrepRegistry& registry) {
        for (int i = 0; i < slow_count; ++i) registry["slow" + std::to_string(i)] = PrepEntry(photo, "image/bmp");
        registry["made"] = PrepEntry(photo, "image/bmp");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file_of(thumbnail_path(state.library, "made"), 3000);
    write_file_of(display_picture_path(state.library, "made", 1080), 3000);

    HttpServerOptions options;
    options.workers = 8;
    auto server = start_test_server(state, options);
    const std::uint16_t port = server->port();

    std::vector<HttpReply> replies(slow_count);
    std::vector<std::thread> requests;
    for (int i = 0; i < slow_count; ++i) {
        requests.emplace_back([&, i] { replies[i] = get(port, "/display/slow" + std::to_string(i) + "?h=720"); });
    }
    ASSERT_TRUE(wait_until("a render to start", [&] { return lines_in(runs) >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    struct Quick {
        std::string target;
        std::string type;
    };
    for (const Quick& q : {Quick{"/thumbnails/made", "image/jpeg"}, Quick{"/display/made?h=1080", "image/jpeg"},
                           Quick{"/api/info", "application/json; charset=utf-8"},
                           Quick{"/api/rescan", "application/json; charset=utf-8"}}) {
        SCOPED_TRACE(q.target);
        const auto started = std::chrono::steady_clock::now();
        const HttpReply reply = get(port, q.target);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), q.type);
    }

    for (std::thread& t : requests) t.join();
    // Requests that found a worker for their wait got their picture; the
    // others got the photo itself at once, as when a render fails.
    int pictures = 0;
    for (const HttpReply& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        const auto type = reply.header("Content-Type").value_or("");
        if (type == "image/jpeg") ++pictures;
        else EXPECT_EQ(type, "image/bmp");
    }
    EXPECT_GE(pictures, 1);
    EXPECT_LE(pictures, 4);
    EXPECT_EQ(lines_in(runs), static_cast<std::size_t>(pictures));
}

}  // namespace
}  // namespace sv::test
