#pragma once
// Photo pictures made in the program with libvips: a JPEG is decoded at
// 1/2, 1/4 or 1/8 of its size when the target allows, and the photo's own
// orientation (EXIF) is applied, so a portrait phone photo comes out
// upright.

#include <filesystem>

namespace sv {

// Sets the picture library up: called once at program start; later calls do
// nothing. Each render then uses a single thread (the HTTP workers are the
// parallelism) and nothing is cached between renders.
void start_picture_library();

// Whether photos of this file's kind (by its extension: ".jpg", ".jpeg",
// ".png", ".gif", ".webp") are made here rather than with ffmpeg.
bool picture_library_kind(const std::filesystem::path& source);

// Renders `source` fitted into `width` x `height` keeping its aspect ratio
// (scaled up or down, as ffmpeg's force_original_aspect_ratio=decrease does)
// and writes it to `output` as an sRGB JPEG of `quality` (1..100) without
// metadata. Only the first frame of an animation is used. Transparency is
// dropped as ffmpeg drops it, showing each pixel's own colour, except that
// fully transparent pixels come out black. False when the source is not a
// JPEG, PNG, GIF or WebP picture that decodes, or the output cannot be
// written; `output` may then hold a partial file.
bool render_photo(const std::filesystem::path& source, const std::filesystem::path& output, int width, int height,
                  int quality);

}  // namespace sv
