#pragma once
// Helpers for the preparation tests: a temporary folder, tiny media files
// made with the real ffmpeg, a state with items filled in directly, fake
// tools that log their arguments, and decoding of a frame to pixels.

#include "test_support/temp_dir.h"
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/library_state.h"

namespace sv::test {

namespace fs = std::filesystem;

inline const fs::path real_ffmpeg = "/usr/bin/ffmpeg";
inline const fs::path real_ffprobe = "/usr/bin/ffprobe";

// The fixtures, made once per test program:
//   clip.MP4     H.264 + AAC          clip.mov   H.264 + AAC
//   clip.avi     MPEG-4 + MP3         clip.mkv   VP9 + Opus
//   silent.mp4   H.264, no audio      rotated.mp4 H.264 + AAC, display rotation 90,
//                                     a blue square in the stored top-left corner of red
//   corrupt.mp4  random bytes         photo.jpg  64x48 test picture
//   other.avi    MPEG-4 + MP3, 2 s    photo.bmp, photo.webp, PHOTO.JPEG  the same picture
//   wide.jpg     1000x333             camera.jpg 1600x1200
//   rotated.jpg  64x48 stored, EXIF Orientation 6 (turn 90 degrees clockwise to show),
//                a blue square in the stored top-left corner of red
//   alpha.png    64x48, left third transparent, middle third half-transparent green,
//                right third opaque red
//   animated.gif 64x48, a red first frame, then blue ones
//   bitmap-named.jpg  photo.bmp under a ".jpg" name
//   not-a-picture.jpg  text
fs::path fixture(const std::string& name);

// Runs ffmpeg; fails the test when it fails.
void run_ffmpeg_for_test(const std::vector<std::string>& arguments);

// A state with cache and thumbnail folders under `root` and the real tools.
LibraryState make_state(const fs::path& root);

// Puts an item in the index (state "preparing") and its registry entry.
void add_item(LibraryState& state, const std::string& id, const fs::path& source, const std::string& mime);

MediaItem item_of(const LibraryState& state, const std::string& id);
PrepEntry entry_of(const LibraryState& state, const std::string& id);

// A shell script at `path` that appends "TOOL arg... --" (one per line) to
// `log` and then runs `body`. "$last" holds the last argument.
void write_fake_tool(const fs::path& path, const std::string& tool, const fs::path& log, const std::string& body);

// The runs logged by fake tools: each starts with the tool's name.
std::vector<std::vector<std::string>> logged_runs(const fs::path& log);

// A file of `size` bytes.
void write_bytes(const fs::path& path, std::size_t size);

// Shifts a file's last-write time by `seconds`.
void touch_by(const fs::path& path, int seconds);

// Lets the file system's clock move on, so that a file written next counts
// as written after a file changed just before (the clock of file times
// moves in ticks of a few milliseconds).
void next_clock_tick();

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    // Mean of one colour channel over a box given in fractions of the frame.
    double mean(int channel, double x0, double y0, double x1, double y1) const;
};

// The first frame as a player shows it (the display rotation applied).
Frame decode_frame(const fs::path& file);

// Every file in a folder, by name.
std::vector<std::string> folder_names(const fs::path& folder);

}  // namespace sv::test
