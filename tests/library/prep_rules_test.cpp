// The pure rules of preparation: plan, seek text, verdict and probe reading,
// argument lists.

#include <gtest/gtest.h>

#include "library/ffmpeg_arguments.h"
#include "library/prep_plan.h"
#include "library/probe.h"
#include "library/verdict.h"

namespace sv {
namespace {

// The duration is the same in each probe because the plan table varies only codecs, rotation and
// extension.
ProbeSummary probe(std::string video, std::string audio, std::int32_t rotation = 0) {
    return ProbeSummary{std::move(video), std::move(audio), 10.0, rotation};
}

// The plan is the cheapest one that still plays: the file as it is, then a stream copy into a new
// container, then a re-encode. A codec outside the accepted ones or a real rotation forces the
// re-encode whatever the extension is.
TEST(PrepPlan, DecidesFromCodecsRotationAndExtension) {
    struct Case {
        std::optional<ProbeSummary> probe;
        std::string ext;
        PrepPlan plan;
    };
    // Rotation counts after reduction to one turn, so 360 and -720 leave a file direct while 45
    // does not. An empty audio codec means a silent video and is accepted; an empty video codec is
    // not. Without a probe the extension alone decides, and it never leads to a re-encode here:
    // ".mp4" is direct, while ".wmv" and no extension are remuxed.
    const std::vector<Case> cases = {
        {probe("h264", "aac"), ".mp4", PrepPlan::direct},
        {probe("h264", "aac"), ".mov", PrepPlan::remux},
        {probe("h264", "aac", 90), ".mp4", PrepPlan::transcode},
        {probe("h264", "aac", 45), ".mp4", PrepPlan::transcode},
        {probe("h264", "aac", 360), ".mp4", PrepPlan::direct},
        {probe("h264", "aac", -720), ".mkv", PrepPlan::direct},
        {probe("vp9", "opus"), ".mkv", PrepPlan::direct},
        {probe("hevc", "eac3"), ".ts", PrepPlan::direct},
        {probe("av1", "flac"), ".m4v", PrepPlan::direct},
        {probe("mpeg4", "mp3"), ".avi", PrepPlan::transcode},
        {probe("mpeg4", "aac"), ".mp4", PrepPlan::transcode},
        {probe("h264", "pcm_s16le"), ".mp4", PrepPlan::transcode},
        {probe("h264", ""), ".mp4", PrepPlan::direct},
        {probe("", "aac"), ".mp4", PrepPlan::transcode},
        {std::nullopt, ".mp4", PrepPlan::direct},
        {std::nullopt, ".wmv", PrepPlan::remux},
        {std::nullopt, "", PrepPlan::remux},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_plan(c.probe, c.ext), c.plan)
            << (c.probe ? c.probe->video_codec + "/" + c.probe->audio_codec : "no probe") << " " << c.ext;
    }
}

// The result lies in 0 to 359. The remainder in C++ keeps the sign of its left side, so -90 needs
// a turn added to become 270. The smallest 32-bit value leaves -128, which becomes 232; negating
// that input first would overflow.
TEST(PrepPlan, RotationReducesIntoOneTurn) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 0}, {90, 90}, {-90, 270}, {540, 180}, {-360, 0}, {45, 45}, {std::numeric_limits<std::int32_t>::min(), 232}};
    for (const auto& [in, out] : cases) EXPECT_EQ(reduce_rotation(in), out) << in;
}

// Only the text after the last dot counts. A name without a dot, a trailing dot and an extension
// that is not valid UTF-8 all give the empty string, which decide_plan takes as an unknown
// container.
TEST(PrepPlan, ExtensionIsLowerCasedWithItsDot) {
    EXPECT_EQ(media_extension("/m/Clip.MP4"), ".mp4");
    EXPECT_EQ(media_extension("/m/a.b.MkV"), ".mkv");
    EXPECT_EQ(media_extension("/m/noext"), "");
    EXPECT_EQ(media_extension("/m/dot."), "");
    EXPECT_EQ(media_extension("/m/bad.\xff\xfe"), "");
}

// The limit is strict: 4.0 seconds still seeks to "0", while 4.01 gives 0.401, written as "0.40".
// Two decimals are written above the limit, so 10 gives "1.00" and not "1".
TEST(PrepPlan, SeekIsATenthOfLongDurations) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0"}, {4.0, "0"}, {4.01, "0.40"}, {125.3, "12.53"}, {10, "1.00"}, {3600.5, "360.05"}};
    for (const auto& [duration, text] : cases) EXPECT_EQ(thumbnail_seek(duration), text) << duration;
}

// A verdict is accepted whole or not at all. A refused one comes back as no value, so a damaged
// cache file cannot pass for a half-filled verdict.
TEST(Verdict, ReadsObjectOrArrayAndRefusesAnythingElse) {
    const Verdict full{-90, true, 12345, 1700000000};
    struct Case {
        std::string text;
        std::optional<Verdict> expected;
    };
    // Object keys may come in any order and unknown ones are skipped, but a missing or repeated
    // field refuses the text. The array form is positional and needs exactly four values. Numbers
    // must fit their field: 2147483648 is one too many for the 32-bit rotation and
    // 9223372036854775808 one too many for the signed 64-bit time, while 18446744073709551615 is
    // the largest size that fits.
    const std::vector<Case> cases = {
        {R"({"rotation":-90,"prepared":true,"size":12345,"modified":1700000000})", full},
        {R"({"modified":1700000000,"size":12345,"extra":[1],"prepared":true,"rotation":-90})", full},
        {R"([-90,true,12345,1700000000])", full},
        {R"({"rotation":0,"prepared":false,"size":0,"modified":-5})", Verdict{0, false, 0, -5}},
        {R"({"rotation":0,"prepared":false,"size":18446744073709551615,"modified":0})",
         Verdict{0, false, 18446744073709551615u, 0}},
        {R"({"rotation":-90,"prepared":true,"size":12345})", std::nullopt},
        {R"({"rotation":-90,"rotation":0,"prepared":true,"size":12345,"modified":1})", std::nullopt},
        {R"({"rotation":1.5,"prepared":true,"size":12345,"modified":1})", std::nullopt},
        {R"({"rotation":2147483648,"prepared":true,"size":12345,"modified":1})", std::nullopt},
        {R"({"rotation":0,"prepared":1,"size":12345,"modified":1})", std::nullopt},
        {R"({"rotation":0,"prepared":true,"size":-1,"modified":1})", std::nullopt},
        {R"({"rotation":0,"prepared":true,"size":"1","modified":1})", std::nullopt},
        {R"({"rotation":0,"prepared":true,"size":1,"modified":9223372036854775808})", std::nullopt},
        {R"([-90,true,12345])", std::nullopt},
        {R"([-90,true,12345,1,5])", std::nullopt},
        {R"({"rotation":0,"prepared":true,"size":1,"modified":1} x)", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_verdict(c.text), c.expected) << c.text;
}

// The exact text matters here, with no spaces and a fixed field order; the second check reads a
// written verdict back, with a negative time, to show that writer and reader agree.
TEST(Verdict, WritesCompactInFieldOrder) {
    EXPECT_EQ(verdict_text(Verdict{-90, true, 12345, 1700000000}),
              R"({"rotation":-90,"prepared":true,"size":12345,"modified":1700000000})");
    EXPECT_EQ(parse_verdict(verdict_text(Verdict{7, false, 1, -2})), (Verdict{7, false, 1, -2}));
}

// Output that is not JSON gives no summary at all, whereas valid JSON with nothing useful in it
// gives an empty summary. The difference reaches decide_plan: no summary lets the extension
// decide, an empty video codec forces a re-encode.
TEST(Probe, ReadsCodecsDurationAndRotation) {
    struct Case {
        std::string name;
        std::string json;
        std::optional<ProbeSummary> expected;
    };
    // Codec names are lower-cased, and side data is asked for the rotation before the "rotate"
    // tag. The same number ends differently in the two places: 4294967386 is 2^32 + 90, so as a
    // side data number it is cut to 90, while as tag text it is out of range and counts as 0. The
    // picture size is a product, 16000 x 16000 = 256000000, and audio streams do not take part in
    // it.
    const std::vector<Case> cases = {
        {"plain",
         R"({"streams":[{"codec_type":"video","codec_name":"H264"},{"codec_type":"audio","codec_name":"AAC"}],
             "format":{"duration":"125.300000"}})",
         ProbeSummary{"h264", "aac", 125.3, 0}},
        {"first of each kind wins",
         R"({"streams":[{"codec_type":"audio","codec_name":"mp3"},{"codec_type":"video","codec_name":"mpeg4"},
             {"codec_type":"video","codec_name":"h264"},{"codec_type":"audio","codec_name":"aac"},
             {"codec_type":"subtitle","codec_name":"srt"}]})",
         ProbeSummary{"mpeg4", "mp3", 0, 0}},
        {"side data rotation, floats passed over",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":[{"rotation":45.5},{"x":1},{"rotation":-90}],
             "tags":{"rotate":"180"}}]})",
         ProbeSummary{"h264", "", 0, -90}},
        {"tag when side data has none",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":[],"tags":{"rotate":"+270"}}]})",
         ProbeSummary{"h264", "", 0, 270}},
        {"negative tag",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","tags":{"rotate":"-90"}}]})",
         ProbeSummary{"h264", "", 0, -90}},
        {"bad tags",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","tags":{"rotate":"9x"}}]})",
         ProbeSummary{"h264", "", 0, 0}},
        {"tag out of range",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","tags":{"rotate":"4294967386"}}]})",
         ProbeSummary{"h264", "", 0, 0}},
        {"rotation cut to 32 bits",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","side_data_list":[{"rotation":4294967386}]}]})",
         ProbeSummary{"h264", "", 0, 90}},
        {"unnamed video stream lets the next replace its rotation",
         R"({"streams":[{"codec_type":"video","tags":{"rotate":"90"}},
             {"codec_type":"video","codec_name":"hevc"}]})",
         ProbeSummary{"hevc", "", 0, 0}},
        {"largest picture of any video stream (cover art counts too)",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","width":64,"height":48},
             {"codec_type":"video","codec_name":"mjpeg","width":16000,"height":16000},
             {"codec_type":"audio","codec_name":"aac","width":99999,"height":99999}]})",
         ProbeSummary{"h264", "aac", 0, 0, 256000000}},
        {"picture size unknown or not a count",
         R"({"streams":[{"codec_type":"video","codec_name":"h264","width":0,"height":0},
             {"codec_type":"video","codec_name":"h264","width":-5,"height":100},
             {"codec_type":"video","codec_name":"h264","width":"7680","height":"4320"}]})",
         ProbeSummary{"h264", "", 0, 0, 0}},
        {"duration must be a number text",
         R"({"streams":[],"format":{"duration":125.3}})", ProbeSummary{}},
        {"duration text not a number", R"({"format":{"duration":"N/A"}})", ProbeSummary{}},
        {"empty object (ffprobe on a broken file)", "{\n\n}\n", ProbeSummary{}},
        {"not JSON", "Invalid data found", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_probe_output(c.json), c.expected) << c.name;
}

// The size is read from ffmpeg's error text, and the first complete message wins: 9000 x 5000
// gives 45000000 and the later 100x100 is passed over. A message without both numbers gives 0, the
// same as no message.
TEST(Probe, ReadsTheSizeOfARefusedPicture) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"[h264 @ 0x1] [IMGUTILS @ 0x2] Picture size 16000x16000 exceeds specified max pixel count 35389440, see",
         256000000},
        {"Picture size 9000x5000 exceeds specified max pixel count 1\nPicture size 100x100 exceeds specified max "
         "pixel count 1",
         45000000},
        {"[mjpeg @ 0x1] Picture size 0x0 is invalid", 0},
        {"Picture size 16000x exceeds specified max pixel count", 0},
        {"", 0},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(refused_picture_size(text), size) << text;
}

// The width is height x 16 / 9 cut to a whole number: 1000 gives 1777.7, so 1777.
TEST(FfmpegArguments, DisplayBoxIsSixteenByNine) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {1080, 1920}, {720, 1280}, {360, 640}, {2160, 3840}, {1000, 1777}};
    for (const auto& [h, w] : cases) EXPECT_EQ(display_width(h), w) << h;
    // The height of 720 asks for a 1280:720 box, and the picture is fitted inside it with its own
    // proportions. The format list begins with "image2" for this plain path; that demuxer is the
    // one that expands number patterns in file names.
    EXPECT_EQ(display_picture_arguments("/p/a.jpg", "/c/x-720.jpg", 720),
              (Arguments{"-y", "-loglevel", "error", "-protocol_whitelist", "file", "-format_whitelist",
                         "image2,jpeg_pipe,png_pipe,bmp_pipe,webp_pipe,gif,gif_pipe", "-max_pixels", "100000000", "-i",
                         "file:/p/a.jpg", "-vf",
                         "scale=1280:720:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "2",
                         "/c/x-720.jpg"}));
    // A path holding "%" is never read as a numbered sequence of files.
    EXPECT_EQ(photo_thumbnail_arguments("/p/100%d.jpg", "/t/x.jpg")[6],
              "jpeg_pipe,png_pipe,bmp_pipe,webp_pipe,gif,gif_pipe");
}

}  // namespace
}  // namespace sv
