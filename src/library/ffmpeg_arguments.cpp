#include "library/ffmpeg_arguments.h"

#include "library/photo_render.h"
#include "util/number_format.h"

namespace sv {

Arguments probe_arguments(const std::filesystem::path& source) {
    return {"-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", source.string()};
}

Arguments remux_arguments(const std::filesystem::path& source, const std::filesystem::path& output) {
    return {"-y",   "-loglevel", "error", "-i",        source.string(), "-map",       "0:v:0", "-map",
            "0:a:0?", "-c",      "copy",  "-movflags", "+faststart",    output.string()};
}

std::string transcode_filter() {
    return "scale=1920:1080:force_original_aspect_ratio=decrease,             scale=trunc(iw/2)*2:trunc(ih/2)*2";
}

Arguments transcode_arguments(const std::filesystem::path& source, const std::filesystem::path& output) {
    return {"-y",      "-loglevel", "error",   "-i",   source.string(), "-vf",   transcode_filter(),
            "-c:v",    "libx264",   "-preset", "veryfast", "-crf",      "20",    "-pix_fmt",
            "yuv420p", "-c:a",      "aac",     "-b:a", "192k",          "-movflags", "+faststart",
            output.string()};
}

Arguments video_thumbnail_arguments(const std::string& seek, const std::filesystem::path& input,
                                    const std::filesystem::path& output) {
    return {"-y",  "-loglevel", "error", "-ss", seek, "-i", input.string(), "-vf",
            "scale=480:270:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "3", output.string()};
}

namespace {

// ffmpeg decodes a photo whole, however large its header says it is: a few
// bytes of bitmap can ask for gigabytes. It refuses a picture beyond the
// limit the program's own renders keep for pictures decoded whole.
std::string photo_pixel_limit() {
    return format_uint(whole_picture_pixel_limit);
}

}  // namespace

Arguments photo_thumbnail_arguments(const std::filesystem::path& source, const std::filesystem::path& output) {
    return {"-y", "-loglevel", "error", "-max_pixels", photo_pixel_limit(), "-i", source.string(), "-vf",
            "scale=480:360:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "4", output.string()};
}

std::uint32_t display_width(std::uint32_t h) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) * 16 / 9);
}

Arguments display_picture_arguments(const std::filesystem::path& source, const std::filesystem::path& output,
                                    std::uint32_t h) {
    const std::string scale =
        "scale=" + format_uint(display_width(h)) + ":" + format_uint(h) + ":force_original_aspect_ratio=decrease";
    return {"-y", "-loglevel", "error", "-max_pixels", photo_pixel_limit(), "-i", source.string(), "-vf", scale,
            "-frames:v", "1", "-q:v", "2",
            output.string()};
}

}  // namespace sv
