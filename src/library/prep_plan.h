#pragma once
// The decision how a video reaches the television: as it lies on disk, as a
// stream copy into MP4, or re-encoded to H.264/AAC.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/probe.h"

namespace sv {

enum class PrepPlan { direct, remux, transcode };

// The rotation reduced into 0..359.
std::int32_t reduce_rotation(std::int32_t degrees);

// "." and the lower-cased extension; empty without one or when it is not
// valid UTF-8.
std::string media_extension(const std::filesystem::path& source);

// `probe` is nothing when the probe failed.
PrepPlan decide_plan(const std::optional<ProbeSummary>& probe, std::string_view extension);

// Where the thumbnail frame is taken: a tenth of a duration above 4 s, with
// two decimals, else "0".
std::string thumbnail_seek(double duration);

}  // namespace sv
