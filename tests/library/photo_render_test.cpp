// Photos rendered in the program: pictures whose headers declare more than
// any real photo are refused before anything is decoded, a render that runs
// too long is stopped, and colour profiles are converted to sRGB.

#include "library/photo_render.h"

#include <lcms2.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>

#include "library/ffmpeg_arguments.h"
#include "library/media_fixtures.h"
#include "library/photo_pictures.h"
#include "platform/files.h"
#include "test_support/picture_bombs.h"

namespace sv {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// PhotoRender and not in the unnamed one below.
void PrintTo(PhotoRender result, std::ostream* out) {
    // Indexed by the numeric value of the result, so the names must follow the order of the
    // enumerators. A new enumerator needs a name here, or the index runs past the end.
    constexpr std::array<const char*, 5> names = {"written", "failed", "too_large", "too_slow", "not_finished"};
    *out << names[static_cast<std::size_t>(result)];
}

namespace {

using namespace sv::test;
using Clock = std::chrono::steady_clock;

// One row of the size test. The name doubles as the file name, and the writer creates the picture
// at the path it is given.
struct SizeCase {
    std::string name;
    std::function<void(const fs::path&)> write;
    PhotoRender expected;
};

// The limit depends on how a picture is decoded. The 120-megapixel PNG passes when it can be read
// line by line and is refused when interlaced; at 120000x12000, or 1440 megapixels, even the
// line-by-line kind is refused. The small pictures show that progressive or interlaced storage is
// no reason for refusal by itself.
TEST(PhotoRender, PicturesAreCheckedByTheSizeTheirHeadersDeclare) {
    const std::vector<SizeCase> cases = {
        // Decompression bombs: a few bytes that declare gigapixels.
        {"progressive.jpg", [](const fs::path& p) { write_declared_jpeg(p, 65500, 65500, true); },
         PhotoRender::too_large},
        {"baseline.jpg", [](const fs::path& p) { write_declared_jpeg(p, 65500, 65500, false); },
         PhotoRender::too_large},
        {"frame.gif", [](const fs::path& p) { write_declared_gif(p, 60000, 60000); }, PhotoRender::too_large},
        {"interlaced.png", [](const fs::path& p) { write_blank_png(p, 30000, 30000, true); },
         PhotoRender::too_large},
        {"wide.png", [](const fs::path& p) { write_blank_png(p, 120000, 12000, false); }, PhotoRender::too_large},
        // 120 megapixels: decoded line by line when the PNG is not
        // interlaced, whole when it is.
        {"120mp.png", [](const fs::path& p) { write_blank_png(p, 12000, 10000, false); }, PhotoRender::written},
        {"120mp-interlaced.png", [](const fs::path& p) { write_blank_png(p, 12000, 10000, true); },
         PhotoRender::too_large},
        // Small pictures of the kinds held whole pass.
        {"small-progressive.jpg", [](const fs::path& p) { write_declared_jpeg(p, 640, 480, true); },
         PhotoRender::written},
        {"small-interlaced.png", [](const fs::path& p) { write_blank_png(p, 640, 480, true); },
         PhotoRender::written},
        {"small-frame.gif", [](const fs::path& p) { write_declared_gif(p, 640, 480); }, PhotoRender::written},
    };
    TempDir dir;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / c.name;
        const fs::path output = dir / "out.jpg";
        c.write(source);
        // The cases share one output name, so a file left by the case before would hide a missing
        // result or look like a wrong one.
        fs::remove(output);
        const auto start = Clock::now();
        EXPECT_EQ(render_photo(source, output, 480, 360, thumbnail_quality), c.expected);
        // Bounds the refusals and the 120-megapixel render alike. A refusal that first decoded
        // gigapixels would be expected to run past it.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        if (c.expected == PhotoRender::written) {
            EXPECT_GT(fs::file_size(output), 0u);
        } else {
            // A refused picture must not leave an empty or partial output behind.
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

// A limit of zero has passed as soon as the render starts, so the result does not depend on the
// speed of the machine.
TEST(PhotoRender, ARenderPastItsTimeLimitIsStopped) {
    TempDir dir;
    const fs::path source = dir / "big.png";
    // The size test accepts a picture of this size, so the time limit is what stops it here, not
    // the size check.
    write_blank_png(source, 12000, 10000, false);
    EXPECT_EQ(render_photo(source, dir / "out.jpg", 480, 360, thumbnail_quality, std::chrono::milliseconds(0)),
              PhotoRender::too_slow);
    EXPECT_EQ(render_photo(fixture("camera.jpg"), dir / "out.jpg", 1920, 1080, display_quality,
                           std::chrono::milliseconds(0)),
              PhotoRender::too_slow);
    // The same photo and output with the default limit succeeds, which shows that the earlier
    // result came from the limit and not from the photo.
    EXPECT_EQ(render_photo(fixture("camera.jpg"), dir / "out.jpg", 1920, 1080, display_quality),
              PhotoRender::written);
}

TEST(PhotoRender, PicturesTooLargeOrTooSlowAreNotHandedToFfmpeg) {
    TempDir root;
    const fs::path log = root / "log";
    // The script logs its arguments and then becomes the real ffmpeg. With "exec" no shell stays
    // in between, so the exit status and any signal are those of ffmpeg itself, and runs that are
    // wanted still produce pictures.
    write_fake_tool(root / "ffmpeg", "ffmpeg", log, "exec '" + real_ffmpeg.string() + "' \"$@\"");
    const fs::path bomb = root / "bomb.jpg";
    write_declared_jpeg(bomb, 15000, 15000, true);  // ffmpeg would hold about 1 GB for it
    const fs::path picture = root / "x-720.jpg";
    // The command is built for whatever output path the renderer passes in, so the test does not
    // assume that ffmpeg writes straight to the final name.
    const auto arguments = [&](const fs::path& out) { return display_picture_arguments(bomb, out, 720); };
    EXPECT_TRUE(render_photo_picture(root / "ffmpeg", bomb, picture, PhotoFit{1280, 720, display_quality},
                                      arguments, Clock::now() + std::chrono::seconds(30), 1024) ==
                PictureResult::failed);
    // The failed result alone would not show who refused the picture. An empty log proves that
    // ffmpeg was not started for it.
    EXPECT_TRUE(logged_runs(log).empty());
    EXPECT_FALSE(fs::exists(picture));

    // A file it cannot read at all still goes to ffmpeg.
    EXPECT_TRUE(render_photo_picture(root / "ffmpeg", fixture("bitmap-named.jpg"), picture,
                                     PhotoFit{1280, 720, display_quality},
                                     [&](const fs::path& out) {
                                         return display_picture_arguments(fixture("bitmap-named.jpg"), out, 720);
                                     },
                                     Clock::now() + std::chrono::seconds(30), 1024) ==
                PictureResult::made);
    // Exactly one run: the unreadable file was handed over once and was not tried again.
    EXPECT_EQ(logged_runs(log).size(), 1u);
}

TEST(PhotoRender, FfmpegRefusesABitmapDeclaringMoreThanAPhoto) {
    // libvips does not read bitmaps; ffmpeg decodes them whole, and an RLE
    // bitmap of 1 KB can declare 256 megapixels (about what ffmpeg's own
    // size check lets through).
    TempDir root;
    const fs::path bomb = root / "bomb.bmp";
    // 16000x16000 is 256 megapixels. At three bytes per pixel a full decode would need 768 MB, far
    // above the memory bound checked below.
    write_declared_bmp(bomb, 16000, 16000);
    const fs::path picture = root / "x.jpg";
    EXPECT_TRUE(render_photo_picture(real_ffmpeg, bomb, picture, PhotoFit{480, 360, thumbnail_quality},
                                      [&](const fs::path& out) { return photo_thumbnail_arguments(bomb, out); },
                                      Clock::now() + std::chrono::seconds(30), 1024) ==
                PictureResult::failed);
    EXPECT_FALSE(fs::exists(picture));
    // The largest child this test waited for: the ffmpeg run.
    rusage usage{};
    // Reports the highest peak among the children this process has waited for, not a sum. It is
    // read before the next render, so that run cannot affect the figure. Runs from earlier tests
    // in the same program do count and must stay under the bound as well.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // Linux gives ru_maxrss in KiB, so the bound is 200 MiB.
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "ffmpeg's peak in KiB";

    // A real bitmap photo is still made.
    EXPECT_TRUE(render_photo_picture(real_ffmpeg, fixture("bitmap-named.jpg"), picture,
                                     PhotoFit{480, 360, thumbnail_quality},
                                     [&](const fs::path& out) {
                                         return photo_thumbnail_arguments(fixture("bitmap-named.jpg"), out);
                                     },
                                     Clock::now() + std::chrono::seconds(30), 1024) ==
                PictureResult::made);
}

// ---- colour profiles ----

using Rgb = std::array<std::uint8_t, 3>;

// Describes an RGB colour space by chromaticities: white and primaries are x, y and a luminance of
// 1, and one gamma serves all three channels.
struct Space {
    const char* name;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    double gamma;
};

// Adobe RGB (1998) and ProPhoto RGB by their primaries, white and gamma.
const Space adobe_rgb{"Adobe RGB", {0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}},
                      563.0 / 256.0};
// Its white point differs from that of sRGB, so this case also covers the adaptation between
// whites, not just other primaries and another gamma.
const Space prophoto_rgb{"ProPhoto RGB",
                         {0.3457, 0.3585, 1.0},
                         {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}},
                         1.8};

// The caller owns the profile and has to close it with cmsCloseProfile().
cmsHPROFILE make_profile(const Space& space) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, space.gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&space.white, &space.primaries, curves);
    // One curve serves as red, green and blue, so it is freed once. The profile holds its own
    // copy, which is why this can happen before the profile is used.
    cmsFreeToneCurve(curve);
    return profile;
}

// The first call, without a buffer, only reports the size needed; the second fills a string of
// that length.
std::string profile_bytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// Converts a single pixel. The relative colorimetric intent maps white to white, so spaces with
// different white points do not tint the result. Both profiles stay open and remain the caller's.
Rgb transform(cmsHPROFILE from, cmsHPROFILE to, Rgb colour) {
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    Rgb out{};
    cmsDoTransform(t, colour.data(), out.data(), 1);
    cmsDeleteTransform(t);
    return out;
}

// A JPEG of one colour, given by its values in `space`, carrying the
// space's profile when `embed` holds.
void write_colour_jpeg(const fs::path& path, Rgb values, const std::string& icc, bool embed) {
    char colour[16];
    // Writes the colour in the form ffmpeg takes: {40, 160, 60} becomes 0x28A03C. That is eight
    // characters and a NUL, so 16 bytes are enough.
    std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", values[0], values[1], values[2]);
    // The added name still ends in ".jpg", from which ffmpeg picks the JPEG format.
    const fs::path plain = path.string() + ".plain.jpg";
    run_ffmpeg_for_test({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=64x48", "-frames:v", "1",
                         "-q:v", "2", plain.string()});
    const std::string jpeg = *read_file(plain);
    std::string app2;
    if (embed) {
        // The signature with its NUL takes 12 bytes, followed by chunk number 1 of 1. The explicit
        // length 14 keeps the NUL in the string.
        const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + icc;
        // The length counts its own two bytes and has 16 bits, so the profile must fit in a single
        // segment: at most 65535 - 2 - 14 = 65519 bytes.
        const auto length = static_cast<std::uint16_t>(payload.size() + 2);
        app2 = std::string("\xFF\xE2") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + payload;
    }
    // The profile goes right behind the two-byte start marker. Without one app2 is empty and the
    // file equals the plain JPEG.
    std::ofstream(path, std::ios::binary) << jpeg.substr(0, 2) << app2 << jpeg.substr(2);
}

// Starts from the colour that should be seen in sRGB and works back to the values to store, so the
// expected result is known without trusting the renderer.
TEST(PhotoRender, ColourProfilesAreConvertedToSrgb) {
    TempDir dir;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    struct ColourCase {
        const Space& space;
        Rgb shown;  // the colour in sRGB
    };
    for (const ColourCase& c : {ColourCase{adobe_rgb, {40, 160, 60}}, ColourCase{prophoto_rgb, {200, 60, 40}}}) {
        SCOPED_TRACE(c.space.name);
        cmsHPROFILE profile = make_profile(c.space);
        // The numbers that mean the shown colour in this space. Read as sRGB they would give
        // another colour, which is what tells a converted picture from an unconverted one.
        const Rgb stored = transform(srgb, profile, c.shown);
        // Both ways use the same stored values. The run without a profile catches a conversion
        // that is applied regardless of what the file declares.
        for (const bool embed : {true, false}) {
            SCOPED_TRACE(embed ? "with its profile" : "without a profile");
            const fs::path source = dir / "photo.jpg";
            const fs::path output = dir / "out.jpg";
            write_colour_jpeg(source, stored, profile_bytes(profile), embed);
            ASSERT_EQ(render_photo(source, output, 480, 360, thumbnail_quality), PhotoRender::written);
            const Frame frame = decode_frame(output);
            // Without a profile the values are taken as sRGB, as they were.
            const Rgb expected = embed ? c.shown : stored;
            for (int channel = 0; channel < 3; ++channel) {
                // Averages the whole one-colour frame. The tolerance of 5 out of 255 leaves room
                // for two lossy JPEG encodings and for rounding in the colour conversion.
                EXPECT_NEAR(frame.mean(channel, 0, 0, 1, 1), expected[static_cast<std::size_t>(channel)], 5)
                    << "channel " << channel;
            }
        }
        cmsCloseProfile(profile);
    }
    // The sRGB profile serves both cases, so it is closed only after the loop, unlike the profile
    // made for each space.
    cmsCloseProfile(srgb);
}

}  // namespace
}  // namespace sv
