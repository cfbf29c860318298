/*
 * Builds test media with the real ffmpeg on first request and keeps it in one temporary folder
 * shared by the whole test program. A request goes through fixture() to make_fixture(), which
 * takes a lock and runs the recipe for that name only when its file is not there yet; some recipes
 * first request the fixture they are derived from. The remaining helpers fill a library state
 * directly, bypassing scanning, and write scripts whose logged arguments can be read back as
 * separate runs. Frames are decoded to raw pixels, so tests can check colours by averaging over a
 * region.
 */
#include "library/media_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/child_process.h"

namespace sv::test {

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this function: the
// caller carries on, with the test already marked as failed.
void run_ffmpeg_for_test(const std::vector<std::string>& arguments) {
    // "-y" overwrites an existing output without asking, so a run cannot stop at a question; "-v
    // error" limits the messages to errors.
    std::vector<std::string> args = {"-v", "error", "-y"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.standard_output = ChildOutput::discard;
    const ChildResult r = run_child(real_ffmpeg, args, options);
    // The message names the last argument, which is the output file in the recipes here. The list
    // must not be empty, since back() needs an element.
    ASSERT_TRUE(r.succeeded()) << "ffmpeg failed for " << arguments.back();
}

namespace {

// One second at 10 frames a second, so ten frames of 64x48. The sound lasts one second too, and
// the recipes that join the two pass "-shortest" to end with the shorter stream.
const std::string picture = "testsrc2=s=64x48:d=1:r=10";
const std::string sound = "sine=d=1";

// The folder is a function-local static: it is made at the first call, and later calls return the
// same path. Fixtures can therefore be reused between tests, which must not change them in place.
fs::path fixture_folder() {
    static TempDir folder;
    return folder.path();
}

// Makes one fixture (and the ones it is made from).
void make_fixture(const std::string& name);

// A copy of a JPEG with an EXIF block right after its start marker holding
// only the Orientation tag (big-endian TIFF, one IFD entry of type SHORT).
void write_jpeg_with_orientation(const std::string& from, const std::string& to, std::uint16_t orientation) {
    std::ifstream in(from, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The segment is inserted after the first two bytes, so the input has to begin with the JPEG
    // start marker.
    ASSERT_TRUE(jpeg.starts_with("\xFF\xD8"));
    // Splits a 16-bit number into two bytes, high byte first: 0x0112 becomes 01 12. Both the TIFF
    // part and the JPEG segment length use this order.
    const auto be16 = [](std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; };
    // "MM" selects big-endian, 0x2A is the TIFF mark and 8 is the offset of the first directory,
    // directly after this header. The explicit length 8 is needed because the text holds NUL
    // bytes, at which a plain literal would end.
    std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8);
    tiff += be16(1);                                                             // one entry
    // Tag, type, count and value make a 12-byte entry. The value field is four bytes wide and a
    // SHORT fills the first two, so a zero pair pads it: orientation 6 is stored as 00 06 00 00.
    tiff += be16(0x0112) + be16(3) + std::string("\0\0\0\x01", 4) + be16(orientation) + be16(0);
    tiff += std::string(4, '\0');                                               // no next IFD
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker. Here the TIFF part is 8 + 2
    // + 12 + 4 = 26 bytes, the payload 32 and the length field 34.
    const std::string app1 = "\xFF\xE1" + be16(static_cast<std::uint16_t>(payload.size() + 2)) + payload;
    std::ofstream(to, std::ios::binary) << jpeg.substr(0, 2) << app1 << jpeg.substr(2);
}

std::string at(const std::string& name) {
    return (fixture_folder() / name).string();
}

// Picks the recipe by exact, case-sensitive name. Each recipe must write to at(name), because
// make_fixture() looks there to decide whether the work is done.
void make_fixture_file(const std::string& name) {
    if (name == "clip.MP4") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound, "-c:v", "libx264", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-shortest", at(name)});
    } else if (name == "clip.mov") {
        // The source has to exist before ffmpeg reads it. "-c copy" then changes only the
        // container, so both clips carry the same encoded streams.
        make_fixture("clip.MP4");
        run_ffmpeg_for_test({"-i", at("clip.MP4"), "-c", "copy", at(name)});
    } else if (name == "clip.avi") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound, "-c:v", "mpeg4", "-c:a",
                             "libmp3lame", "-shortest", at(name)});
    } else if (name == "other.avi") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=2:r=10", "-f", "lavfi", "-i", "sine=d=2",
                             "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", at(name)});
    } else if (name == "clip.mkv") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound, "-c:v", "libvpx-vp9",
                             "-deadline", "realtime", "-c:a", "libopus", "-shortest", at(name)});
    } else if (name == "silent.mp4") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", picture, "-c:v", "libx264", "-pix_fmt", "yuv420p", at(name)});
    } else if (name == "upright.mp4") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i",
                             "color=c=red:s=64x48:d=1:r=10,drawbox=x=0:y=0:w=16:h=16:c=blue:t=fill", "-f", "lavfi",
                             "-i", sound, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                             at(name)});
    } else if (name == "rotated.mp4") {
        // The encoded pixels are copied unchanged and the turn is given as stream metadata only,
        // so the blue square stays in the stored top-left corner.
        make_fixture("upright.mp4");
        run_ffmpeg_for_test({"-i", at("upright.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", at(name)});
    } else if (name == "photo.jpg" || name == "photo.bmp" || name == "photo.webp") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", at(name)});
    } else if (name == "PHOTO.JPEG") {
        make_fixture("photo.jpg");
        fs::copy_file(at("photo.jpg"), at(name));
    } else if (name == "bitmap-named.jpg") {
        make_fixture("photo.bmp");
        // A plain copy keeps the bitmap bytes, so the content disagrees with the extension.
        fs::copy_file(at("photo.bmp"), at(name));
    } else if (name == "wide.jpg") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", "testsrc2=s=1000x333", "-frames:v", "1", at(name)});
    } else if (name == "camera.jpg") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", "testsrc2=s=1600x1200", "-frames:v", "1", "-q:v", "2", at(name)});
    } else if (name == "upright.jpg") {
        run_ffmpeg_for_test({"-f", "lavfi", "-i", "color=c=red:s=64x48,drawbox=x=0:y=0:w=16:h=16:c=blue:t=fill",
                             "-frames:v", "1", "-q:v", "2", at(name)});
    } else if (name == "rotated.jpg") {
        make_fixture("upright.jpg");
        write_jpeg_with_orientation(at("upright.jpg"), at(name), 6);
    } else if (name == "alpha.png") {
        // Left third fully transparent (black under it), middle third green
        // at half opacity, right third opaque red.
        run_ffmpeg_for_test({"-f", "lavfi", "-i",
                             "color=c=black:s=64x48,format=rgba,geq=r='if(gte(X,42),255,0)':"
                             "g='if(between(X,21,41),255,0)':b=0:a='if(lt(X,21),0,if(lt(X,42),128,255))'",
                             "-frames:v", "1", at(name)});
    } else if (name == "animated.gif") {
        // A red first frame, then blue ones.
        run_ffmpeg_for_test({"-f", "lavfi", "-i",
                             "color=c=black:s=64x48:r=10:d=0.3,geq=r='if(lt(T,0.1),255,0)':g=0:"
                             "b='if(lt(T,0.1),0,255)'",
                             at(name)});
    } else if (name == "not-a-picture.jpg") {
        std::ofstream(at(name)) << std::string(4000, 'x');
    } else if (name == "corrupt.mp4") {
        // The fixed seed gives the same 20000 bytes in each run, so a failure with this file can
        // be repeated.
        std::mt19937 random(7);
        std::ofstream corrupt(at(name), std::ios::binary);
        for (int i = 0; i < 20000; ++i) corrupt.put(static_cast<char>(random() & 0xff));
    } else {
        // An unknown name fails the test, though fixture() still returns a path, to a file that
        // was not made.
        FAIL() << "no fixture " << name;
    }
}

// Recursive because a recipe may call make_fixture() again on the same thread while the lock is
// held, as "clip.mov" does for "clip.MP4". A plain mutex would deadlock there.
std::recursive_mutex fixtures_mutex;

void make_fixture(const std::string& name) {
    // The lock covers both the check and the making, so a second thread waits for a finished file
    // instead of seeing one half written.
    std::lock_guard lock(fixtures_mutex);
    if (!fs::exists(at(name))) make_fixture_file(name);
}

}  // namespace

fs::path fixture(const std::string& name) {
    make_fixture(name);
    return fixture_folder() / name;
}

LibraryState make_state(const fs::path& root) {
    LibraryState state;
    state.cache_dir = root / "cache";
    state.thumbnails_dir = root / "thumbnails";
    fs::create_directories(state.cache_dir);
    fs::create_directories(state.thumbnails_dir);
    state.ffmpeg = real_ffmpeg;
    state.ffprobe = real_ffprobe;
    return state;
}

// Does not look for an existing id: adding the same one twice leaves two items in the index but a
// single registry entry, the later one.
void add_item(LibraryState& state, const std::string& id, const fs::path& source, const std::string& mime) {
    MediaItem item;
    item.id = id;
    item.name = source.filename().string();
    item.path = source.string();
    // Only the MIME prefix decides: "image/png" gives a photo, and everything else, even an
    // unknown type, a video.
    item.type = mime.starts_with("image/") ? "photo" : "video";
    item.mime = mime;
    item.has_url = true;
    item.has_thumb_url = true;
    item.state = Readiness::preparing;
    state.index->write([&](std::vector<MediaItem>& items) { items.push_back(item); });
    state.registry->write([&](PrepRegistry& registry) { registry[id] = PrepEntry{source, mime, {}, {}}; });
}

// Returns a copy, or a default MediaItem when the id is unknown. A mistyped id therefore shows up
// as unexpected field values, not as an error.
MediaItem item_of(const LibraryState& state, const std::string& id) {
    return state.index->read([&](const LibrarySnapshot& items) {
        for (const MediaItem& item : items) {
            if (item.id == id) return item;
        }
        return MediaItem{};
    });
}

// Like item_of(), gives a default entry for an unknown id, and uses find() so that the lookup adds
// nothing to the registry.
PrepEntry entry_of(const LibraryState& state, const std::string& id) {
    return state.registry->read([&](const PrepRegistry& registry) {
        const auto it = registry.find(id);
        return it == registry.end() ? PrepEntry{} : it->second;
    });
}

void write_fake_tool(const fs::path& path, const std::string& tool, const fs::path& log, const std::string& body) {
    std::ofstream out(path);
    // printf repeats its format for each argument, giving one line each. The tool name and log
    // path stand in single quotes, so neither may contain one. The loop after it does nothing but
    // leave the last argument in "last" for the body.
    out << "#!/bin/sh\n"
        << "printf '%s\\n' '" << tool << "' \"$@\" -- >> '" << log.string() << "'\n"
        << "for last; do :; done\n"
        << body << "\n";
    // Closed before the script can be run: Linux refuses to execute a file that is still open for
    // writing, and buffered text might be missing.
    out.close();
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Splits at "--" lines, so a logged argument that is itself "--" or holds a line break would be
// misread. A missing log gives no runs, which lets tests check that a tool was not started.
std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log);
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            runs.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return runs;
}

void write_bytes(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// A negative number moves the time back. The file must exist, otherwise the file system call
// throws.
void touch_by(const fs::path& path, int seconds) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

void next_clock_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

double Frame::mean(int channel, double x0, double y0, double x1, double y1) const {
    double sum = 0;
    int count = 0;
    // Bounds are cut to whole pixels and the end is exclusive: in a 64-pixel row, 0 to 0.25 covers
    // columns 0 to 15.
    for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y) {
        for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x) {
            sum += rgb[static_cast<std::size_t>((y * width + x) * 3 + channel)];
            ++count;
        }
    }
    // A box without pixels, as in an empty Frame, gives 0 instead of a division by zero.
    return count ? sum / count : 0;
}

Frame decode_frame(const fs::path& file) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    const ChildResult r = run_child(real_ffmpeg,
                                    {"-v", "error", "-i", file.string(), "-frames:v", "1", "-f", "image2pipe",
                                     "-c:v", "ppm", "-"},
                                    options);
    Frame frame;
    // A failed run gives an empty frame, not a test failure, so the caller has to check the size
    // or the colours.
    if (!r.succeeded()) return frame;
    // "P6\n{w} {h}\n255\n" then the pixels.
    std::istringstream header(r.output);
    std::string magic;
    int maxval = 0;
    header >> magic >> frame.width >> frame.height >> maxval;
    // Reading stops right behind the maximum value, and one whitespace byte separates it from the
    // pixels. For "P6\n64 48\n255\n" the position is 12, so the pixels start at byte 13.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    frame.rgb.assign(r.output.begin() + static_cast<std::ptrdiff_t>(start), r.output.end());
    // Three bytes per pixel, so 64x48 needs 9216. Shorter data is dropped as a whole, since mean()
    // indexes without checking bounds.
    if (frame.rgb.size() < static_cast<std::size_t>(frame.width * frame.height * 3)) return Frame{};
    return frame;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare against a written list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace sv::test
