/*
 * Builds the small media library that the server tests share and starts servers on it. A test
 * writes a config naming the fixture folder, has it scanned into a state, and passes that state to
 * one of the two start functions. The media files are made once and shared, so tests must not
 * change them; the data folder belongs to the test.
 */
#include "server/router_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "library/progress.h"
#include "library/scan.h"
#include "platform/child_process.h"
#include "server/build_media_server.h"
#include "test_support/wait_until.h"

namespace sv::test {

namespace {

// The output path must be the last argument, because the error message names it.
void run_ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.standard_output = ChildOutput::discard;
    if (!run_child("/usr/bin/ffmpeg", args, options).succeeded()) {
        throw std::runtime_error("ffmpeg could not make " + arguments.back());
    }
}

}  // namespace

const fs::path& fixture_media() {
    static TempDir folder;
    // A static initialiser runs once, even with several threads calling. If ffmpeg fails, the
    // exception leaves it unfinished and the next call tries again.
    static const bool made = [] {
        fs::create_directories(folder / "Holiday");
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", (folder / "Holiday/beach.jpg").string()});
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=1:r=10", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (folder / "clip.mp4").string()});
        // Fixed times, one month group, the photo newest: the order of the
        // views never depends on how long ffmpeg took.
        using namespace std::chrono;
        // The photo gets 14:00 UTC on 5 July 2024 and the clip 13:00.
        const auto july = file_clock::from_sys(time_point_cast<seconds>(sys_days{2024y / July / 5} + 14h));
        fs::last_write_time(folder / "Holiday/beach.jpg", july);
        fs::last_write_time(folder / "clip.mp4", july - 1h);
        return true;
    }();
    (void)made;
    return folder.path();
}

void write_config(const fs::path& data_folder, std::string_view extra_members) {
    std::string text = "{\"media_folders\": [" + json_quote(fixture_media().string()) + "]";
    if (!extra_members.empty()) {
        // The extra text is pasted in unchecked, so it must be valid members without a leading
        // comma.
        text += ", ";
        text += extra_members;
    }
    text += "}";
    write_text(data_folder / "config.json", text);
}

AppState scanned_state(const fs::path& data_folder) {
    AppState state = build_media_server(data_folder);
    start_scan(state.library);
    // Preparation finished too, so no tool still writes into the folders
    // when the test removes them.
    EXPECT_TRUE(wait_until("the scan and preparation of the fixture library to finish", [&] {
        // An idle library with an empty index also has nothing scanning or queued, so the file
        // count is needed too.
        const ScanProgress progress = progress_snapshot(state.library);
        return !progress.scanning && progress.queued == 0 && file_count(state.library) == 2;
    }));
    return state;
}

std::string id_of(const AppState& state, std::string_view name) {
    // The id is copied out, so it stays valid after the read ends. An unknown name gives an empty
    // string.
    return state.library.index->read([&](const LibrarySnapshot& items) {
        for (const auto& item : items) {
            if (item.name == name) return item.id;
        }
        return std::string();
    });
}

namespace {

// Address and port are overwritten whatever the options say; a worker or thread count of 0 means
// the default.
std::unique_ptr<RunningHttpServer> start_on(AppState state, HttpServerOptions options, std::uint16_t port) {
    options.address = "127.0.0.1";
    options.port = port;
    if (options.workers == 0) options.workers = 4;
    if (options.io_threads == 0) options.io_threads = 2;
    return start_http_server(std::move(state), std::move(options));
}

}  // namespace

std::unique_ptr<RunningHttpServer> start_server_on_free_port(AppState& state) {
    // The port must be set before start_on, which takes the state by value: a later change to this
    // field would not reach the server's copy.
    state.port = free_port();
    auto server = start_on(state, {}, state.port);
    EXPECT_TRUE(server) << "the test server did not start on port " << state.port;
    return server;
}

std::unique_ptr<RunningHttpServer> start_test_server(AppState state, HttpServerOptions options) {
    // Port 0 lets the system pick a free port, so callers must ask the server for it.
    auto server = start_on(std::move(state), std::move(options), 0);
    if (!server) throw std::runtime_error("the test server did not start");
    return server;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    // Anything but an object gives an empty list, so a comparison of keys fails instead of
    // throwing.
    if (!object.is_object()) return keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace sv::test
