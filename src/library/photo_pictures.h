#pragma once
// Photo thumbnails and display pictures: made in the program for the photo
// kinds the picture library reads, else (or when it cannot) with ffmpeg.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "library/ffmpeg_run.h"

namespace sv {

// The box a picture is fitted into and the quality of its JPEG. The
// qualities match ffmpeg's "-q:v 4" of thumbnails and "-q:v 2" of display
// pictures.
struct PhotoFit {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int quality = 0;
};
inline constexpr int thumbnail_quality = 88;
inline constexpr int display_quality = 93;

// At most this many photo pictures are rendered at once, one per processor,
// so a flood of requests queues instead of starving the machine.
std::ptrdiff_t photo_render_limit();

// Renders `source` into `output` (written under a temporary name and renamed
// on success): with the picture library when the kind is one it reads,
// else, or when it fails, with ffmpeg and `ffmpeg_arguments`. A picture the
// library refused for its declared size or stopped at its time limit is
// not handed to ffmpeg. When a render turn comes and `output` has been made
// meanwhile (larger than `usable_above` bytes and current), nothing is
// rendered and the result is true. False when no picture was made, ffmpeg
// is absent for a photo that needs it, or no turn came within `time_limit`;
// `output` is then left as it was.
bool render_photo_picture(const std::optional<std::filesystem::path>& ffmpeg, const std::filesystem::path& source,
                          const std::filesystem::path& output, const PhotoFit& fit,
                          const OutputArguments& ffmpeg_arguments, std::chrono::milliseconds time_limit,
                          std::uintmax_t usable_above);

}  // namespace sv
