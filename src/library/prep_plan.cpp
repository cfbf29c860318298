/*
 * Chooses how a video is delivered from its codecs, rotation and file extension, and where its
 * thumbnail is taken; nothing here touches the disk.
 */
#include "library/prep_plan.h"

#include <algorithm>
#include <array>

#include "util/number_format.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {

namespace {

constexpr std::array<std::string_view, 4> accepted_video = {"h264", "hevc", "vp9", "av1"};
// The empty entry accepts a probe whose audio codec is empty.
constexpr std::array<std::string_view, 9> accepted_audio = {"",     "aac",  "mp3",  "ac3",   "eac3",
                                                            "flac", "alac", "opus", "vorbis"};
constexpr std::array<std::string_view, 4> direct_extensions = {".mp4", ".m4v", ".mkv", ".ts"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::int32_t reduce_rotation(std::int32_t degrees) {
    // The remainder keeps the sign of the dividend: -90 gives -90, then 270.
    const std::int32_t r = degrees % 360;
    return r < 0 ? r + 360 : r;
}

std::string media_extension(const std::filesystem::path& source) {
    const std::string ext = source.extension().string();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return {};
    return unicode_lower(ext);
}

PrepPlan decide_plan(const std::optional<ProbeSummary>& probe, std::string_view extension) {
    const bool direct_container = listed(direct_extensions, extension);
    // Codecs and rotation are judged before the container: h264 with aac is direct in .mkv,
    // remuxed in .mov, and transcoded in either when rotated by 90. Without a probe the extension
    // alone decides, so transcoding is not chosen here.
    if (probe) {
        const bool accepted = listed(accepted_video, probe->video_codec) && listed(accepted_audio, probe->audio_codec) &&
                              reduce_rotation(probe->rotation) == 0;
        if (!accepted) return PrepPlan::transcode;
    }
    return direct_container ? PrepPlan::direct : PrepPlan::remux;
}

std::string thumbnail_seek(double duration) {
    // 120 s gives "12.00"; exactly 4 s still gives "0".
    if (duration > 4.0) return format_fixed(duration / 10.0, 2);
    return "0";
}

}  // namespace sv
