#pragma once
// The argument lists of every ffprobe and ffmpeg run (the program itself not
// included). Each value is one argument; nothing goes through a shell.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv {

using Arguments = std::vector<std::string>;

Arguments probe_arguments(const std::filesystem::path& source);
Arguments remux_arguments(const std::filesystem::path& source, const std::filesystem::path& output);

// Fit into 1920 x 1080 keeping the aspect ratio, then cut each side down to
// an even number of pixels, as yuv420p needs.
std::string transcode_filter();

// ffmpeg applies the source's display matrix itself (it turns the picture
// upright and writes the copy without a rotation), so the filter holds no
// rotation of its own.
Arguments transcode_arguments(const std::filesystem::path& source, const std::filesystem::path& output);

Arguments video_thumbnail_arguments(const std::string& seek, const std::filesystem::path& input,
                                    const std::filesystem::path& output);
Arguments photo_thumbnail_arguments(const std::filesystem::path& source, const std::filesystem::path& output);

// Width of the box a display picture of height `h` is fitted into: 16:9,
// rounded down.
std::uint32_t display_width(std::uint32_t h);
Arguments display_picture_arguments(const std::filesystem::path& source, const std::filesystem::path& output,
                                    std::uint32_t h);

}  // namespace sv
