/*
 * Builds the argument lists for probing, remuxing, transcoding and making pictures. Each list is
 * joined from general options, the input limits, then the input with whatever follows it; the
 * ffmpeg lists end with the output path. That order matters, because ffmpeg applies options to the
 * next file named: limits placed after "-i" would no longer govern the input.
 */
#include "library/ffmpeg_arguments.h"

#include "library/photo_render.h"
#include "util/number_format.h"

namespace sv {

namespace {

// The options that go before "-i" of a library file: local file only, the
// given demuxers only, at most `pixels` per picture.
Arguments input_options(const char* formats, std::uint64_t pixels) {
    return {"-protocol_whitelist", "file", "-format_whitelist", formats, "-max_pixels", format_uint(pixels)};
}

Arguments joined(std::initializer_list<Arguments> parts) {
    Arguments all;
    for (const Arguments& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Any "%" counts, pattern or not: "50%.jpg" loses image2 just as "img%03d.jpg" does.
const char* photo_formats_for(const std::filesystem::path& source) {
    return source.string().find('%') == std::string::npos ? photo_formats
                                                                     : photo_formats_without_sequences;
}

}  // namespace

// If the absolute path cannot be worked out, the path is used as given; the error_code overload
// reports that failure without throwing.
std::string input_url(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : absolute).string();
}

Arguments probe_arguments(const std::filesystem::path& source) {
    return joined({{"-v", "error"},
                   input_options(video_formats, video_pixel_limit),
                   {"-print_format", "json", "-show_streams", "-show_format", input_url(source)}});
}

// The "?" makes the audio stream optional, so a silent video still remuxes, while a file without
// video fails. "-c copy" keeps the encoded streams as they are, and "+faststart" moves the index
// to the front so that playback can start before the whole file has arrived.
Arguments remux_arguments(const std::filesystem::path& source, const std::filesystem::path& output) {
    return joined({{"-y", "-loglevel", "error"},
                   input_options(video_formats, video_pixel_limit),
                   {"-i", input_url(source), "-map", "0:v:0", "-map", "0:a:0?", "-c", "copy", "-movflags",
                    "+faststart", output.string()}});
}

std::string transcode_filter() {
    // A 1000 x 333 source becomes 1920 x 639 in the first step and 1920 x 638 in the second.
    // Smaller sources are enlarged to the box too.
    return "scale=1920:1080:force_original_aspect_ratio=decrease,             scale=trunc(iw/2)*2:trunc(ih/2)*2";
}

Arguments transcode_arguments(const std::filesystem::path& source, const std::filesystem::path& output) {
    return joined({{"-y", "-loglevel", "error"},
                   input_options(video_formats, video_pixel_limit),
                   {"-i", input_url(source), "-vf", transcode_filter(), "-fps_mode", "passthrough", "-c:v",
                    "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                    "192k", "-movflags", "+faststart", output.string()}});
}

// "-ss" stands before "-i" so that ffmpeg seeks in the input instead of decoding everything up to
// that point; "-threads" stands there to apply to the decoder.
Arguments video_thumbnail_arguments(const std::string& seek, const std::filesystem::path& input,
                                    const std::filesystem::path& output) {
    return joined({{"-y", "-loglevel", "error", "-ss", seek},
                   input_options(video_formats, video_pixel_limit),
                   {"-threads", "1", "-i", input_url(input), "-vf",
                    "scale=480:270:force_original_aspect_ratio=decrease", "-frames:v", "1", "-q:v", "3",
                    output.string()}});
}

// ffmpeg decodes a photo whole, however large its header says it is: a few
// bytes of bitmap can ask for gigabytes. It refuses a picture beyond the
// limit the program's own renders keep for pictures decoded whole.
Arguments photo_thumbnail_arguments(const std::filesystem::path& source, const std::filesystem::path& output) {
    return joined({{"-y", "-loglevel", "error"},
                   input_options(photo_formats_for(source), whole_picture_pixel_limit),
                   {"-i", input_url(source), "-vf", "scale=480:360:force_original_aspect_ratio=decrease",
                    "-frames:v", "1", "-q:v", "4", output.string()}});
}

std::uint32_t display_width(std::uint32_t h) {
    // Widened to 64 bits so that h * 16 cannot wrap. 1080 gives 1920; 500 gives 888, from 8000 /
    // 9.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) * 16 / 9);
}

Arguments display_picture_arguments(const std::filesystem::path& source, const std::filesystem::path& output,
                                    std::uint32_t h) {
    const std::string scale =
        "scale=" + format_uint(display_width(h)) + ":" + format_uint(h) + ":force_original_aspect_ratio=decrease";
    // Lower "-q:v" means finer: 2 here against 4 for the photo thumbnail.
    return joined({{"-y", "-loglevel", "error"},
                   input_options(photo_formats_for(source), whole_picture_pixel_limit),
                   {"-i", input_url(source), "-vf", scale, "-frames:v", "1", "-q:v", "2", output.string()}});
}

}  // namespace sv
