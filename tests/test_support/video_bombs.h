#pragma once
// Video files that would make the tools work far beyond what their bytes
// hold: a picture size no real video has, or frames hours apart. Each is
// made in moments with ffmpeg (on PATH) from a few tiny frames.

#include <cstdint>
#include <filesystem>
#include <string>

namespace sv::test {

// An H.264 MP4 of one 16x16 frame whose sequence header declares
// `width` x `height` (multiples of 16): a decoder allocates the whole
// declared picture. False when ffmpeg failed.
bool write_declared_h264_mp4(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

// An MJPEG AVI of `frames` progressive JPEG frames of about 550 bytes, each
// declaring `width` x `height`.
bool write_declared_mjpeg_avi(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height,
                              int frames);

// A Matroska file of `frames` small raw frames lying `gap_seconds` apart.
bool write_gapped_rawvideo_mkv(const std::filesystem::path& path, int frames, int gap_seconds);

// A real film of 12 s, 1920 x 1080 MPEG-4 part 2 in AVI: it always needs a
// transcode, and one that takes several seconds.
bool write_film_needing_transcode(const std::filesystem::path& path);

// Rewrites the picture size in the first baseline-profile sequence header
// of an Annex B H.264 stream; false when there is none it can read.
bool patch_h264_picture_size(std::string& stream, std::uint32_t width, std::uint32_t height);

}  // namespace sv::test
