/*
 * Finds the thumbnail of an entry in steps of rising cost: the file the entry records, then a
 * usable file at the expected path, then a new render within the wait given. Only entries with an
 * image type get past the first step.
 */
#include "library/thumbnails.h"

#include "library/photo_pictures.h"
#include "library/picture_work.h"
#include "library/prep_files.h"
#include "library/preparation.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t thumbnail_min_size = 512;

}  // namespace

PictureFound find_thumbnail(LibraryState& state, const std::string& id, std::chrono::milliseconds wait) {
    const std::optional<PrepEntry> entry = copy_prep_entry(state, id);
    if (!entry) return {};

    if (entry->thumbnail() && output_current(*entry->thumbnail(), entry->source)) {
        return {fs::path(*entry->thumbnail())};
    }

    if (!entry->mime.starts_with("image/")) return {};
    const fs::path thumb = thumbnail_path(state, id);
    PictureFound found{thumb};
    if (!cached_output_usable(thumb, thumbnail_min_size, entry->source)) {
        found = make_requested_picture(state, thumb, entry->source, wait, [&](auto deadline) {
            return photo_thumbnail(state, entry->source, thumb, deadline);
        });
    }
    // Reached for a reused file as well as for a new render, so both are reported to the registry.
    if (found.path) update_prep_entry(*state.registry, id, thumb);
    return found;
}

std::optional<fs::path> thumbnail_for(LibraryState& state, const std::string& id) {
    return find_thumbnail(state, id, picture_request_wait(state)).path;
}

// State and id are taken by value, so the call works on its own copies.
std::optional<fs::path> thumbnail_task(LibraryState state, std::string id) {
    return thumbnail_for(state, id);
}

}  // namespace sv
