// Preparation with the real ffmpeg on tiny generated files, and with fake
// tools that log their arguments.

#include "library/preparation.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "library/ffmpeg_arguments.h"
#include "library/media_fixtures.h"
#include "library/prep_files.h"
#include "library/probe.h"
#include "library/preparation_worker.h"
#include "library/verdict.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace sv {
namespace {

using namespace sv::test;

// The cache and thumbnail files are named after the item's id, so the expected folder listings
// below are spelled as this id plus a suffix.
const std::string vid = "AAAAAAAAAAAAAAAAAAAAAA";

// ffprobe prints one codec name per line, and each newline becomes a space. A copy with both
// streams therefore reads "h264 aac ", with a space at the end that the expected texts must
// include.
std::string codecs_of(const fs::path& file) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    const ChildResult r = run_child(real_ffprobe,
                                    {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                     file.string()},
                                    options);
    std::string out = r.output;
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// atof gives 0 for text that is not a number, so a file ffprobe cannot read fails a lower bound on
// the duration instead of passing it.
double duration_of(const fs::path& file) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    const ChildResult r = run_child(
        real_ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, options);
    return std::atof(r.output.c_str());
}

// Prepares `source` as the one item of a fresh state; returns what stdout showed.
struct Prepared {
    // The state outlives the job so that a test can look at its records and folders, or run a
    // second job on them.
    LibraryState state;
    std::string console;
};

// Calls prepare_video directly, so no scan generation is checked on the way. The queue count
// starts at 1 to let a test see the job bring it down to 0.
Prepared prepare_one(const fs::path& root, const fs::path& source, const std::string& mime) {
    Prepared p{make_state(root), {}};
    add_item(p.state, vid, source, mime);
    p.state.progress->write([](ScanProgress& progress) { progress.queued = 1; });
    // GoogleTest allows one stdout capture at a time, so each capture must be fetched before the
    // next one begins.
    testing::internal::CaptureStdout();
    prepare_video(p.state, vid);
    p.console = testing::internal::GetCapturedStdout();
    return p;
}

// Runs the whole path from probe to verdict for each plan. The direct files print nothing and get
// no copy, among them "clip.MP4" with its upper-case extension and the video without sound.
TEST(Preparation, RealFilesGetThePlanTheirCodecsNeed) {
    struct Case {
        std::string file;
        std::string mime;
        std::string console;  // the line printed, or empty
        bool prepared;
        std::string codecs;  // of the prepared copy
    };
    const std::vector<Case> cases = {
        {"clip.MP4", "video/mp4", "", false, ""},
        {"clip.mov", "video/quicktime", "[media] remux clip.mov\n", true, "h264 aac "},
        {"clip.avi", "video/x-msvideo", "[media] transcode clip.avi\n", true, "h264 aac "},
        {"clip.mkv", "video/x-matroska", "", false, ""},
        {"silent.mp4", "video/mp4", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir root;
        Prepared p = prepare_one(root.path(), fixture(c.file), c.mime);
        EXPECT_EQ(p.console, c.console);

        const MediaItem item = item_of(p.state, vid);
        const PrepEntry entry = entry_of(p.state, vid);
        EXPECT_EQ(item.state, Readiness::ready);
        EXPECT_EQ(item.prepared, c.prepared);
        EXPECT_EQ(item.rotation, 0);
        // The type changes to "video/mp4" only when a copy was made, since the copy is then what
        // the entry offers. The item and the registry entry must change together.
        EXPECT_EQ(item.mime, c.prepared ? "video/mp4" : c.mime);
        EXPECT_EQ(entry.mime, item.mime);
        EXPECT_EQ(entry.prepared().has_value(), c.prepared);
        if (c.prepared) {
            EXPECT_EQ(*entry.prepared(), prepared_copy_path(p.state, vid));
            EXPECT_EQ(codecs_of(*entry.prepared()), c.codecs);
        }
        ASSERT_TRUE(entry.thumbnail().has_value());
        EXPECT_EQ(*entry.thumbnail(), thumbnail_path(p.state, vid));
        // A cached thumbnail of 512 bytes counts as too small to reuse, so a real one has to be
        // larger or it would be made again on each start.
        EXPECT_GT(fs::file_size(*entry.thumbnail()), 512u);

        // The verdict carries the size and time of the source, not of the copy; a later job
        // compares them with the file to see whether the verdict still applies.
        const FileStamp stamp = file_stamp(fixture(c.file));
        EXPECT_EQ(read_verdict(verdict_path(p.state, vid)), (Verdict{0, c.prepared, stamp.size, stamp.modified}));

        // Only the final names are left: no temporary file of any run.
        std::vector<std::string> cached = {vid + ".verdict.json"};
        // The expected list is in name order, and ".mp4" sorts before ".verdict.json", so the copy
        // goes in front.
        if (c.prepared) cached.insert(cached.begin(), vid + ".mp4");
        EXPECT_EQ(folder_names(p.state.cache_dir), cached);
        EXPECT_EQ(folder_names(p.state.thumbnails_dir), std::vector<std::string>{vid + ".jpg"});

        // The job moved one item from queued to prepared. As the queue is then empty, the text of
        // the current step is cleared too.
        const ScanProgress progress = p.state.progress->snapshot();
        EXPECT_EQ(progress.prepared, 1u);
        EXPECT_EQ(progress.queued, 0u);
        EXPECT_EQ(progress.current, "");
    }
}

// Follows the rotation through a re-encode: the picture must be turned exactly once, neither left
// lying nor turned twice.
TEST(Preparation, RotatedVideoComesOutUpright) {
    TempDir root;
    Prepared p = prepare_one(root.path(), fixture("rotated.mp4"), "video/mp4");
    EXPECT_EQ(p.console, "[media] transcode rotated.mp4\n");
    const MediaItem item = item_of(p.state, vid);
    EXPECT_EQ(item.state, Readiness::ready);
    EXPECT_TRUE(item.prepared);
    // The record keeps the rotation found in the source, even though the copy itself no longer
    // needs turning.
    EXPECT_EQ(item.rotation, 90);

    // The source as a player shows it: portrait, the blue square at the
    // bottom left. The copy and the thumbnail must look the same.
    const Frame source = decode_frame(fixture("rotated.mp4"));
    // These checks are on the fixture and the decoder. If the source did not decode upright, the
    // comparison with the outputs below would prove nothing, so the test stops here.
    ASSERT_EQ(source.width, 48);
    ASSERT_EQ(source.height, 64);
    // The arguments are the colour channel (0 red, 2 blue) and then left, top, right and bottom as
    // fractions of the picture. This asks for blue in the bottom left fifth.
    ASSERT_GT(source.mean(2, 0, 0.8, 0.2, 1), 150);

    for (const fs::path& file : {prepared_copy_path(p.state, vid), thumbnail_path(p.state, vid)}) {
        SCOPED_TRACE(file.filename().string());
        const Frame frame = decode_frame(file);
        ASSERT_GT(frame.width, 0);
        // Compares proportions by cross-multiplying, as the copy and the thumbnail differ in size.
        // One pixel of width is worth 64, so the tolerance allows for rounding: a picture 270 high
        // should be 202.5 wide, and 202 or 203 is only 32 off.
        EXPECT_NEAR(frame.width * 64, frame.height * 48, 64);  // portrait, as shown
        EXPECT_GT(frame.mean(2, 0.02, 0.8, 0.2, 0.98), 150);  // blue at the bottom left
        // White would also be high in blue, so red has to be low in the same corner.
        EXPECT_LT(frame.mean(0, 0.02, 0.8, 0.2, 0.98), 100);
        EXPECT_GT(frame.mean(0, 0.8, 0.02, 0.98, 0.2), 150);  // red at the top right
        EXPECT_GT(frame.mean(0, 0.02, 0.02, 0.2, 0.2), 150);  // red at the top left
    }
}

// With no copy made, the item keeps the source's own type. The job still leaves files behind, but
// they record failures and not a verdict.
TEST(Preparation, CorruptFileEndsUnverifiedWithoutVerdict) {
    TempDir root;
    Prepared p = prepare_one(root.path(), fixture("corrupt.mp4"), "video/mp4");
    const MediaItem item = item_of(p.state, vid);
    const PrepEntry entry = entry_of(p.state, vid);
    EXPECT_EQ(item.state, Readiness::unverified);
    EXPECT_FALSE(item.prepared);
    EXPECT_EQ(item.mime, "video/mp4");
    EXPECT_FALSE(entry.prepared().has_value());
    // No verdict; the failures are remembered beside it.
    EXPECT_EQ(folder_names(p.state.cache_dir),
              (std::vector<std::string>{vid + ".failed.json", vid + ".thumbnail-failed.json"}));
    // A failed job counts as done, otherwise the progress would never reach the end of a scan with
    // a broken file in it.
    EXPECT_EQ(p.state.progress->snapshot().prepared, 1u);
}

// Three further jobs run over the outputs of a real first one. The log is never emptied, so the
// run counts add up: 0, then 1, then 4.
TEST(Preparation, CachedVerdictRunsNoTool) {
    TempDir root;
    Prepared p = prepare_one(root.path(), fixture("clip.mov"), "video/quicktime");
    ASSERT_EQ(item_of(p.state, vid).state, Readiness::ready);

    // Next scan: fresh records, tools that only log (and write 5000 bytes).
    const fs::path log = root.path() / "log";
    // "$last" is the final argument, the output name. The 5000 bytes are above both reuse limits,
    // and the size later tells a file written by this tool from one made by the real ffmpeg.
    write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log, "head -c 5000 /dev/zero > \"$last\"");
    write_fake_tool(root.path() / "ffprobe", "ffprobe", log, "exit 1");
    // A new state on the same root finds the cache and thumbnail folders of the first job but none
    // of its records.
    LibraryState next = make_state(root.path());
    next.ffmpeg = root.path() / "ffmpeg";
    next.ffprobe = root.path() / "ffprobe";
    add_item(next, vid, fixture("clip.mov"), "video/quicktime");
    prepare_video(next, vid);

    EXPECT_EQ(logged_runs(log).size(), 0u);
    const MediaItem item = item_of(next, vid);
    EXPECT_EQ(item.state, Readiness::ready);
    EXPECT_TRUE(item.prepared);
    EXPECT_EQ(item.mime, "video/mp4");
    EXPECT_EQ(entry_of(next, vid).prepared(), prepared_copy_path(next, vid));
    EXPECT_EQ(entry_of(next, vid).thumbnail(), thumbnail_path(next, vid));

    // Without a verdict the copy and thumbnail on disk are still reused; only
    // the probe runs.
    fs::remove(verdict_path(next, vid));
    prepare_video(next, vid);
    auto runs = logged_runs(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "ffprobe");
    // The real copy is larger than what the fake tool writes, so it has not been replaced.
    EXPECT_GT(fs::file_size(prepared_copy_path(next, vid)), 5000u);

    // A verdict of another version of the file (its time differs) is passed
    // over, and so are the outputs made beside it.
    Verdict verdict = *read_verdict(verdict_path(next, vid));
    verdict.modified += 1;
    ASSERT_TRUE(write_verdict(verdict_path(next, vid), verdict));
    testing::internal::CaptureStdout();
    prepare_video(next, vid);
    testing::internal::GetCapturedStdout();
    runs = logged_runs(log);
    // Three runs are added to the one before: probe, remux and thumbnail. The fake probe fails, so
    // the ".mov" extension decides on a remux, which shows as "copy" among the arguments.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1][0], "ffprobe");
    EXPECT_EQ(std::count(runs[2].begin(), runs[2].end(), "copy"), 1);
    EXPECT_EQ(runs[3][4], "-ss");
    // Exactly 5000 bytes means both outputs were replaced, although the files on disk were large
    // enough to be reused.
    EXPECT_EQ(fs::file_size(prepared_copy_path(next, vid)), 5000u);
    EXPECT_EQ(fs::file_size(thumbnail_path(next, vid)), 5000u);
}

TEST(Preparation, SourceChangedAfterPreparationIsPreparedAgain) {
    // Different content (2 s instead of 1 s) under the same name: written
    // later, copied in with an older last-write time (cp -p, rsync -t), or
    // another file with an older time moved over it (mv). Each also after a
    // job that ended before it could write its verdict, when only the files
    // on disk tell what was made.
    enum class How { written_later, copied_keeping_time, moved_over };
    struct Case {
        How how;
        bool verdict_kept;
    };
    // Without a verdict the job has only the outputs on disk to compare with the source, which is
    // the harder case for the two ways that leave an old time on the file.
    for (const Case c : {Case{How::written_later, true}, Case{How::copied_keeping_time, true},
                         Case{How::moved_over, true}, Case{How::copied_keeping_time, false},
                         Case{How::moved_over, false}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + (c.verdict_kept ? " with verdict" : " no verdict"));
        TempDir root;
        const fs::path source = root.path() / "home.mov";
        fs::copy_file(fixture("clip.mov"), source);
        // Sets the first source back in time, so the outputs made from it are clearly newer and
        // start out as current.
        touch_by(source, -100);
        Prepared p = prepare_one(root.path(), source, "video/quicktime");
        ASSERT_TRUE(item_of(p.state, vid).prepared);
        const std::string old_thumbnail = *read_file(thumbnail_path(p.state, vid));
        if (!c.verdict_kept) fs::remove(verdict_path(p.state, vid));

        // This time lies before the outputs were made. A comparison of last-write times alone
        // would take the old copy as current, so the job must notice the change in another way.
        const auto older = fs::last_write_time(source) - std::chrono::hours(24 * 400);
        if (c.how == How::moved_over) {
            const fs::path incoming = root.path() / "incoming.avi";
            fs::copy_file(fixture("other.avi"), incoming);
            fs::last_write_time(incoming, older);
            // The rename puts a different file under the old name, and it keeps the last-write
            // time set just before.
            fs::rename(incoming, source);
        } else {
            fs::copy_file(fixture("other.avi"), source, fs::copy_options::overwrite_existing);
            if (c.how == How::copied_keeping_time) fs::last_write_time(source, older);
        }
        add_item(p.state, vid, source, "video/quicktime");
        testing::internal::CaptureStdout();
        prepare_video(p.state, vid);
        // The name still ends in ".mov", which would be remuxed if the old codecs held. Printing a
        // transcode shows that the new content was probed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[media] transcode home.mov\n");

        const FileStamp stamp = file_stamp(source);
        EXPECT_EQ(read_verdict(verdict_path(p.state, vid)), (Verdict{0, true, stamp.size, stamp.modified}));
        EXPECT_TRUE(output_current(prepared_copy_path(p.state, vid), source));
        EXPECT_TRUE(output_current(thumbnail_path(p.state, vid), source));
        // Both are real thumbnails of real videos, so only a comparison of the bytes shows that
        // the picture was made anew.
        EXPECT_FALSE(*read_file(thumbnail_path(p.state, vid)) == old_thumbnail);
        EXPECT_EQ(codecs_of(prepared_copy_path(p.state, vid)), "h264 aac ");
        // The old content lasts 1 second and the new one 2, so a copy left from the first job
        // would fall below this bound.
        EXPECT_GT(duration_of(prepared_copy_path(p.state, vid)), 1.5);
    }
}

// Fake tools: the probe answer is chosen per test, ffmpeg writes `size`
// bytes to its output unless the run is one it is told to fail.
struct FakeTools {
    // The order of the members matters: they are initialised from top to bottom, and both the log
    // path and the state are built from this folder.
    TempDir root;
    fs::path log = root.path() / "log";
    LibraryState state = make_state(root.path());

    // The probe answer goes through a file that the fake ffprobe prints, so the quotes in the JSON
    // never meet the shell. The tools are put into the state last, replacing those from
    // make_state.
    FakeTools(const std::string& probe_json, const std::string& ffmpeg_body = "head -c 5000 /dev/zero > \"$last\"") {
        std::ofstream(root.path() / "probe.json") << probe_json;
        write_fake_tool(root.path() / "ffprobe", "ffprobe", log, "cat '" + (root.path() / "probe.json").string() + "'");
        write_fake_tool(root.path() / "ffmpeg", "ffmpeg", log, ffmpeg_body);
        state.ffmpeg = root.path() / "ffmpeg";
        state.ffprobe = root.path() / "ffprobe";
    }
};

// The duration of 125.3 seconds makes the thumbnail seek to 12.53.
const std::string h264_aac_125 =
    R"({"streams":[{"codec_type":"video","codec_name":"h264"},{"codec_type":"audio","codec_name":"aac"}],
        "format":{"duration":"125.3"}})";

// What goes before "-i" in every run on a library video: the file protocol
// only, the video demuxers only, a pixel limit.
const std::vector<std::string> video_input = {"-protocol_whitelist", "file", "-format_whitelist",
                                              "mov,matroska,avi,asf,mpeg,mpegts,mpegvideo,h264,hevc,m4v",
                                              "-max_pixels", "35389440"};

// Lets an expected command line be written as literal pieces around video_input, in the order the
// tool gets them.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Gives an empty string when "-i" is missing or is the last argument, so a malformed run fails the
// comparison instead of reading past the end.
std::string input_of(const std::vector<std::string>& run) {
    const auto it = std::find(run.begin(), run.end(), "-i");
    return it == run.end() || it + 1 == run.end() ? std::string() : *(it + 1);
}

// The run's arguments without its last one (a temporary output name), and
// checks that name: beside `final_output`, same extension, gone afterwards.
std::vector<std::string> without_output(const std::vector<std::string>& run, const fs::path& final_output) {
    // Needs a run whose last argument is the output. Writing beside the final name keeps the later
    // rename inside one folder, and the equal extension lets ffmpeg choose the same container for
    // the temporary file.
    const fs::path temp = run.back();
    EXPECT_EQ(temp.parent_path(), final_output.parent_path());
    EXPECT_EQ(temp.extension(), final_output.extension());
    EXPECT_NE(temp, final_output);
    EXPECT_FALSE(fs::exists(temp));
    return {run.begin(), run.end() - 1};
}

TEST(PreparationArguments, DirectVideoIsProbedAndGetsAThumbnailAtATenth) {
    FakeTools fake(h264_aac_125);
    // The name holds a space and a semicolon, which a shell would split. Each tool must receive it
    // as one argument.
    const fs::path source = fake.root.path() / "My Clip; rm -rf.mp4";
    write_bytes(source, 10);
    add_item(fake.state, vid, source, "video/mp4");
    prepare_video(fake.state, vid);

    const auto runs = logged_runs(fake.log);
    ASSERT_EQ(runs.size(), 2u);
    // The "file:" prefix makes ffprobe take the rest as a path, so a name with a colon or a
    // leading dash is not read as a protocol or an option.
    EXPECT_EQ(runs[0], joined({{"ffprobe", "-v", "error"},
                                video_input,
                                {"-print_format", "json", "-show_streams", "-show_format", "file:" + source.string()}}));
    const fs::path thumb = thumbnail_path(fake.state, vid);
    // "-ss" stands before "-i", which makes ffmpeg seek in the input instead of decoding
    // everything up to that point.
    EXPECT_EQ(without_output(runs[1], thumb),
              joined({{"ffmpeg", "-y", "-loglevel", "error", "-ss", "12.53"},
                      video_input,
                      {"-threads", "1", "-i", "file:" + source.string(), "-vf",
                       "scale=480:270:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "3"}}));
    // The temporary file is gone, as without_output checked, and its 5000 bytes are now under the
    // final name.
    EXPECT_EQ(fs::file_size(thumb), 5000u);
    EXPECT_EQ(item_of(fake.state, vid).state, Readiness::ready);
}

TEST(PreparationArguments, RemuxThenThumbnailOfTheCopy) {
    FakeTools fake(h264_aac_125);
    const fs::path source = fake.root.path() / "clip.MOV";
    write_bytes(source, 10);
    add_item(fake.state, vid, source, "video/quicktime");
    testing::internal::CaptureStdout();
    prepare_video(fake.state, vid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[media] remux clip.MOV\n");

    const auto runs = logged_runs(fake.log);
    ASSERT_EQ(runs.size(), 3u);
    const fs::path copy = prepared_copy_path(fake.state, vid);
    // Only the first video and the first audio stream are taken. The question mark makes the audio
    // optional; without it ffmpeg would fail on a silent video.
    EXPECT_EQ(without_output(runs[1], copy),
              joined({{"ffmpeg", "-y", "-loglevel", "error"},
                      video_input,
                      {"-i", "file:" + source.string(), "-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "-movflags",
                       "+faststart"}}));
    EXPECT_EQ(input_of(runs[2]), "file:" + copy.string());  // the thumbnail's input
    EXPECT_EQ(fs::file_size(copy), 5000u);
}

TEST(PreparationArguments, FailedRemuxFallsBackToTranscode) {
    // Stream copies fail; re-encoding works.
    FakeTools fake(h264_aac_125,
                   "case \" $* \" in *\" copy \"*) head -c 100 /dev/zero > \"$last\"; exit 1;; esac\n"
                   "head -c 5000 /dev/zero > \"$last\"");
    const fs::path source = fake.root.path() / "clip.mov";
    write_bytes(source, 10);
    write_bytes(prepared_copy_path(fake.state, vid), 4096);  // too small to reuse
    add_item(fake.state, vid, source, "video/quicktime");
    testing::internal::CaptureStdout();
    prepare_video(fake.state, vid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[media] remux clip.mov\n[media] transcode clip.mov\n");

    const auto runs = logged_runs(fake.log);
    // Probe, failed remux, transcode, then the thumbnail.
    ASSERT_EQ(runs.size(), 4u);
    const fs::path copy = prepared_copy_path(fake.state, vid);
    // The second scale rounds both sides down to even numbers, which yuv420p in libx264 requires:
    // a width of 853 becomes 852. The run of spaces between the filters is part of the argument,
    // so the text must match to the character.
    EXPECT_EQ(without_output(runs[2], copy),
              joined({{"ffmpeg", "-y", "-loglevel", "error"},
                      video_input,
                      {"-i", "file:" + source.string(), "-vf",
                       "scale=1920:1080:force_original_aspect_ratio=decrease,             "
                       "scale=trunc(iw/2)*2:trunc(ih/2)*2",
                       "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt",
                       "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}}));
    // Neither the 4096 bytes from before nor the 100 of the failed remux: this is the output of
    // the transcode.
    EXPECT_EQ(fs::file_size(copy), 5000u);
    EXPECT_TRUE(item_of(fake.state, vid).prepared);
}

TEST(PreparationArguments, FailedTranscodeLeavesTheSourceAndNoVerdict) {
    // The fake fails only runs that name libx264, so the thumbnail run after the failed transcode
    // still works.
    FakeTools fake(R"({"streams":[{"codec_type":"video","codec_name":"mpeg4"}],"format":{"duration":"2.5"}})",
                   "case \" $* \" in *\" libx264 \"*) exit 1;; esac\nhead -c 5000 /dev/zero > \"$last\"");
    const fs::path source = fake.root.path() / "old.avi";
    write_bytes(source, 10);
    add_item(fake.state, vid, source, "video/x-msvideo");
    testing::internal::CaptureStdout();
    prepare_video(fake.state, vid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[media] transcode old.avi\n");

    const auto runs = logged_runs(fake.log);
    ASSERT_EQ(runs.size(), 3u);
    // Index 4 is "-ss" and index 5 its value; 2.5 seconds is below the limit, so the seek is "0".
    EXPECT_EQ(runs[2][5], "0");              // seek of a short clip
    EXPECT_EQ(input_of(runs[2]), "file:" + source.string());  // thumbnail from the source
    const MediaItem item = item_of(fake.state, vid);
    // A thumbnail does not make the video playable: the item stays unverified with its own type,
    // but its picture is kept and can still be shown.
    EXPECT_EQ(item.state, Readiness::unverified);
    EXPECT_FALSE(item.prepared);
    EXPECT_EQ(item.mime, "video/x-msvideo");
    EXPECT_EQ(thumb_url(item), "/thumbnails/" + vid);
    EXPECT_EQ(entry_of(fake.state, vid).thumbnail(), thumbnail_path(fake.state, vid));
    // Only the re-encode is remembered as failed; the thumbnail succeeded and leaves no failure
    // file.
    EXPECT_EQ(folder_names(fake.state.cache_dir), std::vector<std::string>{vid + ".failed.json"});
}

TEST(PreparationArguments, RotatedVideoIsTranscodedAndFfmpegTurnsThePicture) {
    // The thumbnail run fails: the video is still ready, without a thumbnail.
    FakeTools fake(R"({"streams":[{"codec_type":"video","codec_name":"h264",
                        "side_data_list":[{"rotation":-90}]}],"format":{"duration":"30"}})",
                   "case \" $* \" in *\" -ss \"*) exit 1;; esac\nhead -c 5000 /dev/zero > \"$last\"");
    const fs::path source = fake.root.path() / "phone.mp4";
    write_bytes(source, 10);
    add_item(fake.state, vid, source, "video/mp4");
    testing::internal::CaptureStdout();
    prepare_video(fake.state, vid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[media] transcode phone.mp4\n");

    const auto runs = logged_runs(fake.log);
    ASSERT_EQ(runs.size(), 3u);
    const fs::path copy = prepared_copy_path(fake.state, vid);
    std::vector<std::string> expected = {"ffmpeg"};
    const auto args = transcode_arguments(source, copy);
    // The last argument is dropped because the run wrote to a temporary name, not to the path
    // given here.
    expected.insert(expected.end(), args.begin(), args.end() - 1);
    EXPECT_EQ(without_output(runs[1], copy), expected);
    // ffmpeg turns the picture by the source's rotation on its own unless this option forbids it.
    // With it the copy would come out lying on its side.
    EXPECT_EQ(std::count(runs[1].begin(), runs[1].end(), "-noautorotate"), 0);
    EXPECT_EQ(runs[2][5], "3.00");

    const MediaItem item = item_of(fake.state, vid);
    EXPECT_EQ(item.state, Readiness::ready);
    // The record and the verdict keep -90 as it was probed; the reduction to 270 serves only the
    // choice of plan.
    EXPECT_EQ(item.rotation, -90);
    EXPECT_TRUE(item.prepared);
    EXPECT_FALSE(entry_of(fake.state, vid).thumbnail().has_value());
    const FileStamp stamp = file_stamp(source);
    // A missing thumbnail does not hold the verdict back, because the copy itself was made.
    EXPECT_EQ(read_verdict(verdict_path(fake.state, vid)), (Verdict{-90, true, stamp.size, stamp.modified}));
}

// The source's last-write time lies a day after any output. If outputs had to be newer than that,
// each job would make them again until the clock caught up.
TEST(PreparationArguments, SourceWithItsClockAheadIsPreparedOnce) {
    FakeTools fake(h264_aac_125);
    const fs::path source = fake.root.path() / "camera.mov";
    write_bytes(source, 10);
    touch_by(source, 24 * 3600);
    add_item(fake.state, vid, source, "video/quicktime");
    testing::internal::CaptureStdout();
    prepare_video(fake.state, vid);
    prepare_video(fake.state, vid);
    // Without the verdict the third job must judge the outputs from disk, and it still has to find
    // them current.
    fs::remove(verdict_path(fake.state, vid));
    prepare_video(fake.state, vid);
    testing::internal::GetCapturedStdout();
    // Probe, remux, thumbnail; then nothing; then the probe only.
    EXPECT_EQ(logged_runs(fake.log).size(), 4u);
}

TEST(PreparationArguments, WithoutFfprobeTheExtensionDecides) {
    struct Case {
        std::string name;
        std::size_t ffmpeg_runs;
        bool prepared;
    };
    // The ".mp4" is direct and needs only its thumbnail. The ".wmv" is remuxed first, which makes
    // two runs and a copy.
    for (const Case& c : {Case{"a.mp4", 1, false}, Case{"a.wmv", 2, true}}) {
        SCOPED_TRACE(c.name);
        FakeTools fake("{}");
        fake.state.ffprobe.reset();
        const fs::path source = fake.root.path() / c.name;
        write_bytes(source, 10);
        add_item(fake.state, vid, source, "video/x");
        testing::internal::CaptureStdout();
        prepare_video(fake.state, vid);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(logged_runs(fake.log).size(), c.ffmpeg_runs);
        EXPECT_EQ(item_of(fake.state, vid).prepared, c.prepared);
        // A missing ffprobe does not prevent a verdict. The dereference relies on that, as there
        // would be no value otherwise.
        EXPECT_EQ(read_verdict(verdict_path(fake.state, vid))->prepared, c.prepared);
    }
}

TEST(PreparationArguments, WithoutFfmpegNothingRuns) {
    FakeTools fake(h264_aac_125);
    fake.state.ffmpeg.reset();
    // This extension does not play as it is, so a copy is needed; without ffmpeg it cannot be made
    // and the item ends unverified.
    const fs::path source = fake.root.path() / "a.avi";
    write_bytes(source, 10);
    add_item(fake.state, vid, source, "video/x-msvideo");
    prepare_video(fake.state, vid);
    EXPECT_EQ(logged_runs(fake.log).size(), 1u);  // the probe only
    EXPECT_EQ(item_of(fake.state, vid).state, Readiness::unverified);
}

// Tests the reuse limits at their edges: a copy must be larger than 4096 bytes and a thumbnail
// larger than 512, so 4097 is kept and 512 is made again.
TEST(PreparationArguments, SmallCachedFilesAreMadeAgain) {
    FakeTools fake(h264_aac_125);
    const fs::path source = fake.root.path() / "a.mov";
    write_bytes(source, 10);
    // Setting a file's time also updates its status-change time to the present. Waiting for the
    // next clock tick puts the outputs after that time too, so they count as made from this
    // source.
    touch_by(source, -100);
    next_clock_tick();
    write_bytes(prepared_copy_path(fake.state, vid), 4097);
    write_bytes(thumbnail_path(fake.state, vid), 512);
    add_item(fake.state, vid, source, "video/quicktime");
    testing::internal::CaptureStdout();
    prepare_video(fake.state, vid);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto runs = logged_runs(fake.log);
    ASSERT_EQ(runs.size(), 2u);  // probe and thumbnail; the 4097-byte copy is reused
    EXPECT_EQ(runs[1][4], "-ss");
    EXPECT_EQ(fs::file_size(prepared_copy_path(fake.state, vid)), 4097u);
    EXPECT_EQ(fs::file_size(thumbnail_path(fake.state, vid)), 5000u);
}

// Runs the job of `vid` with its console lines dropped.
void quietly_prepare(LibraryState& state) {
    testing::internal::CaptureStdout();
    prepare_video(state, vid);
    testing::internal::GetCapturedStdout();
}

TEST(PreparationFailures, RememberedUntilTheSourceChanges) {
    // A re-encode that fails, and a thumbnail that fails beside a direct
    // video: the next job runs no tool, until the file changes.
    struct Case {
        std::string name;
        std::string probe;
        std::string ffmpeg_body;
        Readiness state;
        std::size_t first_runs;
    };
    // The first job of the ".avi" runs the probe, the failing transcode and a thumbnail. That of
    // the ".mp4" runs the probe and a failing thumbnail, which leaves the video ready because it
    // plays directly.
    const std::vector<Case> cases = {
        {"old.avi", R"({"streams":[{"codec_type":"video","codec_name":"mpeg4"}],"format":{"duration":"2.5"}})",
         "case \" $* \" in *\" libx264 \"*) exit 1;; esac\nhead -c 5000 /dev/zero > \"$last\"", Readiness::unverified,
         3},
        {"clip.mp4", h264_aac_125, "exit 1", Readiness::ready, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fake(c.probe, c.ffmpeg_body);
        const fs::path source = fake.root.path() / c.name;
        write_bytes(source, 10);
        // As with the outputs, a failure record has to be later than the last change of the
        // source, or it would not count for it.
        touch_by(source, -100);
        next_clock_tick();
        add_item(fake.state, vid, source, "video/x");
        quietly_prepare(fake.state);
        EXPECT_EQ(logged_runs(fake.log).size(), c.first_runs);
        EXPECT_EQ(item_of(fake.state, vid).state, c.state);

        // The next start: fresh records, nothing runs, the same outcome.
        add_item(fake.state, vid, source, "video/x");
        quietly_prepare(fake.state);
        // The log still holds the first job's runs, so an unchanged count means that not even the
        // probe ran again.
        EXPECT_EQ(logged_runs(fake.log).size(), c.first_runs);
        EXPECT_EQ(item_of(fake.state, vid).state, c.state);

        // A changed file is tried again.
        next_clock_tick();
        // Both the size and the time differ now, so the remembered failure no longer belongs to
        // this file.
        write_bytes(source, 20);
        add_item(fake.state, vid, source, "video/x");
        quietly_prepare(fake.state);
        // The changed file goes through the same runs as the first time, which doubles the count.
        EXPECT_EQ(logged_runs(fake.log).size(), 2 * c.first_runs);
    }
}

TEST(PreparationFailures, PictureBeyondEightKIsNeverDecoded) {
    // 8192 x 4320 (or the same count of pixels in any shape) is the largest
    // picture decoded.
    struct Case {
        int width;
        int height;
        bool decoded;
    };
    // 8192 x 4320 is 35389440 pixels, the number passed as "-max_pixels". One more row, 8192 x
    // 4321, is 35397632 and is refused. 4320 x 8192 is the same count turned on its side and is
    // accepted, so neither side has a limit of its own.
    for (const Case c : {Case{16000, 16000, false}, Case{8192, 4321, false}, Case{4320, 8192, true},
                         Case{7680, 4320, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FakeTools fake(R"({"streams":[{"codec_type":"video","codec_name":"h264","width":)" + std::to_string(c.width) +
                       R"(,"height":)" + std::to_string(c.height) + R"(}],"format":{"duration":"10"}})");
        const fs::path source = fake.root.path() / "huge.mp4";
        write_bytes(source, 10);
        touch_by(source, -100);
        next_clock_tick();
        add_item(fake.state, vid, source, "video/mp4");
        prepare_video(fake.state, vid);
        const auto runs = logged_runs(fake.log);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0][0], "ffprobe");
        // The refusal rests on the size in the probe answer, before ffmpeg is started. An accepted
        // picture is a direct video, so its only other run is the thumbnail.
        EXPECT_EQ(runs.size(), c.decoded ? 2u : 1u);  // the thumbnail, when decoded
        EXPECT_EQ(item_of(fake.state, vid).state, c.decoded ? Readiness::ready : Readiness::unverified);
        if (c.decoded) continue;
        EXPECT_FALSE(entry_of(fake.state, vid).thumbnail().has_value());
        EXPECT_EQ(folder_names(fake.state.cache_dir), std::vector<std::string>{vid + ".failed.json"});
        add_item(fake.state, vid, source, "video/mp4");
        prepare_video(fake.state, vid);
        // The second job stops at the remembered failure, so the one run in the log is still the
        // first job's probe.
        EXPECT_EQ(logged_runs(fake.log).size(), 1u);
        EXPECT_EQ(item_of(fake.state, vid).state, Readiness::unverified);
    }
}

TEST(PreparationFailures, ProbeThatNeverEndsIsStopped) {
    FakeTools fake(h264_aac_125);
    // "exec" replaces the shell with sleep, so stopping the child stops the sleep itself and not
    // just a shell around it.
    write_fake_tool(fake.root.path() / "ffprobe", "ffprobe", fake.log, "exec sleep 600");
    const fs::path source = fake.root.path() / "live.mp4";
    write_bytes(source, 10);
    add_item(fake.state, vid, source, "video/mp4");
    const auto start = std::chrono::steady_clock::now();
    prepare_video(fake.state, vid);
    // The margin covers the start and stop of processes on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, probe_time_limit + std::chrono::seconds(20));
    // A failed probe leaves the extension to decide: ".mp4" plays as it is.
    EXPECT_EQ(item_of(fake.state, vid).state, Readiness::ready);
}

TEST(PreparationFailures, SourceThatIsNoLongerAFileIsNotOpened) {
    FakeTools fake(h264_aac_125);
    const fs::path source = fake.root.path() / "clip.mp4";
    // Opening a named pipe for reading waits until a writer appears, so a tool started on it would
    // hang.
    ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
    const fs::path folder = fake.root.path() / "folder.mp4";
    fs::create_directory(folder);
    for (const fs::path& path : {source, folder}) {
        add_item(fake.state, vid, path, "video/mp4");
        prepare_video(fake.state, vid);
        EXPECT_EQ(item_of(fake.state, vid).state, Readiness::unverified);
    }
    // The kind of file is checked before the probe, so no tool starts on either path although both
    // names end in ".mp4".
    EXPECT_EQ(logged_runs(fake.log).size(), 0u);
}

TEST(Photos, ThumbnailMadeOnceAndFailureMarksUnverified) {
    FakeTools fake("{}");
    const fs::path photo = fake.root.path() / "p.jpg";
    write_bytes(photo, 10);
    add_item(fake.state, vid, photo, "image/jpeg");
    // A queue of 2 shows both effects in turn: the first job must leave the step text alone, and
    // the second empties the queue and clears it.
    fake.state.progress->write([](ScanProgress& p) {
        p.queued = 2;
        p.current = "Preparing videos\xE2\x80\xA6";
    });
    prepare_video(fake.state, vid);
    auto runs = logged_runs(fake.log);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path thumb = thumbnail_path(fake.state, vid);
    // Photos are not probed, so this is the only run. They have their own format list, a larger
    // pixel limit and a 480:360 box where a video gets 480:270.
    EXPECT_EQ(without_output(runs[0], thumb),
              (std::vector<std::string>{"ffmpeg", "-y", "-loglevel", "error", "-protocol_whitelist", "file",
                                        "-format_whitelist", "image2,jpeg_pipe,png_pipe,bmp_pipe,webp_pipe,gif,gif_pipe",
                                        "-max_pixels", "100000000", "-i", "file:" + photo.string(), "-vf",
                                        "scale=480:360:force_original_aspect_ratio=decrease", "-frames:v", "1",
                                        "-q:v", "4"}));
    EXPECT_EQ(item_of(fake.state, vid).state, Readiness::ready);
    EXPECT_EQ(entry_of(fake.state, vid).thumbnail(), thumb);
    ScanProgress progress = fake.state.progress->snapshot();
    EXPECT_EQ(progress.queued, 1u);
    EXPECT_EQ(progress.prepared, 1u);
    EXPECT_EQ(progress.current, "Preparing videos\xE2\x80\xA6");  // photos leave the current step alone

    // Again: the thumbnail is there, no tool runs.
    prepare_video(fake.state, vid);
    // The second job reuses the thumbnail but still counts as a job, which takes the queue from 1
    // to 0.
    EXPECT_EQ(logged_runs(fake.log).size(), 1u);
    progress = fake.state.progress->snapshot();
    EXPECT_EQ(progress.queued, 0u);
    EXPECT_EQ(progress.current, "");

    // A broken photo: ffmpeg fails.
    write_fake_tool(fake.root.path() / "ffmpeg", "ffmpeg", fake.log, "exit 1");
    const std::string other = "BBBBBBBBBBBBBBBBBBBBBB";
    // The same photo under another id has another thumbnail path, so the picture made above cannot
    // be reused and the failing tool has to run.
    add_item(fake.state, other, photo, "image/jpeg");
    prepare_video(fake.state, other);
    EXPECT_EQ(item_of(fake.state, other).state, Readiness::unverified);
    EXPECT_FALSE(entry_of(fake.state, other).thumbnail().has_value());
    // The queue was already empty before this job; the count must stay at 0 and not go below it.
    EXPECT_EQ(fake.state.progress->snapshot().queued, 0u);
}

// A job carries the scan generation it was queued under. When a newer scan has begun, or the id is
// not in the records, the job must end before it touches a tool, a record or the progress.
TEST(PrepJobs, StaleOrUnknownJobsChangeNothing) {
    FakeTools fake("{}");
    const fs::path photo = fake.root.path() / "p.jpg";
    write_bytes(photo, 10);
    add_item(fake.state, vid, photo, "image/jpeg");
    fake.state.scan_generation->replace(2);
    fake.state.progress->write([](ScanProgress& p) { p.queued = 5; });

    // The item exists but the job is of generation 1, while the state is now at 2. The next job
    // has the right generation and an unknown id, so each reason is tested alone.
    run_prep_job(fake.state, PrepJob{vid, 1});
    run_prep_job(fake.state, PrepJob{"CCCCCCCCCCCCCCCCCCCCCC", 2});
    EXPECT_EQ(logged_runs(fake.log).size(), 0u);
    EXPECT_EQ(item_of(fake.state, vid).state, Readiness::preparing);
    EXPECT_EQ(fake.state.progress->snapshot(), (ScanProgress{false, 0, 5, 0, ""}));

    // The same item under the current generation does run: the queue goes from 5 to 4 and the
    // prepared count from 0 to 1.
    run_prep_job(fake.state, PrepJob{vid, 2});
    EXPECT_EQ(item_of(fake.state, vid).state, Readiness::ready);
    EXPECT_EQ(fake.state.progress->snapshot(), (ScanProgress{false, 0, 4, 1, ""}));
}

// Works on records alone; none of the paths needs to exist, as record_prepared only stores what a
// job found.
TEST(PrepJobs, RecordPreparedUpdatesEachPartInTurn) {
    LibraryState state;
    add_item(state, vid, "/m/a.avi", "video/x-msvideo");
    // Cleared so that the thumbnail address below can only come from record_prepared.
    state.index->write([](std::vector<MediaItem>& items) { items[0].has_thumb_url = false; });
    state.progress->write([](ScanProgress& p) {
        p.queued = 0;
        p.current = "a.avi";
    });
    record_prepared(state, vid, fs::path("/c/x.mp4"), fs::path("/t/x.jpg"), -90, false);
    MediaItem item = item_of(state, vid);
    EXPECT_EQ(item.state, Readiness::ready);
    EXPECT_EQ(item.rotation, -90);
    EXPECT_TRUE(item.prepared);
    EXPECT_EQ(item.mime, "video/mp4");
    EXPECT_EQ(thumb_url(item), "/thumbnails/" + vid);
    PrepEntry entry = entry_of(state, vid);
    EXPECT_EQ(entry.prepared(), fs::path("/c/x.mp4"));
    EXPECT_EQ(entry.thumbnail(), fs::path("/t/x.jpg"));
    EXPECT_EQ(entry.mime, "video/mp4");
    // The queue count stays at 0 when it was 0 already, the prepared count rises, and the step
    // text goes because nothing is left in the queue.
    EXPECT_EQ(state.progress->snapshot(), (ScanProgress{false, 0, 0, 1, ""}));

    // A failed job clears the copy and keeps the thumbnail recorded before.
    state.progress->write([](ScanProgress& p) {
        p.queued = 3;
        p.current = "b.avi";
    });
    // The last argument marks the job as failed. The two missing paths are treated differently: a
    // missing copy clears the recorded one, a missing thumbnail leaves it.
    record_prepared(state, vid, std::nullopt, std::nullopt, 0, true);
    item = item_of(state, vid);
    entry = entry_of(state, vid);
    EXPECT_EQ(item.state, Readiness::unverified);
    EXPECT_FALSE(item.prepared);
    EXPECT_FALSE(entry.prepared().has_value());
    EXPECT_EQ(entry.thumbnail(), fs::path("/t/x.jpg"));
    // The queue goes from 3 to 2, so there is work left and the step text stays.
    EXPECT_EQ(state.progress->snapshot(), (ScanProgress{false, 0, 2, 2, "b.avi"}));

    // Unknown ids only count.
    record_prepared(state, "DDDDDDDDDDDDDDDDDDDDDD", std::nullopt, std::nullopt, 0, false);
    // Updating an unknown id must not add an entry, so the registry still holds just the one item.
    // The progress counts the unknown job nevertheless, from 2 down to 1.
    update_prep_entry(*state.registry, "DDDDDDDDDDDDDDDDDDDDDD", "/t/y.jpg");
    EXPECT_EQ(state.registry->snapshot().size(), 1u);
    EXPECT_EQ(state.progress->snapshot().queued, 1u);
}

}  // namespace
}  // namespace sv
