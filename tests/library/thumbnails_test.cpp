// Thumbnail and display-picture lookups.

#include "library/display_pictures.h"
#include "library/thumbnails.h"

#include <gtest/gtest.h>

#include <thread>

#include "library/media_fixtures.h"
#include "library/preparation.h"
#include "platform/files.h"

namespace sv {
namespace {

using namespace sv::test;

const std::string photo_id = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string video_id = "BBBBBBBBBBBBBBBBBBBBBB";

// The real ffmpeg behind a script that logs each run's arguments.
struct LoggedFfmpeg {
    TempDir root;
    fs::path log = root.path() / "log";
    LibraryState state = make_state(root.path());

    LoggedFfmpeg() {
        write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log, "exec '" + real_ffmpeg.string() + "' \"$@\"");
        state.ffmpeg = root.path() / "ffmpeg";
        add_item(state, photo_id, fixture("photo.jpg"), "image/jpeg");
        add_item(state, video_id, fixture("clip.MP4"), "video/mp4");
    }
};

TEST(Thumbnails, PhotoThumbnailIsMadeOnFirstRequest) {
    LoggedFfmpeg tools;
    const fs::path thumb = thumbnail_path(tools.state, photo_id);
    write_bytes(thumb, 512);  // too small: made again
    EXPECT_EQ(thumbnail_task(tools.state, photo_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 1u);
    EXPECT_GT(fs::file_size(thumb), 512u);
    EXPECT_EQ(decode_frame(thumb).height, 360);  // fitted into 480x360
    EXPECT_EQ(entry_of(tools.state, photo_id).thumbnail(), thumb);

    // Recorded: found without a tool run.
    EXPECT_EQ(thumbnail_for(tools.state, photo_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 1u);

    // The recorded file deleted: made again.
    fs::remove(thumb);
    EXPECT_EQ(thumbnail_for(tools.state, photo_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
    EXPECT_TRUE(fs::exists(thumb));
}

TEST(Thumbnails, VideoThumbnailsComeOnlyFromPreparation) {
    LoggedFfmpeg tools;
    const fs::path thumb = thumbnail_path(tools.state, video_id);
    write_bytes(thumb, 5000);  // an old file, not recorded
    EXPECT_EQ(thumbnail_for(tools.state, video_id), std::nullopt);

    update_prep_entry(*tools.state.registry, video_id, thumb);
    EXPECT_EQ(thumbnail_for(tools.state, video_id), thumb);
    fs::remove(thumb);
    EXPECT_EQ(thumbnail_for(tools.state, video_id), std::nullopt);
    EXPECT_EQ(thumbnail_for(tools.state, "CCCCCCCCCCCCCCCCCCCCCC"), std::nullopt);
    EXPECT_EQ(logged_runs(tools.log).size(), 0u);
}

TEST(Thumbnails, ThumbnailOlderThanItsPhotoIsMadeAgain) {
    LoggedFfmpeg tools;
    TempDir media;
    const fs::path photo = media.path() / "p.jpg";
    fs::copy_file(fixture("photo.jpg"), photo);
    add_item(tools.state, photo_id, photo, "image/jpeg");
    const fs::path thumb = thumbnail_path(tools.state, photo_id);
    ASSERT_EQ(thumbnail_for(tools.state, photo_id), thumb);
    touch_by(photo, 10);  // the photo was edited after its thumbnail was made
    EXPECT_EQ(thumbnail_for(tools.state, photo_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
}

TEST(Thumbnails, PhotoWithItsClockAheadIsRenderedOnce) {
    LoggedFfmpeg tools;
    TempDir media;
    const fs::path photo = media.path() / "p.jpg";
    fs::copy_file(fixture("photo.jpg"), photo);
    touch_by(photo, 24 * 3600);
    add_item(tools.state, photo_id, photo, "image/jpeg");
    for (int i = 0; i < 2; ++i) {
        LibraryState fresh = tools.state;
        fresh.registry->replace({});
        add_item(fresh, photo_id, photo, "image/jpeg");
        EXPECT_EQ(thumbnail_for(fresh, photo_id), thumbnail_path(fresh, photo_id));
        EXPECT_EQ(display_image(fresh, photo_id, 720), display_picture_path(fresh, photo_id, 720));
    }
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
}

TEST(DisplayPictures, RenderedOncePerHeight) {
    LoggedFfmpeg tools;
    const fs::path picture = display_picture_path(tools.state, photo_id, 720);
    EXPECT_EQ(picture.filename(), photo_id + "-720.jpg");
    EXPECT_EQ(display_image_task(tools.state, 720, photo_id), picture);
    EXPECT_EQ(display_image(tools.state, photo_id, 720), picture);
    const auto runs = logged_runs(tools.log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][7], "scale=1280:720:force_original_aspect_ratio=decrease");
    const Frame frame = decode_frame(picture);
    EXPECT_EQ(frame.width, 960);
    EXPECT_EQ(frame.height, 720);
    EXPECT_EQ(folder_names(tools.state.cache_dir), std::vector<std::string>{photo_id + "-720.jpg"});

    // Too small a file is made again; another height is its own file.
    write_bytes(picture, 1024);
    EXPECT_EQ(display_image(tools.state, photo_id, 720), picture);
    EXPECT_EQ(display_image(tools.state, photo_id, 360), display_picture_path(tools.state, photo_id, 360));
    EXPECT_EQ(logged_runs(tools.log).size(), 3u);
    EXPECT_GT(fs::file_size(picture), 1024u);
}

TEST(DisplayPictures, NothingForVideosUnknownIdsOrWithoutFfmpeg) {
    LoggedFfmpeg tools;
    EXPECT_EQ(display_image(tools.state, video_id, 1080), std::nullopt);
    EXPECT_EQ(display_image(tools.state, "CCCCCCCCCCCCCCCCCCCCCC", 1080), std::nullopt);
    LibraryState without = tools.state;
    without.ffmpeg.reset();
    EXPECT_EQ(display_image(without, photo_id, 1080), std::nullopt);
    EXPECT_EQ(thumbnail_for(without, photo_id), std::nullopt);
    EXPECT_EQ(logged_runs(tools.log).size(), 0u);
}

TEST(DisplayPictures, FailedOrHangingRendersLeaveNoFile) {
    TempDir root;
    const fs::path log = root.path() / "log";
    write_fake_tool(root.path() / "broken", "ffmpeg", log, "head -c 3000 /dev/zero > \"$last\"; exit 1");
    write_fake_tool(root.path() / "hanging", "ffmpeg", log, "head -c 3000 /dev/zero > \"$last\"; exec sleep 30");
    const fs::path picture = root.path() / "x-720.jpg";
    EXPECT_FALSE(render_display_picture(root.path() / "broken", fixture("photo.jpg"), picture, 720,
                                        std::chrono::seconds(30)));
    EXPECT_FALSE(render_display_picture(root.path() / "hanging", fixture("photo.jpg"), picture, 720,
                                        std::chrono::milliseconds(300)));
    EXPECT_EQ(logged_runs(log).size(), 2u);
    EXPECT_EQ(folder_names(root.path()), (std::vector<std::string>{"broken", "hanging", "log"}));
}

TEST(DisplayPictures, ConcurrentRendersAreBounded) {
    // Each run notes itself in a folder while it works and logs how many
    // runs it saw at once.
    TempDir root;
    const fs::path log = root.path() / "log";
    const fs::path running = root.path() / "running";
    fs::create_directories(running);
    write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log,
                    "touch '" + running.string() + "'/$$\n"
                    "sleep 0.2\n"
                    "ls '" + running.string() + "' | wc -l >> '" + (root.path() / "counts").string() + "'\n"
                    "rm '" + running.string() + "'/$$\n"
                    "head -c 3000 /dev/zero > \"$last\"");
    LibraryState state = make_state(root.path());
    state.ffmpeg = root.path() / "ffmpeg";
    add_item(state, photo_id, fixture("photo.jpg"), "image/jpeg");

    std::vector<std::thread> requests;
    std::atomic<int> served{0};
    for (std::uint32_t h = 360; h < 366; ++h) {
        requests.emplace_back([&, h] {
            if (display_image(state, photo_id, h)) ++served;
        });
    }
    for (std::thread& t : requests) t.join();
    EXPECT_EQ(served.load(), 6);
    std::istringstream counts(*read_file(root.path() / "counts"));
    int most = 0;
    for (int n; counts >> n;) most = std::max(most, n);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, static_cast<int>(max_concurrent_display_renders));
}

}  // namespace
}  // namespace sv
