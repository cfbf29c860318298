/*
 * Finds or makes photo pictures of a given height in the cache folder. A request looks up the
 * item's prep entry, takes the cached picture if it is usable for that source, and otherwise
 * passes a render to make_requested_picture, which supplies the deadline.
 */
#include "library/display_pictures.h"

#include "library/ffmpeg_arguments.h"
#include "library/ffmpeg_run.h"
#include "library/photo_pictures.h"
#include "library/picture_work.h"
#include "library/prep_files.h"
#include "library/preparation.h"
#include "util/number_format.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

// Given to both the render and the cache check; with two different values, a picture accepted when
// made could be refused at the next lookup.
constexpr std::uintmax_t display_min_size = 1024;

}  // namespace

fs::path display_picture_path(const LibraryState& state, const std::string& id, std::uint32_t h) {
    return state.cache_dir / (id + "-" + format_uint(h) + ".jpg");
}

PictureResult render_display_picture(const std::optional<fs::path>& ffmpeg, const fs::path& source,
                                     const fs::path& picture, std::uint32_t h,
                                     std::chrono::steady_clock::time_point deadline) {
    // The arguments come from a callback because the file to write is named only when ffmpeg is
    // run.
    return render_photo_picture(
        ffmpeg, source, picture, PhotoFit{display_width(h), h, display_quality},
        [&](const fs::path& out) { return display_picture_arguments(source, out, h); }, deadline,
        display_min_size);
}

PictureFound find_display_image(LibraryState& state, const std::string& id, std::uint32_t h,
                                std::chrono::milliseconds wait) {
    const std::optional<PrepEntry> entry = copy_prep_entry(state, id);
    if (!entry || !entry->mime.starts_with("image/")) return {};

    const fs::path picture = display_picture_path(state, id, h);
    if (cached_output_usable(picture, display_min_size, entry->source)) return {picture};
    return make_requested_picture(state, picture, entry->source, wait, [&](auto deadline) {
        return render_display_picture(state.ffmpeg, entry->source, picture, h, deadline);
    });
}

std::optional<fs::path> display_image(LibraryState& state, const std::string& id, std::uint32_t h) {
    return find_display_image(state, id, h, picture_request_wait(state)).path;
}

// Takes state and id by value, so the call keeps its own copies while it runs.
std::optional<fs::path> display_image_task(LibraryState state, std::uint32_t h, std::string id) {
    return display_image(state, id, h);
}

}  // namespace sv
