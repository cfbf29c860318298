#pragma once
// Screen-sized pictures of photos behind "/display/{id}?h=...": made once
// per id and height, then served from the cache folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library_state.h"
#include "library/picture_work.h"

namespace sv {

// "{id}-{h}.jpg" in the cache folder.
std::filesystem::path display_picture_path(const LibraryState& state, const std::string& id, std::uint32_t h);

// Renders `source` fitted into (h * 16 / 9) x h at `picture`, in the
// program or with ffmpeg (photo_pictures.h), ending by `deadline`.
PictureResult render_display_picture(const std::optional<std::filesystem::path>& ffmpeg,
                                     const std::filesystem::path& source, const std::filesystem::path& picture,
                                     std::uint32_t h, std::chrono::steady_clock::time_point deadline);

// The display picture of a photo at height `h`, or nothing (no entry, not a
// photo, the render failed now or before for this version of the photo, it
// did not end within the wait, or too many requests wait for pictures
// already); the caller then sends the item
// itself. Requests for the same picture share one render.
std::optional<std::filesystem::path> display_image(LibraryState& state, const std::string& id, std::uint32_t h);

// display_image for a request that may still wait `wait` for its picture:
// with no time left only a picture made already counts; busy when too many
// requests wait for pictures already (the request may ask again when a
// picture turn is free).
PictureFound find_display_image(LibraryState& state, const std::string& id, std::uint32_t h,
                                std::chrono::milliseconds wait);

// The router's call, with an id it has checked and a height it has clamped.
std::optional<std::filesystem::path> display_image_task(LibraryState state, std::uint32_t h, std::string id);

}  // namespace sv
