#include "library/photo_pictures.h"

#include <algorithm>
#include <semaphore>
#include <thread>

#include "library/photo_render.h"
#include "library/prep_files.h"
#include "platform/environment.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

constexpr std::ptrdiff_t most_render_turns = 256;

std::counting_semaphore<most_render_turns>& render_turns() {
    static std::counting_semaphore<most_render_turns> turns(photo_render_limit());
    return turns;
}

}  // namespace

std::ptrdiff_t photo_render_limit() {
    static const std::ptrdiff_t limit = [] {
        const std::optional<unsigned> processors = logical_processor_count();
        const unsigned n = processors ? *processors : std::thread::hardware_concurrency();
        return std::clamp<std::ptrdiff_t>(n, 2, most_render_turns);
    }();
    return limit;
}

bool render_photo_picture(const std::optional<fs::path>& ffmpeg, const fs::path& source, const fs::path& output,
                          const PhotoFit& fit, const OutputArguments& ffmpeg_arguments,
                          std::chrono::milliseconds time_limit, std::uintmax_t usable_above) {
    const bool in_program = picture_library_kind(source);
    if (!in_program && !ffmpeg) return false;
    auto& turns = render_turns();
    if (!turns.try_acquire_for(time_limit)) return false;
    // Whoever had the turn before may have made this very picture.
    bool ok = cached_output_usable(output, usable_above, source);
    PhotoRender rendered = PhotoRender::failed;
    if (!ok && in_program) {
        ok = write_through_temporary(output, [&](const fs::path& temp) {
            rendered = render_photo(source, temp, static_cast<int>(fit.width), static_cast<int>(fit.height),
                                    fit.quality);
            return rendered == PhotoRender::written;
        });
    }
    // A picture too large or too slow here would be decoded whole by ffmpeg,
    // without scaling on load: it is not handed on.
    if (!ok && ffmpeg && rendered == PhotoRender::failed) {
        ok = run_ffmpeg_to(*ffmpeg, ffmpeg_arguments, output, time_limit);
    }
    turns.release();
    return ok;
}

}  // namespace sv
