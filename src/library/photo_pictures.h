#pragma once
// Photo thumbnails and display pictures: made in the program for the photo
// kinds the picture library reads, else (or when it cannot) with ffmpeg.
// Every render first takes its room (render_room.h): a render turn and the
// memory its decode will take, estimated from the picture's header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "library/ffmpeg_run.h"
#include "library/render_room.h"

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

// A render is not started with less than this left before its deadline.
inline constexpr std::chrono::milliseconds shortest_render{500};

// What came of a render: the picture made (or found made meanwhile), the
// picture failed or was refused (it would fail again until its source
// changes), or the render did not finish for reasons of its own: its
// deadline came first, or ffmpeg is absent for a photo that needs it.
enum class PictureResult { made, failed, not_finished };

// The memory an ffmpeg run on `source` may take: for a bitmap, from the
// size and depth in its header; for anything else, the most a picture
// within ffmpeg's pixel limit may take. Nothing when the bitmap declares
// more pixels than ffmpeg is allowed to decode.
std::optional<std::uint64_t> ffmpeg_picture_cost(const std::filesystem::path& source);

// Renders `source` into `output` (written under a temporary name and renamed
// on success): with the picture library when the kind is one it reads,
// else, or when it fails, with ffmpeg and `ffmpeg_arguments`. A picture the
// library refused for its declared size or stopped at its time limit is
// not handed to ffmpeg. The whole render, its wait for room included, ends
// by `deadline`. When room comes and `output` has been made meanwhile
// (larger than `usable_above` bytes and current), nothing is rendered and
// the picture counts as made. Unless it is made, `output` is left as it was.
PictureResult render_photo_picture(const std::optional<std::filesystem::path>& ffmpeg,
                                   const std::filesystem::path& source, const std::filesystem::path& output,
                                   const PhotoFit& fit, const OutputArguments& ffmpeg_arguments,
                                   std::chrono::steady_clock::time_point deadline, std::uintmax_t usable_above);

}  // namespace sv
