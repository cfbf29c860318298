// Photo pictures through the real server: requests that wait for slow
// renders never hold every worker, so the other routes and pictures made
// already still answer at once, while requests beyond the limit are held
// back without a worker and still get their pictures; and a photo replaced by an older-dated file
// shows as the new photo after a rescan and after a restart.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/display_pictures.h"
#include "library/preparation.h"
#include "library/progress.h"
#include "library/scan.h"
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

void write_file_of(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

void make_picture(const fs::path& file, const std::string& size) {
    ChildOptions quiet;
    quiet.standard_output = ChildOutput::discard;
    ASSERT_TRUE(run_child("/usr/bin/ffmpeg",
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size, "-frames:v", "1",
                           file.string()},
                          quiet)
                    .succeeded());
}

// Width x height of a baseline or progressive JPEG; empty when none is found.
std::string jpeg_size(const std::string& bytes) {
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        const auto b = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
        if (b(i) == 0xFF && (b(i + 1) == 0xC0 || b(i + 1) == 0xC2)) {
            return std::to_string(b(i + 7) * 256 + b(i + 8)) + "x" + std::to_string(b(i + 5) * 256 + b(i + 6));
        }
    }
    return "";
}

// A data folder with photos nobody has asked for yet, "slow0", "slow1"...,
// whose pictures ffmpeg makes after `seconds` (each run logs its arguments
// in `runs`), and "made", whose pictures are made already.
struct SlowPhotos {
    TempDir data;
    AppState state = build_media_server(data.path());
    fs::path runs = data / "runs";

    SlowPhotos(int count, const std::string& seconds) {
        // A photo of a kind ffmpeg renders.
        const fs::path photo = data / "photo.bmp";
        make_picture(photo, "64x48");
        const fs::path slow = data / "slow-ffmpeg";
        std::ofstream(slow) << "#!/bin/sh\necho \"$*\" >> '" << runs.string() << "'\nsleep " << seconds
                            << "\nexec /usr/bin/ffmpeg \"$@\"\n";
        fs::permissions(slow, fs::perms::owner_all);
        state.library.ffmpeg = slow;
        state.library.registry->write([&](PrepRegistry& registry) {
            for (int i = 0; i < count; ++i) registry["slow" + std::to_string(i)] = PrepEntry(photo, "image/bmp");
            registry["made"] = PrepEntry(photo, "image/bmp");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_file_of(thumbnail_path(state.library, "made"), 3000);
        write_file_of(display_picture_path(state.library, "made", 1080), 3000);
    }

    std::size_t run_count() const { return lines_in(runs); }
    bool rendered(const std::string& output_name) const {
        std::ifstream in(runs);
        for (std::string line; std::getline(in, line);) {
            if (line.find(output_name) != std::string::npos) return true;
        }
        return false;
    }
};

TEST(PictureRequests, SlowRendersNeverHoldEveryWorker) {
    // Eight workers: at most four requests wait for pictures at once, the
    // others are held back without a worker until a turn comes free.
    const int slow_count = 12;
    SlowPhotos photos(slow_count, "1");
    HttpServerOptions options;
    options.workers = 8;
    auto server = start_test_server(photos.state, options);
    const std::uint16_t port = server->port();

    // Display pictures and thumbnails, as a TV and a browser ask for them.
    const auto target = [](int i) {
        const std::string id = "slow" + std::to_string(i);
        return i % 2 == 0 ? "/display/" + id + "?h=720" : "/thumbnails/" + id;
    };
    std::vector<HttpReply> replies(slow_count);
    std::vector<std::thread> requests;
    for (int i = 0; i < slow_count; ++i) {
        requests.emplace_back([&, i] { replies[i] = get(port, target(i)); });
    }
    ASSERT_TRUE(wait_until("a render to start", [&] { return photos.run_count() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Other routes, and pictures made already, find a worker at once (a
    // rescan here would take the photos away from the requests held back).
    struct Quick {
        std::string target;
        std::string type;
    };
    for (const Quick& q : {Quick{"/thumbnails/made", "image/jpeg"}, Quick{"/display/made?h=1080", "image/jpeg"},
                           Quick{"/api/info", "application/json; charset=utf-8"},
                           Quick{"/api/albums", "application/json; charset=utf-8"}}) {
        SCOPED_TRACE(q.target);
        const auto started = std::chrono::steady_clock::now();
        const HttpReply reply = get(port, q.target);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), q.type);
    }

    // Every request got its own picture, each made once.
    for (std::thread& t : requests) t.join();
    for (int i = 0; i < slow_count; ++i) {
        SCOPED_TRACE(target(i));
        EXPECT_EQ(replies[i].status, 200);
        EXPECT_EQ(replies[i].header("Content-Type"), "image/jpeg");
    }
    EXPECT_EQ(photos.run_count(), static_cast<std::size_t>(slow_count));
}

TEST(PictureRequests, AHeldBackRequestWhoseWaitRunsOutGetsWhatIsReady) {
    // Two workers: one request may wait for a picture; a picture wait of 1 s.
    SlowPhotos photos(3, "2.5");
    HttpServerOptions options;
    options.workers = 2;
    options.picture_wait = std::chrono::seconds(1);
    auto server = start_test_server(photos.state, options);
    const std::uint16_t port = server->port();

    HttpReply rendering;
    const auto first_asked = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration first_took{};
    std::thread first([&] {
        rendering = get(port, "/display/slow0?h=720");
        first_took = std::chrono::steady_clock::now() - first_asked;
    });
    ASSERT_TRUE(wait_until("the first render to start", [&] { return photos.run_count() == 1; }));

    // Held back behind it, then out of time long before its render ends: the
    // photo itself and no thumbnail, with nothing rendered for them.
    const auto started = std::chrono::steady_clock::now();
    HttpReply display;
    HttpReply thumbnail;
    std::thread second([&] { display = get(port, "/display/slow1?h=720"); });
    std::thread third([&] { thumbnail = get(port, "/thumbnails/slow2"); });
    second.join();
    third.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_EQ(display.status, 200);
    EXPECT_EQ(display.header("Content-Type"), "image/bmp");
    EXPECT_EQ(thumbnail.status, 404);
    EXPECT_EQ(thumbnail.body, "No thumbnail");

    // The request that makes its picture keeps to its wait too: its render
    // is stopped there and it gets the photo itself.
    first.join();
    EXPECT_EQ(rendering.header("Content-Type"), "image/bmp");
    EXPECT_LT(first_took, std::chrono::milliseconds(2000));
    EXPECT_EQ(photos.run_count(), 1u);
}

TEST(PictureRequests, AHeldBackRequestWhoseClientLeftIsDroppedAndStopDoesNotWaitForOne) {
    SlowPhotos photos(4, "1");
    HttpServerOptions options;
    options.workers = 2;
    auto server = start_test_server(photos.state, options);
    const std::uint16_t port = server->port();

    HttpReply rendering;
    std::thread first([&] { rendering = get(port, "/display/slow0?h=720"); });
    ASSERT_TRUE(wait_until("the first render to start", [&] { return photos.run_count() == 1; }));
    {
        Client gone(port);
        gone.send(get_request("/display/slow1?h=720"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gone.abort();
    }
    Client waiting(port);
    waiting.send(get_request("/display/slow2?h=720"));
    first.join();
    ASSERT_EQ(rendering.header("Content-Type"), "image/jpeg");

    // The turn went to the client still waiting; nothing is made for the
    // one that left.
    const HttpReply reply = waiting.read_reply();
    EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
    EXPECT_FALSE(photos.rendered("slow1-720"));
    EXPECT_EQ(photos.run_count(), 2u);

    // A server stopped while a request is held back ends at once.
    std::thread busy([&] { get(port, "/display/slow3?h=720"); });
    ASSERT_TRUE(wait_until("the next render to start", [&] { return photos.run_count() == 3; }));
    Client held(port);
    held.send(get_request("/display/slow0?h=1080"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopping = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_TRUE(held.closed_by_server());
    busy.join();
}

TEST(PictureRequests, AHeldBackRequestOfAClientThatHalfClosedGetsEveryAnswer) {
    // The client sends two requests and shuts down its sending side, as
    // some clients and proxies do; the first is held back behind a render.
    SlowPhotos photos(2, "1");
    HttpServerOptions options;
    options.workers = 2;
    auto server = start_test_server(photos.state, options);
    const std::uint16_t port = server->port();

    HttpReply rendering;
    std::thread first([&] { rendering = get(port, "/display/slow0?h=720"); });
    ASSERT_TRUE(wait_until("the first render to start", [&] { return photos.run_count() == 1; }));
    Client half(port);
    half.send(get_request("/thumbnails/slow1") + get_request("/api/albums"));
    ASSERT_EQ(::shutdown(half.fd(), SHUT_WR), 0);
    first.join();

    const HttpReply thumbnail = half.read_reply();
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.header("Content-Type"), "image/jpeg");
    const HttpReply albums = half.read_reply();
    EXPECT_EQ(albums.status, 200);
    EXPECT_EQ(albums.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(half.closed_by_server());
}

// The state of a data folder whose one media folder is `media`, scanned and
// prepared to the end.
AppState scanned(const fs::path& data, const fs::path& media) {
    std::ofstream(data / "config.json") << "{\"media_folders\": [" << json_quote(media.string()) << "]}";
    AppState state = build_media_server(data);
    start_scan(state.library);
    EXPECT_TRUE(wait_until("the scan and preparation to finish", [&] {
        const ScanProgress progress = progress_snapshot(state.library);
        return !progress.scanning && progress.queued == 0 && file_count(state.library) == 1;
    }));
    return state;
}

TEST(PictureRequests, APhotoReplacedByAnOlderFileShowsAfterRescanAndRestart) {
    TempDir data;
    TempDir media;
    const fs::path photo = media / "p.jpg";
    make_picture(photo, "64x48");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    AppState state = scanned(data.path(), media.path());
    const std::string id = id_of(state, "p.jpg");
    auto server = start_test_server(state);
    const auto sizes = [&] {
        return jpeg_size(get(server->port(), "/thumbnails/" + id).body) + " " +
               jpeg_size(get(server->port(), "/display/" + id + "?h=720").body);
    };
    ASSERT_EQ(sizes(), "480x360 960x720");

    // Replaced by a copy that keeps the older time of a portrait photo
    // (cp -p), then rescanned.
    const auto older = fs::last_write_time(photo) - std::chrono::hours(24 * 400);
    const fs::path portrait = data / "portrait.jpg";
    make_picture(portrait, "48x64");
    fs::copy_file(portrait, photo, fs::copy_options::overwrite_existing);
    fs::last_write_time(photo, older);
    ASSERT_EQ(get(server->port(), "/api/rescan").status, 200);
    ASSERT_TRUE(wait_until("the rescan and preparation to finish", [&] {
        const ScanProgress progress = progress_snapshot(state.library);
        return !progress.scanning && progress.queued == 0 && file_count(state.library) == 1;
    }));
    EXPECT_EQ(sizes(), "270x360 540x720");

    // Replaced by a wide photo moved over it (mv) while the program was not
    // running, then started again.
    server.reset();
    const fs::path wide = data / "wide.jpg";
    make_picture(wide, "96x48");
    fs::last_write_time(wide, older);
    fs::rename(wide, photo);
    AppState restarted = scanned(data.path(), media.path());
    server = start_test_server(restarted);
    EXPECT_EQ(sizes(), "480x240 1280x640");
}

}  // namespace
}  // namespace sv::test
