#pragma once
// Media preparation: makes each indexed item ready for the television. A
// video is probed, streamed as it is or copied into MP4 (by stream copy or
// by re-encoding), and gets a thumbnail; a photo gets a thumbnail. Results
// are cached in `cache_dir` and `thumbnails_dir` and recorded in the shared
// state; the media files themselves are never changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library_state.h"

namespace sv {

// "{id}.mp4" in the cache folder.
std::filesystem::path prepared_copy_path(const LibraryState& state, const std::string& id);
// "{id}.jpg" in the thumbnails folder.
std::filesystem::path thumbnail_path(const LibraryState& state, const std::string& id);
// "{id}.verdict.json" in the cache folder.
std::filesystem::path verdict_path(const LibraryState& state, const std::string& id);

// A copy of the registry entry of `id`, taken under the read lock.
std::optional<PrepEntry> copy_prep_entry(const LibraryState& state, const std::string& id);

// Runs one job, video or photo. Every outcome is recorded in the shared
// state; an id without a registry entry changes nothing.
void prepare_video(LibraryState& state, const std::string& id);

// Re-encodes `source` to H.264/AAC MP4 at `output`; true when it was written.
// The picture comes out upright: ffmpeg applies the source's display
// rotation itself, so `rotation` only documents what the probe found.
bool transcode_video(const LibraryState& state, const std::filesystem::path& source,
                     const std::filesystem::path& output, std::int32_t rotation);

// Makes the thumbnail of a photo, fitted into 480 x 360, in the program or
// with ffmpeg (photo_pictures.h); true when it was written, or was made by
// someone else while this call waited for its render turn.
bool photo_thumbnail(const LibraryState& state, const std::filesystem::path& source,
                     const std::filesystem::path& output);

// Records the end of a video job in the registry, the index and the
// progress counters, one lock after the other.
void record_prepared(LibraryState& state, const std::string& id, const std::optional<std::filesystem::path>& prepared,
                     const std::optional<std::filesystem::path>& thumbnail, std::int32_t rotation, bool failed);

// Sets the thumbnail of one registry entry; an unknown id changes nothing.
void update_prep_entry(Guarded<PrepRegistry>& registry, const std::string& id,
                       const std::filesystem::path& thumbnail);

}  // namespace sv
