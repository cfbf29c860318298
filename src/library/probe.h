#pragma once
// What ffprobe tells about a video: its codecs, duration and rotation.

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

    bool operator==(const ProbeSummary&) const = default;
};

// Reads ffprobe's JSON ("-show_streams -show_format"). Nothing when the text
// is not JSON.
std::optional<ProbeSummary> parse_probe_output(std::string_view text);

// Runs ffprobe on `source`. Nothing when ffprobe is absent, cannot start or
// prints no JSON; its exit status is not examined.
std::optional<ProbeSummary> probe_media(const LibraryState& state, const std::filesystem::path& source);

}  // namespace sv
