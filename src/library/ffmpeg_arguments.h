#pragma once
// The argument lists of every ffprobe and ffmpeg run (the program itself not
// included). Each value is one argument; nothing goes through a shell.
//
// A library file is read only as the local file it is: the input is named
// "file:" and its absolute path, so no name is taken for a network address
// or another protocol; only the file protocol is allowed, and only demuxers
// that read the one file (a playlist, a concat list or an image sequence
// would open other files or connections). Every run that decodes a library
// file refuses pictures beyond a pixel limit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv {

using Arguments = std::vector<std::string>;

// The largest video picture decoded: DCI 8K (8192 x 4320) as a pixel count,
// so a portrait 8K video fits as well. Real video stays under it; a file
// declaring more is refused before any decode.
inline constexpr std::uint64_t video_pixel_limit = 8192ull * 4320ull;

// The demuxers a video file may be read with: the containers of the video
// extensions, and the raw streams a file under one of them may hold.
inline constexpr const char* video_formats = "mov,matroska,avi,asf,mpeg,mpegts,mpegvideo,h264,hevc,m4v";
// The demuxers a photo may be read with: each reads one picture file. The
// image-sequence reader (image2, which ffmpeg picks by the extension when a
// large JPEG's start does not settle its type) expands "%" patterns in a
// path into other files, so it is left out for a path holding "%".
inline constexpr const char* photo_formats = "image2,jpeg_pipe,png_pipe,bmp_pipe,webp_pipe,gif,gif_pipe";
inline constexpr const char* photo_formats_without_sequences = "jpeg_pipe,png_pipe,bmp_pipe,webp_pipe,gif,gif_pipe";

// "file:" and the absolute path.
std::string input_url(const std::filesystem::path& path);

Arguments probe_arguments(const std::filesystem::path& source);
Arguments remux_arguments(const std::filesystem::path& source, const std::filesystem::path& output);

// Fit into 1920 x 1080 keeping the aspect ratio, then cut each side down to
// an even number of pixels, as yuv420p needs.
std::string transcode_filter();

// ffmpeg applies the source's display matrix itself (it turns the picture
// upright and writes the copy without a rotation), so the filter holds no
// rotation of its own. The frames keep the source's timing: a gap between
// two frames stays a gap instead of being filled with copies of the frame.
Arguments transcode_arguments(const std::filesystem::path& source, const std::filesystem::path& output);

// The thumbnail's decode runs on one thread: it decodes a frame or two, and
// every decoding thread holds frames of its own.
Arguments video_thumbnail_arguments(const std::string& seek, const std::filesystem::path& input,
                                    const std::filesystem::path& output);
Arguments photo_thumbnail_arguments(const std::filesystem::path& source, const std::filesystem::path& output);

// Width of the box a display picture of height `h` is fitted into: 16:9,
// rounded down.
std::uint32_t display_width(std::uint32_t h);
Arguments display_picture_arguments(const std::filesystem::path& source, const std::filesystem::path& output,
                                    std::uint32_t h);

}  // namespace sv
