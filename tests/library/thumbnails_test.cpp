// Thumbnail and display-picture lookups.

#include "library/display_pictures.h"
#include "library/thumbnails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "library/ffmpeg_arguments.h"
#include "library/media_fixtures.h"
#include "library/photo_pictures.h"
#include "library/picture_work.h"
#include "library/preparation.h"
#include "library/render_room.h"
#include "platform/files.h"
#include "test_support/picture_bombs.h"
#include "test_support/wait_until.h"

namespace sv {
namespace {

using namespace sv::test;
using Clock = std::chrono::steady_clock;

const std::string photo_id = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string video_id = "BBBBBBBBBBBBBBBBBBBBBB";
// A photo of a kind the program does not read itself: its pictures are
// always made by ffmpeg, so the log counts them.
const std::string bitmap_id = "DDDDDDDDDDDDDDDDDDDDDD";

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
        add_item(state, bitmap_id, fixture("photo.bmp"), "image/bmp");
    }
};

bool is_jpeg(const fs::path& file) {
    const std::optional<std::string> bytes = read_file(file);
    return bytes && bytes->starts_with("\xFF\xD8");
}

// Peak signal-to-noise ratio of two pictures of the same size, in dB.
double psnr(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    double squares = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = static_cast<double>(a.rgb[i]) - static_cast<double>(b.rgb[i]);
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(a.rgb.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(Thumbnails, PhotoThumbnailIsMadeOnFirstRequest) {
    LoggedFfmpeg tools;
    const fs::path thumb = thumbnail_path(tools.state, bitmap_id);
    write_bytes(thumb, 512);  // too small: made again
    EXPECT_EQ(thumbnail_task(tools.state, bitmap_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 1u);
    EXPECT_GT(fs::file_size(thumb), 512u);
    EXPECT_EQ(decode_frame(thumb).height, 360);  // fitted into 480x360
    EXPECT_EQ(entry_of(tools.state, bitmap_id).thumbnail(), thumb);

    // Recorded: found without a tool run.
    EXPECT_EQ(thumbnail_for(tools.state, bitmap_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 1u);

    // The recorded file deleted: made again.
    fs::remove(thumb);
    EXPECT_EQ(thumbnail_for(tools.state, bitmap_id), thumb);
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
    const fs::path photo = media.path() / "p.bmp";
    fs::copy_file(fixture("photo.bmp"), photo);
    add_item(tools.state, bitmap_id, photo, "image/bmp");
    const fs::path thumb = thumbnail_path(tools.state, bitmap_id);
    ASSERT_EQ(thumbnail_for(tools.state, bitmap_id), thumb);
    touch_by(photo, 10);  // the photo was edited after its thumbnail was made
    EXPECT_EQ(thumbnail_for(tools.state, bitmap_id), thumb);
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
}

TEST(Thumbnails, PhotoWithItsClockAheadIsRenderedOnce) {
    LoggedFfmpeg tools;
    TempDir media;
    const fs::path photo = media.path() / "p.bmp";
    fs::copy_file(fixture("photo.bmp"), photo);
    touch_by(photo, 24 * 3600);
    add_item(tools.state, bitmap_id, photo, "image/bmp");
    for (int i = 0; i < 2; ++i) {
        LibraryState fresh = tools.state;
        fresh.registry->replace({});
        add_item(fresh, bitmap_id, photo, "image/bmp");
        EXPECT_EQ(thumbnail_for(fresh, bitmap_id), thumbnail_path(fresh, bitmap_id));
        EXPECT_EQ(display_image(fresh, bitmap_id, 720), display_picture_path(fresh, bitmap_id, 720));
    }
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
}

TEST(DisplayPictures, RenderedOncePerHeight) {
    LoggedFfmpeg tools;
    const fs::path picture = display_picture_path(tools.state, bitmap_id, 720);
    EXPECT_EQ(picture.filename(), bitmap_id + "-720.jpg");
    EXPECT_EQ(display_image_task(tools.state, 720, bitmap_id), picture);
    EXPECT_EQ(display_image(tools.state, bitmap_id, 720), picture);
    const auto runs = logged_runs(tools.log);
    ASSERT_EQ(runs.size(), 1u);
    const auto filter = std::find(runs[0].begin(), runs[0].end(), "-vf");
    ASSERT_NE(filter, runs[0].end());
    EXPECT_EQ(*std::next(filter), "scale=1280:720:force_original_aspect_ratio=decrease");
    const Frame frame = decode_frame(picture);
    EXPECT_EQ(frame.width, 960);
    EXPECT_EQ(frame.height, 720);
    EXPECT_EQ(folder_names(tools.state.cache_dir), std::vector<std::string>{bitmap_id + "-720.jpg"});

    // Too small a file is made again; another height is its own file.
    write_bytes(picture, 1024);
    EXPECT_EQ(display_image(tools.state, bitmap_id, 720), picture);
    EXPECT_EQ(display_image(tools.state, bitmap_id, 360), display_picture_path(tools.state, bitmap_id, 360));
    EXPECT_EQ(logged_runs(tools.log).size(), 3u);
    EXPECT_GT(fs::file_size(picture), 1024u);
}

TEST(DisplayPictures, NothingForVideosUnknownIdsOrWithoutFfmpeg) {
    LoggedFfmpeg tools;
    EXPECT_EQ(display_image(tools.state, video_id, 1080), std::nullopt);
    EXPECT_EQ(display_image(tools.state, "CCCCCCCCCCCCCCCCCCCCCC", 1080), std::nullopt);
    LibraryState without = tools.state;
    without.ffmpeg.reset();
    EXPECT_EQ(display_image(without, bitmap_id, 1080), std::nullopt);
    EXPECT_EQ(thumbnail_for(without, bitmap_id), std::nullopt);
    // A JPEG needs no ffmpeg.
    EXPECT_EQ(display_image(without, photo_id, 1080), display_picture_path(without, photo_id, 1080));
    EXPECT_EQ(thumbnail_for(without, photo_id), thumbnail_path(without, photo_id));
    EXPECT_EQ(logged_runs(tools.log).size(), 0u);
}

TEST(DisplayPictures, FailedOrHangingRendersLeaveNoFile) {
    TempDir root;
    const fs::path log = root.path() / "log";
    write_fake_tool(root.path() / "broken", "ffmpeg", log, "head -c 3000 /dev/zero > \"$last\"; exit 1");
    write_fake_tool(root.path() / "hanging", "ffmpeg", log, "head -c 3000 /dev/zero > \"$last\"; exec sleep 30");
    const fs::path picture = root.path() / "x-720.jpg";
    const auto in = [](auto wait) { return std::chrono::steady_clock::now() + wait; };
    EXPECT_EQ(render_display_picture(root.path() / "broken", fixture("photo.bmp"), picture, 720,
                                     in(std::chrono::seconds(30))),
              PictureResult::failed);
    // Stopped at its deadline: nothing is known against the picture.
    EXPECT_EQ(render_display_picture(root.path() / "hanging", fixture("photo.bmp"), picture, 720,
                                     in(std::chrono::milliseconds(800))),
              PictureResult::not_finished);
    // A ".jpg" the program cannot read goes to ffmpeg too.
    EXPECT_EQ(render_display_picture(root.path() / "broken", fixture("not-a-picture.jpg"), picture, 720,
                                     in(std::chrono::seconds(30))),
              PictureResult::failed);
    EXPECT_EQ(logged_runs(log).size(), 3u);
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
    add_item(state, bitmap_id, fixture("photo.bmp"), "image/bmp");

    std::vector<std::thread> requests;
    std::atomic<int> served{0};
    const auto count = static_cast<std::uint32_t>(photo_render_limit() + 2);
    for (std::uint32_t h = 360; h < 360 + count; ++h) {
        requests.emplace_back([&, h] {
            if (display_image(state, bitmap_id, h)) ++served;
        });
    }
    for (std::thread& t : requests) t.join();
    EXPECT_EQ(served.load(), static_cast<int>(count));
    std::istringstream counts(*read_file(root.path() / "counts"));
    int most = 0;
    for (int n; counts >> n;) most = std::max(most, n);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, static_cast<int>(photo_render_limit()));
}

// Sets the number of render turns and the memory budget for one test.
class RenderRoomsFor {
public:
    RenderRoomsFor(std::ptrdiff_t turns, std::uint64_t budget)
        : turns_(photo_render_limit()), budget_(picture_memory_budget()) {
        set_photo_render_turns(turns);
        set_picture_memory_budget(budget);
    }
    RenderRoomsFor(const RenderRoomsFor&) = delete;
    RenderRoomsFor& operator=(const RenderRoomsFor&) = delete;
    ~RenderRoomsFor() {
        set_photo_render_turns(turns_);
        set_picture_memory_budget(budget_);
    }

private:
    std::ptrdiff_t turns_;
    std::uint64_t budget_;
};

TEST(DisplayPictures, RendersTogetherStayWithinTheMemoryBudget) {
    // Bitmaps that ffmpeg holds whole, each declaring about 190 MB of work,
    // against a budget of 450 MB and eight render turns; ffmpeg notes how
    // many runs it saw at once.
    RenderRoomsFor rooms(8, 450'000'000);
    TempDir root;
    const fs::path log = root.path() / "log";
    const fs::path running = root.path() / "running";
    fs::create_directories(running);
    write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log,
                    "touch '" + running.string() + "'/$$\n"
                    "sleep 0.3\n"
                    "echo $(ls '" + running.string() + "' | wc -l) \"$last\" >> '" +
                        (root.path() / "counts").string() + "'\n"
                    "rm '" + running.string() + "'/$$\n"
                    "head -c 3000 /dev/zero > \"$last\"");
    LibraryState state = make_state(root.path());
    state.ffmpeg = root.path() / "ffmpeg";
    for (int i = 0; i < 4; ++i) {
        const std::string id = "F" + std::to_string(i) + std::string(20, 'F');
        write_declared_bmp(root.path() / (id + ".bmp"), 7746, 7746);
        add_item(state, id, root.path() / (id + ".bmp"), "image/bmp");
    }
    // One picture larger than the whole budget still runs, alone.
    const std::string huge = "HUGE" + std::string(18, 'H');
    write_declared_bmp(root.path() / "huge.bmp", 9000, 9000, 32);
    add_item(state, huge, root.path() / "huge.bmp", "image/bmp");

    std::vector<std::thread> requests;
    std::atomic<int> served{0};
    for (int i = 0; i < 4; ++i) {
        for (const std::uint32_t h : {360u, 720u}) {
            requests.emplace_back([&, i, h] {
                if (display_image(state, "F" + std::to_string(i) + std::string(20, 'F'), h)) ++served;
            });
        }
    }
    requests.emplace_back([&] {
        if (thumbnail_for(state, huge)) ++served;
    });
    for (std::thread& t : requests) t.join();
    EXPECT_EQ(served.load(), 9);
    std::istringstream counts(*read_file(root.path() / "counts"));
    int most = 0;
    int runs = 0;
    for (std::string line; std::getline(counts, line); ++runs) {
        const int seen = std::stoi(line);
        most = std::max(most, seen);
        if (line.find(huge) != std::string::npos) {
            EXPECT_EQ(seen, 1) << "the huge one ran beside another";
        }
    }
    EXPECT_EQ(runs, 9);
    EXPECT_EQ(most, 2);
    EXPECT_EQ(render_load().renders, 0);
    EXPECT_EQ(render_load().bytes, 0u);
}

// A picture that failed is not rendered again until its photo changes; one
// that only ran out of its wait is not held against it.
TEST(PictureRequests, AFailedPictureIsNotRenderedAgainUntilItsPhotoChanges) {
    TempDir root;
    const fs::path log = root.path() / "log";
    write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log,
                    "case \"$last\" in *SLOW*) sleep 2 ;; esac\n"
                    "[ -e '" + (root.path() / "mended").string() + "' ] || exit 1\n"
                    "head -c 3000 /dev/zero > \"$last\"");
    LibraryState state = make_state(root.path());
    state.ffmpeg = root.path() / "ffmpeg";
    const fs::path photo = root.path() / "p.bmp";
    fs::copy_file(fixture("photo.bmp"), photo);
    add_item(state, bitmap_id, photo, "image/bmp");

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(thumbnail_for(state, bitmap_id), std::nullopt);
        EXPECT_EQ(display_image(state, bitmap_id, 720), std::nullopt);
    }
    prepare_video(state, bitmap_id);
    EXPECT_EQ(item_of(state, bitmap_id).state, Readiness::unverified);
    EXPECT_EQ(logged_runs(log).size(), 2u);

    // Another copy of the program would try again; so does this one once
    // the photo changes.
    std::ofstream(root.path() / "mended") << "";
    touch_by(photo, 10);
    EXPECT_EQ(thumbnail_for(state, bitmap_id), thumbnail_path(state, bitmap_id));
    EXPECT_EQ(display_image(state, bitmap_id, 720), display_picture_path(state, bitmap_id, 720));
    EXPECT_EQ(logged_runs(log).size(), 4u);

    // Out of its wait: the next request with time renders it.
    const std::string slow_id = "SLOWSLOWSLOWSLOWSLOWSL";
    add_item(state, slow_id, photo, "image/bmp");
    limit_picture_requests(state, 8, std::chrono::milliseconds(1000));
    EXPECT_EQ(display_image(state, slow_id, 720), std::nullopt);
    limit_picture_requests(state, 8, std::chrono::seconds(30));
    EXPECT_EQ(display_image(state, slow_id, 720), display_picture_path(state, slow_id, 720));
    EXPECT_EQ(logged_runs(log).size(), 6u);
}

// A box of the picture (fractions of its size) and the colour it shows.
struct Patch {
    double x0, y0, x1, y1;
    int r, g, b;
};

struct KindCase {
    std::string fixture;
    std::string mime;
    std::uint32_t h;  // 0: the thumbnail, else the display picture of this height
    int width, height;
    bool by_ffmpeg;
    std::vector<Patch> patches;
    double min_psnr = 30;  // dB against ffmpeg's own picture
};

// Makes the picture of one case through the lookups and compares it with
// what the design's ffmpeg command makes of the same file.
void check_kind(const KindCase& c) {
    SCOPED_TRACE(c.fixture + " h " + std::to_string(c.h));
    LoggedFfmpeg tools;
    const std::string id = "EEEEEEEEEEEEEEEEEEEEEE";
    const fs::path source = fixture(c.fixture);
    add_item(tools.state, id, source, c.mime);
    const fs::path made = c.h == 0 ? thumbnail_path(tools.state, id) : display_picture_path(tools.state, id, c.h);
    ASSERT_EQ(c.h == 0 ? thumbnail_for(tools.state, id) : display_image(tools.state, id, c.h), made);
    EXPECT_EQ(logged_runs(tools.log).size(), c.by_ffmpeg ? 1u : 0u);
    EXPECT_EQ(folder_names(made.parent_path()), std::vector<std::string>{made.filename().string()});

    const Frame ours = decode_frame(made);
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);
    for (const Patch& p : c.patches) {
        EXPECT_NEAR(ours.mean(0, p.x0, p.y0, p.x1, p.y1), p.r, 40) << p.x0 << "," << p.y0;
        EXPECT_NEAR(ours.mean(1, p.x0, p.y0, p.x1, p.y1), p.g, 40) << p.x0 << "," << p.y0;
        EXPECT_NEAR(ours.mean(2, p.x0, p.y0, p.x1, p.y1), p.b, 40) << p.x0 << "," << p.y0;
    }

    // The same command run by ffmpeg itself: the same size, and a picture
    // that differs only by the scaler and the JPEG coding.
    const fs::path reference = tools.root.path() / "reference.jpg";
    run_ffmpeg_for_test(c.h == 0 ? photo_thumbnail_arguments(source, reference)
                                 : display_picture_arguments(source, reference, c.h));
    const Frame theirs = decode_frame(reference);
    EXPECT_EQ(theirs.width, ours.width);
    EXPECT_EQ(theirs.height, ours.height);
    EXPECT_GT(psnr(ours, theirs), c.min_psnr);
}

const Patch red_lower_left{0, 0.3, 0.6, 1, 255, 0, 0};
// Stored 64x48 with a blue top-left corner; shown turned clockwise, the
// corner comes top right.
const Patch blue_upper_right{0.8, 0, 1, 0.2, 0, 0, 255};

TEST(PhotoPictures, ThumbnailOfEachKindComesOutAsFfmpegMakesIt) {
    const std::vector<KindCase> cases = {
        // A tiny photo is scaled up to fill the box, as ffmpeg does.
        {"photo.jpg", "image/jpeg", 0, 480, 360, false, {}},
        {"wide.jpg", "image/jpeg", 0, 480, 159, false, {}},
        {"camera.jpg", "image/jpeg", 0, 480, 360, false, {}},
        {"rotated.jpg", "image/jpeg", 0, 270, 360, false, {blue_upper_right, red_lower_left}},
        // Edges between areas of different opacity are blended with the
        // opacity taken into account, which ffmpeg does not do.
        {"alpha.png", "image/png", 0, 480, 360, false,
         {{0, 0, 0.3, 1, 0, 0, 0}, {0.36, 0, 0.62, 1, 0, 255, 0}, {0.7, 0, 1, 1, 255, 0, 0}}, 20},
        {"photo.bmp", "image/bmp", 0, 480, 360, true, {}},
        // The program cannot read it: ffmpeg makes it.
        {"bitmap-named.jpg", "image/jpeg", 0, 480, 360, true, {}},
    };
    for (const KindCase& c : cases) check_kind(c);
}

TEST(PhotoPictures, DisplayPictureOfEachKindComesOutAsFfmpegMakesIt) {
    const std::vector<KindCase> cases = {
        {"PHOTO.JPEG", "image/jpeg", 1080, 1440, 1080, false, {}},
        {"photo.webp", "image/webp", 360, 480, 360, false, {}},
        {"wide.jpg", "image/jpeg", 1000, 1777, 590, false, {}},  // the box is 1777 wide
        {"camera.jpg", "image/jpeg", 720, 960, 720, false, {}},
        {"rotated.jpg", "image/jpeg", 480, 360, 480, false, {blue_upper_right, red_lower_left}},
        // The first frame only.
        {"animated.gif", "image/gif", 720, 960, 720, false, {{0, 0, 1, 1, 255, 0, 0}}},
        {"photo.bmp", "image/bmp", 720, 960, 720, true, {}},
    };
    for (const KindCase& c : cases) check_kind(c);
}

TEST(PhotoPictures, MadeInTheProgramOncePerVersionOfThePhoto) {
    LoggedFfmpeg tools;
    TempDir media;
    const fs::path photo = media.path() / "p.jpg";
    fs::copy_file(fixture("photo.jpg"), photo);
    add_item(tools.state, photo_id, photo, "image/jpeg");
    const fs::path thumb = thumbnail_path(tools.state, photo_id);
    const fs::path picture = display_picture_path(tools.state, photo_id, 720);
    const auto ask = [&] {
        EXPECT_EQ(thumbnail_for(tools.state, photo_id), thumb);
        EXPECT_EQ(display_image(tools.state, photo_id, 720), picture);
    };
    ask();
    EXPECT_TRUE(is_jpeg(thumb));
    EXPECT_TRUE(is_jpeg(picture));
    EXPECT_EQ(entry_of(tools.state, photo_id).thumbnail(), thumb);

    // Files written after the photo last changed are served as they are,
    // even when the photo's own time is older.
    touch_by(photo, -100);
    next_clock_tick();
    for (const fs::path& file : {thumb, picture}) write_bytes(file, 2000);
    ask();
    EXPECT_FALSE(is_jpeg(thumb));
    EXPECT_FALSE(is_jpeg(picture));

    // The photo edited: both are made again.
    next_clock_tick();
    touch_by(photo, 200);
    ask();
    EXPECT_TRUE(is_jpeg(thumb));
    EXPECT_TRUE(is_jpeg(picture));
    EXPECT_EQ(logged_runs(tools.log).size(), 0u);
}

// A photo whose pictures take a while: ffmpeg behind a script that waits
// first. Each run is logged.
struct SlowFfmpeg {
    TempDir root;
    fs::path log = root.path() / "log";
    LibraryState state = make_state(root.path());

    explicit SlowFfmpeg(const std::string& seconds) {
        write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log,
                        "sleep " + seconds + "\nexec '" + real_ffmpeg.string() + "' \"$@\"");
        state.ffmpeg = root.path() / "ffmpeg";
        add_item(state, bitmap_id, fixture("photo.bmp"), "image/bmp");
    }
};

TEST(PictureRequests, RequestsForTheSamePictureShareOneRender) {
    SlowFfmpeg tools("0.5");
    std::vector<std::thread> askers;
    std::atomic<int> pictures{0};
    std::atomic<int> thumbnails{0};
    for (int i = 0; i < 20; ++i) {
        askers.emplace_back([&] {
            if (display_image(tools.state, bitmap_id, 720) == display_picture_path(tools.state, bitmap_id, 720)) {
                ++pictures;
            }
        });
        askers.emplace_back([&] {
            if (thumbnail_for(tools.state, bitmap_id) == thumbnail_path(tools.state, bitmap_id)) ++thumbnails;
        });
    }
    // Preparation of the same photo joins the thumbnail's render too.
    askers.emplace_back([&] { prepare_video(tools.state, bitmap_id); });
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(pictures.load(), 20);
    EXPECT_EQ(thumbnails.load(), 20);
    EXPECT_EQ(item_of(tools.state, bitmap_id).state, Readiness::ready);
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);  // one display picture, one thumbnail
}

TEST(PictureRequests, APictureMadeWhileWaitingForATurnIsNotMadeAgain) {
    // Every render turn is taken by pictures of other heights.
    SlowFfmpeg tools("1");
    const auto busy = static_cast<std::uint32_t>(photo_render_limit());
    std::vector<std::thread> askers;
    for (std::uint32_t h = 361; h < 361 + busy; ++h) {
        askers.emplace_back([&, h] { display_image(tools.state, bitmap_id, h); });
    }
    ASSERT_TRUE(wait_until("every render turn to be taken",
                           [&] { return logged_runs(tools.log).size() == busy; }));
    const fs::path picture = display_picture_path(tools.state, bitmap_id, 720);
    std::optional<fs::path> made;
    askers.emplace_back([&] { made = display_image(tools.state, bitmap_id, 720); });
    // Meanwhile someone else (another copy of the program, say) makes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    next_clock_tick();
    write_bytes(picture, 3000);
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(made, picture);
    EXPECT_EQ(fs::file_size(picture), 3000u);
    EXPECT_EQ(logged_runs(tools.log).size(), busy);
}

TEST(PictureRequests, BeyondTheLimitARequestDoesNotWait) {
    SlowFfmpeg tools("1");
    limit_picture_requests(tools.state, 1);
    std::atomic<int> turns_freed{0};
    const std::uint64_t watcher = watch_picture_turns(tools.state, [&] { ++turns_freed; });
    std::optional<fs::path> first;
    std::thread waiting([&] { first = display_image(tools.state, bitmap_id, 720); });
    ASSERT_TRUE(wait_until("the first render to start", [&] { return logged_runs(tools.log).size() == 1; }));
    // Neither another picture nor the same one waits, while a picture made
    // already is still served and preparation still makes its thumbnail.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(display_image(tools.state, bitmap_id, 360), std::nullopt);
    EXPECT_EQ(display_image(tools.state, bitmap_id, 720), std::nullopt);
    EXPECT_EQ(thumbnail_for(tools.state, bitmap_id), std::nullopt);
    // A request is told the pictures are busy, so it may ask again once a
    // turn is free; one with no time left to wait is not: it gets only
    // what is made already.
    EXPECT_TRUE(find_display_image(tools.state, bitmap_id, 360, std::chrono::seconds(30)).busy);
    EXPECT_TRUE(find_thumbnail(tools.state, bitmap_id, std::chrono::seconds(30)).busy);
    const PictureFound out_of_time = find_thumbnail(tools.state, bitmap_id, std::chrono::milliseconds(0));
    EXPECT_FALSE(out_of_time.busy);
    EXPECT_EQ(out_of_time.path, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(turns_freed.load(), 0);
    const fs::path made = display_picture_path(tools.state, photo_id, 1080);
    add_item(tools.state, photo_id, fixture("photo.jpg"), "image/jpeg");
    write_bytes(made, 3000);
    EXPECT_EQ(display_image(tools.state, photo_id, 1080), made);
    prepare_video(tools.state, bitmap_id);
    EXPECT_EQ(item_of(tools.state, bitmap_id).state, Readiness::ready);
    waiting.join();
    EXPECT_EQ(first, display_picture_path(tools.state, bitmap_id, 720));
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
    // The request's render ended: its turn is free (preparation's is not
    // counted).
    EXPECT_EQ(turns_freed.load(), 1);
    stop_watching_picture_turns(tools.state, watcher);
}

TEST(PictureRequests, EveryRequestIsAnsweredWithinItsWait) {
    // One render turn, renders of 1.5 s and a wait of 2.5 s: a request whose
    // turn comes late renders only with what is left of its wait, or not at
    // all, and its answer still comes in time.
    RenderRoomsFor rooms(1, picture_memory_budget());
    SlowFfmpeg tools("1.5");
    limit_picture_requests(tools.state, 16, std::chrono::milliseconds(2500));
    const std::vector<std::uint32_t> heights = {360, 480, 720, 1080};
    std::vector<std::thread> requests;
    std::vector<Clock::duration> took(heights.size());
    std::atomic<int> made{0};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        requests.emplace_back([&, i] {
            const auto start = Clock::now();
            if (display_image(tools.state, bitmap_id, heights[i])) ++made;
            took[i] = Clock::now() - start;
        });
    }
    for (std::thread& t : requests) t.join();
    for (const Clock::duration d : took) EXPECT_LT(d, std::chrono::milliseconds(3500));
    EXPECT_EQ(made.load(), 1);

    // Whoever merely waits for another's render gets its answer at its own
    // deadline, while the render goes on and fills the cache.
    std::optional<fs::path> first;
    std::thread renders([&] { first = find_thumbnail(tools.state, bitmap_id, std::chrono::seconds(10)).path; });
    ASSERT_TRUE(wait_until("the thumbnail's render to start", [&] {
        const auto runs = logged_runs(tools.log);
        return !runs.empty() && runs.back().back().find(bitmap_id + ".part") != std::string::npos;
    }));
    const auto start = Clock::now();
    EXPECT_EQ(find_thumbnail(tools.state, bitmap_id, std::chrono::milliseconds(300)).path, std::nullopt);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    renders.join();
    EXPECT_EQ(first, thumbnail_path(tools.state, bitmap_id));
    const std::size_t runs = logged_runs(tools.log).size();
    EXPECT_EQ(find_thumbnail(tools.state, bitmap_id, std::chrono::milliseconds(300)).path, first);
    EXPECT_EQ(logged_runs(tools.log).size(), runs);
}

// What replaces a photo: a copy of another file that keeps that file's older
// last-write time (cp -p, rsync -t, a camera import), or another file moved
// over it (mv).
enum class Replacement { copy_keeping_time, moved_over };

void replace_with_older_file(const fs::path& photo, const fs::path& other, Replacement how) {
    const auto older = fs::last_write_time(photo) - std::chrono::hours(24 * 400);
    if (how == Replacement::copy_keeping_time) {
        fs::copy_file(other, photo, fs::copy_options::overwrite_existing);
        fs::last_write_time(photo, older);
    } else {
        const fs::path incoming = photo.parent_path() / ".incoming";
        fs::copy_file(other, incoming);
        fs::last_write_time(incoming, older);
        fs::rename(incoming, photo);
    }
}

TEST(PhotoPictures, APhotoReplacedByAnOlderFileGetsNewPictures) {
    // The pictures of "camera.jpg" as they come out when made from scratch.
    LoggedFfmpeg reference;
    add_item(reference.state, photo_id, fixture("camera.jpg"), "image/jpeg");
    ASSERT_TRUE(thumbnail_for(reference.state, photo_id));
    ASSERT_TRUE(display_image(reference.state, photo_id, 720));
    const std::string new_thumb = *read_file(thumbnail_path(reference.state, photo_id));
    const std::string new_picture = *read_file(display_picture_path(reference.state, photo_id, 720));

    // Who asks next: the same running program, a rescan's preparation job,
    // or the program started again.
    enum class Asker { same_program, rescan, restart };
    for (const Replacement how : {Replacement::copy_keeping_time, Replacement::moved_over}) {
        for (const Asker asker : {Asker::same_program, Asker::rescan, Asker::restart}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(how)) + " " + std::to_string(static_cast<int>(asker)));
            LoggedFfmpeg tools;
            TempDir media;
            const fs::path photo = media.path() / "p.jpg";
            fs::copy_file(fixture("photo.jpg"), photo);
            add_item(tools.state, photo_id, photo, "image/jpeg");
            next_clock_tick();
            const fs::path thumb = thumbnail_path(tools.state, photo_id);
            const fs::path picture = display_picture_path(tools.state, photo_id, 720);
            ASSERT_EQ(thumbnail_for(tools.state, photo_id), thumb);
            ASSERT_EQ(display_image(tools.state, photo_id, 720), picture);
            ASSERT_FALSE(*read_file(thumb) == new_thumb);

            replace_with_older_file(photo, fixture("camera.jpg"), how);
            LibraryState state = tools.state;
            if (asker == Asker::rescan) {
                add_item(state, photo_id, photo, "image/jpeg");
                prepare_video(state, photo_id);
                EXPECT_TRUE(*read_file(thumb) == new_thumb);
            }
            if (asker == Asker::restart) {
                state.registry->replace({});
                add_item(state, photo_id, photo, "image/jpeg");
            }
            EXPECT_EQ(thumbnail_for(state, photo_id), thumb);
            EXPECT_EQ(display_image(state, photo_id, 720), picture);
            EXPECT_TRUE(*read_file(thumb) == new_thumb);
            EXPECT_TRUE(*read_file(picture) == new_picture);
        }
    }
}

TEST(PhotoPictures, AFileThatIsNoPictureFailsCleanly) {
    LoggedFfmpeg tools;
    const std::string id = "EEEEEEEEEEEEEEEEEEEEEE";
    add_item(tools.state, id, fixture("not-a-picture.jpg"), "image/jpeg");
    LibraryState without = tools.state;
    without.ffmpeg.reset();
    for (LibraryState* state : {&tools.state, &without}) {
        EXPECT_EQ(thumbnail_for(*state, id), std::nullopt);
        EXPECT_EQ(display_image(*state, id, 1080), std::nullopt);
    }
    // The program gave up, then ffmpeg did; nothing is left behind.
    EXPECT_EQ(logged_runs(tools.log).size(), 2u);
    EXPECT_FALSE(entry_of(tools.state, id).thumbnail().has_value());
    EXPECT_TRUE(folder_names(tools.state.thumbnails_dir).empty());
    EXPECT_TRUE(folder_names(tools.state.cache_dir).empty());

    // Preparation marks it unverified.
    prepare_video(tools.state, id);
    EXPECT_EQ(item_of(tools.state, id).state, Readiness::unverified);
    EXPECT_TRUE(folder_names(tools.state.thumbnails_dir).empty());
}

}  // namespace
}  // namespace sv
