#pragma once
// Screen-sized pictures of photos behind "/display/{id}?h=...": made once
// per id and height with ffmpeg, then served from the cache folder.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library_state.h"

namespace sv {

// At most this many display pictures are rendered at once; a request that
// cannot get a turn within the picture time limit gets nothing.
inline constexpr std::ptrdiff_t max_concurrent_display_renders = 2;

// "{id}-{h}.jpg" in the cache folder.
std::filesystem::path display_picture_path(const LibraryState& state, const std::string& id, std::uint32_t h);

// Renders `source` fitted into (h * 16 / 9) x h at `picture`; false when the
// run failed or did not finish within `time_limit`.
bool render_display_picture(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                            const std::filesystem::path& picture, std::uint32_t h,
                            std::chrono::milliseconds time_limit);

// The display picture of a photo at height `h`, or nothing (no entry, not a
// photo, no ffmpeg, or the render failed); the caller then sends the item
// itself.
std::optional<std::filesystem::path> display_image(LibraryState& state, const std::string& id, std::uint32_t h);

// The router's call, with an id it has checked and a height it has clamped.
std::optional<std::filesystem::path> display_image_task(LibraryState state, std::uint32_t h, std::string id);

}  // namespace sv
