#pragma once
// The thumbnail file behind "/thumbnails/{id}". Photo thumbnails are made on
// the first request; video thumbnails come only from preparation.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library_state.h"
#include "library/picture_work.h"

namespace sv {

// The thumbnail to send for `id`, or nothing (no entry, a video without a
// thumbnail yet, a photo whose thumbnail failed now or before for this
// version of the photo or could not be made in time, or too many requests
// wait for pictures already). Requests for the same thumbnail,
// and its preparation, share one render.
std::optional<std::filesystem::path> thumbnail_for(LibraryState& state, const std::string& id);

// thumbnail_for for a request that may still wait `wait` for its picture:
// with no time left only a thumbnail made already counts; busy when too
// many requests wait for pictures already (the request may ask again when a
// picture turn is free).
PictureFound find_thumbnail(LibraryState& state, const std::string& id, std::chrono::milliseconds wait);

// The router's call, with an id it has already checked.
std::optional<std::filesystem::path> thumbnail_task(LibraryState state, std::string id);

}  // namespace sv
