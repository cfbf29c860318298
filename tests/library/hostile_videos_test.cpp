// Video files made to stall, flood or reach beyond themselves, prepared with
// the real ffprobe and ffmpeg: each job ends within moments, outside files
// are never read, and a failure is remembered until the file changes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "library/ffmpeg_arguments.h"
#include "library/ffmpeg_run.h"
#include "library/media_fixtures.h"
#include "library/preparation.h"
#include "platform/child_process.h"
#include "test_support/video_bombs.h"

namespace sv {
namespace {

using namespace sv::test;
using Clock = std::chrono::steady_clock;

const std::string vid = "AAAAAAAAAAAAAAAAAAAAAA";

struct Outcome {
    bool finished = false;
    Clock::duration took{};
};

// Prepares `source` as the one item of `state`; gives up waiting after
// `limit` (the job then goes on alone and holds its state to the end).
Outcome prepare_within(const std::shared_ptr<LibraryState>& state, const fs::path& source, const std::string& mime,
                       std::chrono::seconds limit) {
    add_item(*state, vid, source, mime);
    const auto start = Clock::now();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([state, done] {
        testing::internal::CaptureStdout();
        prepare_video(*state, vid);
        testing::internal::GetCapturedStdout();
        done->set_value();
    }).detach();
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    return {in_time, Clock::now() - start};
}

std::shared_ptr<LibraryState> fresh_state(const fs::path& root) {
    return std::make_shared<LibraryState>(make_state(root));
}

int frame_count(const fs::path& file) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    options.time_limit = std::chrono::seconds(60);
    const ChildResult r = run_child(real_ffprobe,
                                    {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_read_packets", "-of", "csv=p=0", file.string()},
                                    options);
    return std::atoi(r.output.c_str());
}

TEST(HostileVideos, ListsOfOtherFilesAreNotFollowed) {
    // Text files under video names that name a real clip in another folder:
    // a live playlist (no end marker: a reader waits for more for ever), a
    // finished one, and a concat list.
    TempDir outside;
    const fs::path clip = outside / "private.mp4";
    fs::copy_file(fixture("clip.MP4"), clip);
    const std::string entry = "#EXTINF:1.0,\n" + clip.string() + "\n";
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"live1.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n" + entry},
        {"finished.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + entry + "#EXT-X-ENDLIST\n"},
        {"list.mov", "ffconcat version 1.0\nfile '" + clip.string() + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path source = root / c.name;
        std::ofstream(source) << c.text;
        const auto state = fresh_state(root.path());
        const Outcome outcome = prepare_within(state, source, "video/mp4", std::chrono::seconds(60));
        ASSERT_TRUE(outcome.finished) << "the job still runs after a minute";
        EXPECT_LT(outcome.took, std::chrono::seconds(20));
        EXPECT_EQ(item_of(*state, vid).state, Readiness::unverified);
        EXPECT_FALSE(item_of(*state, vid).prepared);
        EXPECT_EQ(folder_names(state->thumbnails_dir), std::vector<std::string>{});
    }
}

TEST(HostileVideos, FramesFarApartStayFewFrames) {
    // Ten raw frames 100000 s apart: filling the gaps would mean millions
    // of frames. The copy keeps the source's frames and timing, or the run
    // fails; either way the job ends in moments, and a failure is not
    // tried again at the next start.
    TempDir root;
    const fs::path source = root / "gaps.mkv";
    ASSERT_TRUE(write_gapped_rawvideo_mkv(source, 10, 100000));
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
    next_clock_tick();
    const auto state = fresh_state(root.path());
    const Outcome outcome = prepare_within(state, source, "video/x-matroska", std::chrono::seconds(120));
    ASSERT_TRUE(outcome.finished) << "the job still runs after two minutes";
    EXPECT_LT(outcome.took, std::chrono::seconds(60));
    const MediaItem item = item_of(*state, vid);
    EXPECT_NE(item.state, Readiness::preparing);
    if (item.prepared) {
        EXPECT_LE(frame_count(prepared_copy_path(*state, vid)), 10);
    } else {
        EXPECT_EQ(item.state, Readiness::unverified);
    }

    // The next start, with tools that only log: nothing runs again.
    const fs::path log = root / "log";
    write_fake_tool(root / "ffmpeg", "ffmpeg", log, "exit 1");
    write_fake_tool(root / "ffprobe", "ffprobe", log, "exit 1");
    state->ffmpeg = root / "ffmpeg";
    state->ffprobe = root / "ffprobe";
    ASSERT_TRUE(prepare_within(state, source, "video/x-matroska", std::chrono::seconds(20)).finished);
    EXPECT_EQ(logged_runs(log).size(), 0u);
    EXPECT_EQ(item_of(*state, vid).state, item.state);
}

TEST(HostileVideos, PicturesBeyondEightKAreNotDecoded) {
    // Files of a few kilobytes whose frames declare 16000 x 16000: an H.264
    // MP4 that plays as it is (only a thumbnail would be made) and an MJPEG
    // AVI that would be re-encoded. A decode of one frame takes gigabytes.
    TempDir media;
    ASSERT_TRUE(write_declared_h264_mp4(media / "huge.mp4", 16000, 16000));
    ASSERT_TRUE(write_declared_mjpeg_avi(media / "huge.avi", 16000, 16000, 300));
    for (const std::string name : {"huge.mp4", "huge.avi"}) {
        SCOPED_TRACE(name);
        TempDir root;
        const fs::path source = root / name;
        fs::copy_file(media / name, source);
        fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
        next_clock_tick();
        const auto state = fresh_state(root.path());
        const Outcome outcome = prepare_within(state, source, "video/x", std::chrono::seconds(60));
        ASSERT_TRUE(outcome.finished) << "the job still runs after a minute";
        EXPECT_LT(outcome.took, std::chrono::seconds(20));
        const MediaItem item = item_of(*state, vid);
        EXPECT_EQ(item.state, Readiness::unverified);
        EXPECT_FALSE(item.prepared);
        EXPECT_EQ(folder_names(state->thumbnails_dir), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(failure_path(*state, vid)));
    }
}

TEST(HostileVideos, NamedPipeInPlaceOfAVideoIsNotOpened) {
    // A video replaced by a named pipe after the scan: a reader would wait
    // for a writer for ever.
    TempDir root;
    const fs::path source = root / "clip.mp4";
    ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
    const auto state = fresh_state(root.path());
    const Outcome outcome = prepare_within(state, source, "video/mp4", std::chrono::seconds(60));
    ASSERT_TRUE(outcome.finished) << "the job still runs after a minute";
    EXPECT_LT(outcome.took, std::chrono::seconds(5));
    EXPECT_EQ(item_of(*state, vid).state, Readiness::unverified);
}

TEST(HostilePhotoFiles, FfmpegReadsOnlyThePictureItself) {
    // A ".bmp" that is a playlist naming a picture elsewhere, and a name
    // that reads as a numbered sequence beside a real picture it would
    // match: neither may yield a thumbnail.
    TempDir outside;
    const fs::path picture = outside / "private.jpg";
    fs::copy_file(fixture("photo.jpg"), picture);
    TempDir root;
    std::ofstream(root / "list.bmp") << "#EXTM3U\n#EXTINF:1.0,\n" << picture.string() << "\n#EXT-X-ENDLIST\n";
    fs::copy_file(fixture("photo.jpg"), root / "shot1.jpg");
    std::ofstream(root / "shot%d.jpg") << "not a picture";
    for (const std::string name : {"list.bmp", "shot%d.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path out = root / "thumb.jpg";
        EXPECT_FALSE(run_ffmpeg_to(
            real_ffmpeg, [&](const fs::path& temp) { return photo_thumbnail_arguments(root / name, temp); }, out,
            std::chrono::seconds(30)));
        EXPECT_FALSE(fs::exists(out));
    }
    // The real picture beside them still works.
    EXPECT_TRUE(run_ffmpeg_to(
        real_ffmpeg, [&](const fs::path& temp) { return photo_thumbnail_arguments(root / "shot1.jpg", temp); },
        root / "thumb.jpg", std::chrono::seconds(30)));
}

}  // namespace
}  // namespace sv
