#pragma once
// Building the shared state at start-up.

#include <filesystem>
#include <optional>

#include "server/app_state.h"

namespace sv {

// Preparation workers for a processor count: half the processors, at least 1
// and at most 4; 2 when the count is unknown.
unsigned preparation_worker_count(std::optional<unsigned> logical_processors);

// Chooses the LAN address, creates "cache" and "thumbnails" in the data
// folder, finds ffmpeg and ffprobe, starts the preparation workers on an
// empty queue and loads the user's settings.
AppState build_media_server(const std::filesystem::path& data_folder);

}  // namespace sv
