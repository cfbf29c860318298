#pragma once
// Photo pictures made in the program with libvips: a JPEG is decoded at
// 1/2, 1/4 or 1/8 of its size when the target allows, the photo's own
// orientation (EXIF) is applied, so a portrait phone photo comes out
// upright, and a photo that carries a colour profile is converted from it
// to sRGB.
//
// A file's header may declare a picture far larger than the file: before
// anything is decoded, the declared size is checked against a limit that
// every real photo stays under. Pictures that decode line by line (baseline
// JPEG, PNG without interlacing) may be larger than those whose decoder
// holds the whole picture in memory (progressive or multi-scan JPEG,
// interlaced PNG, GIF, WebP).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace sv {

// Declared pixels (width x height) beyond which a picture is refused: about
// 20000 x 20000 for pictures decoded line by line, and for those decoded
// whole, which take 3 to 8 bytes a pixel while they decode, 100 megapixels.
inline constexpr std::uint64_t streamed_picture_pixel_limit = 400'000'000;
inline constexpr std::uint64_t whole_picture_pixel_limit = 100'000'000;

// A render still working after this long is stopped.
inline constexpr std::chrono::seconds photo_render_time_limit{15};

// Sets the picture library up: called once at program start; later calls do
// nothing. Each render then uses a single thread (the HTTP workers are the
// parallelism) and nothing is cached between renders.
void start_picture_library();

// Whether photos of this file's kind (by its extension: ".jpg", ".jpeg",
// ".png", ".gif", ".webp") are made here rather than with ffmpeg.
bool picture_library_kind(const std::filesystem::path& source);

enum class PhotoRender {
    written,
    // Not a JPEG, PNG, GIF or WebP picture that decodes, or the output
    // could not be written: another decoder may try.
    failed,
    // The header declares more pixels than its kind is allowed: nothing
    // was decoded, and no other decoder should try the picture either.
    too_large,
    // Stopped at the time limit.
    too_slow,
    // Not started (its turn said no), or stopped at the deadline before its
    // own time limit: nothing is known against the picture.
    not_finished,
};

// How a render waits for its share of the machine. `begin` is called once
// the header is read, with the memory the decode will take, and says
// whether the render may go on; whatever it takes is held until the render
// returns. The render is also stopped at `deadline`, when that comes before
// its own time limit.
struct PhotoRenderTurn {
    std::function<bool(std::uint64_t cost)> begin;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Renders `source` fitted into `width` x `height` keeping its aspect ratio
// (scaled up or down, as ffmpeg's force_original_aspect_ratio=decrease does)
// and writes it to `output` as an sRGB JPEG of `quality` (1..100) without
// metadata. Only the first frame of an animation is used. Transparency is
// dropped as ffmpeg drops it, showing each pixel's own colour, except that
// fully transparent pixels come out black. Unless it is `written`, `output`
// may hold a partial file. The time limit is checked between strips of the
// output as they are computed (a photo turned by its orientation is decoded
// whole before the first strip), and counts from when `turn` lets the
// render begin.
PhotoRender render_photo(const std::filesystem::path& source, const std::filesystem::path& output, int width,
                         int height, int quality,
                         std::chrono::milliseconds time_limit = photo_render_time_limit,
                         const PhotoRenderTurn& turn = {});

}  // namespace sv
