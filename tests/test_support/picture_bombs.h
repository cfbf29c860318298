#pragma once
// Picture files whose headers declare far more pixels than their bytes
// hold, as a downloaded file may: a decoder that believes the header asks
// for gigabytes. Each is written in a few bytes (the PNG data with zlib).

#include <cstdint>
#include <filesystem>

namespace sv::test {

// A JPEG of three components (4:2:0) declaring `width` x `height`: its
// tables, the first scan and a few bytes of data, 550 bytes in all.
void write_declared_jpeg(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height,
                         bool progressive);

// A GIF with a 1x1 screen whose one frame declares `width` x `height`.
void write_declared_gif(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height);

// An 8-bit run-length BMP declaring `width` x `height` whose data ends at
// once (every pixel left at the first palette colour), about 1 KB; with
// `bits` 24 or 32, an uncompressed one with a single byte of data, which
// ffmpeg refuses only once it has set aside the whole picture.
void write_declared_bmp(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                        std::uint16_t bits = 8);

// A whole 1-bit grey PNG of one colour, optionally interlaced; 30000 x
// 30000 interlaced takes 109 KB.
void write_blank_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     bool interlaced);

}  // namespace sv::test
