// A media folder holding decompression bombs (files of a few bytes whose
// headers declare gigapixels) beside a real camera photo, served by the
// test server program: the bombs are refused in moments, memory stays low,
// the real photo gets its thumbnail and the rest of the server answers
// throughout.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "test_support/child.h"
#include "test_support/http_client.h"
#include "test_support/picture_bombs.h"
#include "test_support/processes.h"
#include "test_support/server_watch.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"
#include "util/json_text.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTestServer = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-test-server";

// AddressSanitizer reserves terabytes of address space up front.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

// What one request got, and how long it took.
struct Answer {
    int status = 0;
    std::string body;
    Clock::duration took{};
};

// The media ids by file name, once the scan has indexed `count` files;
// fewer when it has not within the wait.
std::map<std::string, std::string> indexed_ids(std::uint16_t port, std::size_t count) {
    std::map<std::string, std::string> ids;
    wait_until("the scan to index the files", [&] {
        const Json files = get(port, "/api/files").json().at("files");
        for (const Json& item : files) ids[item.at("name").get<std::string>()] = item.at("id").get<std::string>();
        return ids.size() == count;
    });
    return ids;
}

// Asks for the thumbnail and the display picture at height `h` of every
// item at once, each on a connection of its own that waits up to a
// minute; the answers by target (status 0 when none came).
std::map<std::string, Answer> ask_every_picture_at_once(std::uint16_t port,
                                                        const std::map<std::string, std::string>& ids,
                                                        const std::string& h) {
    std::map<std::string, Answer> answers;
    for (const auto& [name, id] : ids) {
        answers["/thumbnails/" + id];
        answers["/display/" + id + "?h=" + h];
    }
    std::vector<std::thread> requests;
    for (auto& [target, answer] : answers) {
        requests.emplace_back([port, target = target, answer = &answer] {
            const auto start = Clock::now();
            HttpReply reply;
            try {
                Client client("127.0.0.1", port, 0, std::chrono::seconds(60));
                client.send(request_text("GET", target, port));
                reply = client.read_reply();
            } catch (const std::exception&) {
                // No answer: status 0.
            }
            *answer = Answer{reply.status, reply.body, Clock::now() - start};
        });
    }
    for (std::thread& request : requests) request.join();
    return answers;
}

TEST(HostilePictures, BombsInAMediaFolderAreRefusedQuickly) {
    TempDir data;
    TempDir media;
    write_declared_jpeg(media / "progressive.jpg", 65500, 65500, true);
    write_declared_gif(media / "frame.gif", 60000, 60000);
    write_blank_png(media / "interlaced.png", 30000, 30000, true);
    write_blank_png(media / "wide.png", 120000, 12000, false);
    ASSERT_TRUE(run_quietly({"ffmpeg", "-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1", "-q:v", "2",
                             (media / "camera.jpg").string()}));
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    // Should the pictures ever be decoded again, the address-space limit
    // makes the server fail instead of taking the machine's memory
    // (AddressSanitizer reserves terabytes of address space up front, so a
    // sanitized server runs without it).
    const std::uint16_t port = free_port();
    std::vector<std::string> command = {kTestServer, data.path().string(), std::to_string(port)};
    if (!sanitized_build) command.insert(command.begin(), {"prlimit", "--as=6000000000"});
    RunningChild server = start_logged(command, data / "server.log");
    ASSERT_TRUE(wait_until("the test server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    InfoWatch info(port);

    // The preparation workers make every photo's thumbnail as the scan finds
    // it; meanwhile every picture is asked for at once.
    const std::map<std::string, std::string> ids = indexed_ids(port, 5);
    ASSERT_EQ(ids.size(), 5u);
    std::map<std::string, Answer> answers = ask_every_picture_at_once(port, ids, "1080");

    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        const Answer& thumbnail = answers["/thumbnails/" + id];
        const Answer& display = answers["/display/" + id + "?h=1080"];
        EXPECT_LT(thumbnail.took, std::chrono::seconds(10));
        EXPECT_LT(display.took, std::chrono::seconds(10));
        EXPECT_EQ(display.status, 200);
        if (name == "camera.jpg") {
            EXPECT_EQ(thumbnail.status, 200);
            EXPECT_TRUE(thumbnail.body.starts_with("\xFF\xD8"));
            EXPECT_NE(display.body, read_text(media / name));  // a display picture, not the photo itself
        } else {
            EXPECT_EQ(thumbnail.status, 404);
            EXPECT_EQ(display.body, read_text(media / name));  // no picture: the file itself
        }
    }
    EXPECT_TRUE(wait_until("the preparation to finish", [&] {
        return get(port, "/api/info").json().at("progress").at("queued") == 0;
    }));

    info.finish();
    EXPECT_LT(info.slowest(), std::chrono::milliseconds(500));
    EXPECT_EQ(info.failures(), 0);
    ASSERT_FALSE(server.wait(std::chrono::milliseconds(0))) << "the server ended\n" << read_text(data / "server.log");
    EXPECT_LT(peak_memory(server.pid()), 1024u * 1024 * 1024);
    EXPECT_EQ(server.stop(SIGTERM), 0) << read_text(data / "server.log");
}

TEST(HostilePictures, ManyLargePicturesAtOnceShareOneMemoryBudget) {
    // Files of a few bytes each declaring about 99 megapixels, which their
    // decoders hold whole: GIF frames and progressive JPEGs in the program,
    // bitmaps in ffmpeg (of a width ffmpeg keeps unpadded); beside them one
    // camera photo.
    TempDir data;
    TempDir media;
    for (int i = 0; i < 16; ++i) write_declared_gif(media / ("frame" + std::to_string(i) + ".gif"), 9950, 9950);
    for (int i = 0; i < 8; ++i) {
        write_declared_jpeg(media / ("progressive" + std::to_string(i) + ".jpg"), 9950, 9950, true);
        write_declared_bmp(media / ("bitmap" + std::to_string(i) + ".bmp"), 9984, 9984, i % 2 == 0 ? 32 : 8);
    }
    ASSERT_TRUE(run_quietly({"ffmpeg", "-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1", "-q:v", "2",
                             (media / "camera.jpg").string()}));
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    // As many render turns as a large desktop has processors. Should the
    // renders ever add up again, the address-space limit keeps the server
    // from taking the machine's memory.
    const std::uint16_t port = free_port();
    std::vector<std::string> command = {"env", "SOLVARINE_TEST_RENDER_TURNS=32", kTestServer, data.path().string(),
                                        std::to_string(port)};
    if (!sanitized_build) command.insert(command.begin() + 2, {"prlimit", "--as=8000000000"});
    RunningChild server = start_logged(command, data / "server.log");
    ASSERT_TRUE(wait_until("the test server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    FamilyMemoryWatch memory(server.pid());
    InfoWatch info(port);

    // The preparation workers make the thumbnails as the scan finds the
    // photos; meanwhile every picture is asked for at once.
    std::map<std::string, std::string> ids = indexed_ids(port, 33);
    ASSERT_EQ(ids.size(), 33u);
    std::map<std::string, Answer> answers = ask_every_picture_at_once(port, ids, "2160");

    for (const auto& [target, answer] : answers) {
        SCOPED_TRACE(target);
        EXPECT_NE(answer.status, 0);
        EXPECT_LT(answer.took, std::chrono::seconds(40));
    }
    EXPECT_EQ(answers["/thumbnails/" + ids["camera.jpg"]].status, 200);
    info.finish();
    memory.finish();
    EXPECT_LT(info.slowest(), std::chrono::milliseconds(500));
    ASSERT_FALSE(server.wait(std::chrono::milliseconds(0))) << "the server ended\n" << read_text(data / "server.log");
    EXPECT_LT(memory.peak(), 1'200'000'000u) << "the server and its children at once";
    EXPECT_LT(peak_memory(server.pid()), 1'200'000'000u) << "the server alone";
    EXPECT_EQ(server.stop(SIGTERM), 0) << read_text(data / "server.log");
}

}  // namespace
}  // namespace sv::test
