#include "library/photo_pictures.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

#include "library/photo_render.h"
#include "library/prep_files.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mebibyte = 1024 * 1024;
// An ffmpeg run with a small picture.
constexpr std::uint64_t ffmpeg_base_cost = 64 * mebibyte;
// The most an ffmpeg run holds per pixel of any picture it may decode:
// 16-bit samples with transparency, and the converted picture beside them.
constexpr std::uint64_t ffmpeg_worst_bytes_per_pixel = 9;

std::uint32_t little_endian(const std::array<unsigned char, 30>& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[at + i];
    return value;
}

}  // namespace

std::optional<std::uint64_t> ffmpeg_picture_cost(const fs::path& source) {
    const std::uint64_t worst = ffmpeg_base_cost + whole_picture_pixel_limit * ffmpeg_worst_bytes_per_pixel;
    std::array<unsigned char, 30> head{};
    std::ifstream in(source, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    if (in.gcount() < static_cast<std::streamsize>(head.size()) || head[0] != 'B' || head[1] != 'M') return worst;

    // A bitmap: after the 14-byte file header, the size of the info header,
    // then width, height (negative for rows top down) and bits per pixel;
    // 16-bit fields in the oldest, 12-byte form.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bits = 0;
    if (little_endian(head, 14, 4) == 12) {
        width = little_endian(head, 18, 2);
        height = little_endian(head, 20, 2);
        bits = little_endian(head, 24, 2);
    } else {
        width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(
            static_cast<std::int32_t>(little_endian(head, 18, 4)))));
        height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(
            static_cast<std::int32_t>(little_endian(head, 22, 4)))));
        bits = little_endian(head, 28, 2);
    }
    const std::uint64_t pixels = width * height;
    if (pixels > whole_picture_pixel_limit) return std::nullopt;
    // ffmpeg decodes a bitmap whole, at up to four bytes a pixel (palette
    // pictures at one), and its scaler takes about one more.
    const std::uint64_t decoded = bits <= 8 ? 1 : std::min<std::uint64_t>((bits + 7) / 8, 4);
    return ffmpeg_base_cost + pixels * (decoded + 1);
}

PictureResult render_photo_picture(const std::optional<fs::path>& ffmpeg, const fs::path& source,
                                   const fs::path& output, const PhotoFit& fit,
                                   const OutputArguments& ffmpeg_arguments, Clock::time_point deadline,
                                   std::uintmax_t usable_above) {
    const bool in_program = picture_library_kind(source);
    if (!in_program && !ffmpeg) return PictureResult::not_finished;
    const Clock::time_point latest_start = deadline - shortest_render;

    // Room for the render, once its cost is known; whoever had it before
    // may have made this very picture.
    RenderRoom room;
    bool made_meanwhile = false;
    const auto begin = [&](std::uint64_t cost) {
        room = take_render_room(cost, latest_start);
        if (!room) return false;
        made_meanwhile = cached_output_usable(output, usable_above, source);
        return !made_meanwhile;
    };

    PhotoRender rendered = PhotoRender::failed;
    if (in_program) {
        const bool written = write_through_temporary(output, [&](const fs::path& temp) {
            rendered = render_photo(source, temp, static_cast<int>(fit.width), static_cast<int>(fit.height),
                                    fit.quality, photo_render_time_limit, PhotoRenderTurn{begin, deadline});
            return rendered == PhotoRender::written;
        });
        if (written || made_meanwhile) return PictureResult::made;
        // A picture too large or too slow here would be decoded whole by
        // ffmpeg, without scaling on load: it is not handed on.
        if (rendered == PhotoRender::too_large || rendered == PhotoRender::too_slow) return PictureResult::failed;
        if (rendered == PhotoRender::not_finished) return PictureResult::not_finished;
        room = RenderRoom();
    }
    if (!ffmpeg) return PictureResult::failed;

    const std::optional<std::uint64_t> cost = ffmpeg_picture_cost(source);
    if (!cost) return PictureResult::failed;
    if (!begin(*cost)) return made_meanwhile ? PictureResult::made : PictureResult::not_finished;
    const Clock::time_point started = Clock::now();
    const Clock::duration left = deadline - started;
    if (left < shortest_render) return PictureResult::not_finished;
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<Clock::duration>(picture_render_time_limit, left));
    if (run_ffmpeg_to(*ffmpeg, ffmpeg_arguments, output, limit)) return PictureResult::made;
    // Stopped at the deadline rather than at its own time limit: nothing is
    // known against the picture.
    const bool stopped_at_deadline = limit < picture_render_time_limit && Clock::now() - started >= limit;
    return stopped_at_deadline ? PictureResult::not_finished : PictureResult::failed;
}

}  // namespace sv
