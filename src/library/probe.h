#pragma once
// What ffprobe tells about a video: its codecs, duration and rotation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/library_state.h"

namespace sv {

struct ProbeSummary {
    std::string video_codec;  // lower case; empty when no video stream names one
    std::string audio_codec;  // lower case; empty without an audio stream
    double duration = 0;      // seconds; 0 when unknown
    std::int32_t rotation = 0;  // degrees as reported, not reduced
    // The largest picture (width x height) of any video stream; 0 when
    // none states its size.
    std::uint64_t largest_picture = 0;

    bool operator==(const ProbeSummary&) const = default;
};

// Reads ffprobe's JSON ("-show_streams -show_format"). Nothing when the text
// is not JSON.
std::optional<ProbeSummary> parse_probe_output(std::string_view text);

// The largest picture size named in ffmpeg's messages refusing a picture
// beyond its pixel limit ("Picture size WxH exceeds specified max pixel
// count"); 0 when there is none.
std::uint64_t refused_picture_size(std::string_view errors);

// A probe reads the file's headers and a frame or two; one still running
// after this long (a file that never ends, a named pipe) is killed.
inline constexpr std::chrono::seconds probe_time_limit{30};

// ffprobe's report of a real file (streams and format) takes a few
// kilobytes; tags of any length are the file's to choose, so a report
// beyond this is taken as no report.
inline constexpr std::size_t probe_output_limit = 4 * 1024 * 1024;

// Runs ffprobe on `source`. Nothing when ffprobe is absent, cannot start,
// runs out of time or prints no JSON (unless it refused a picture beyond
// the pixel limit: then a summary that names its size); its exit status is
// not examined.
std::optional<ProbeSummary> probe_media(const LibraryState& state, const std::filesystem::path& source);

}  // namespace sv
