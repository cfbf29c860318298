#pragma once
// Media preparation: makes each indexed item ready for the television. A
// video is probed, streamed as it is or copied into MP4 (by stream copy or
// by re-encoding), and gets a thumbnail; a photo gets a thumbnail. Results
// are cached in `cache_dir` and `thumbnails_dir` and recorded in the shared
// state; the media files themselves are never changed.
//
// Every tool run has a time limit and reads the library file only as the
// local file it is (ffmpeg_arguments.h). A source that is no longer a
// regular file is not handed to the tools, a video whose picture is beyond
// the pixel limit is not decoded, and a failed preparation or thumbnail is
// remembered beside the verdict until the source changes (prep_failure.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library_state.h"
#include "library/photo_pictures.h"

namespace sv {

// "{id}.mp4" in the cache folder.
std::filesystem::path prepared_copy_path(const LibraryState& state, const std::string& id);
// "{id}.jpg" in the thumbnails folder.
std::filesystem::path thumbnail_path(const LibraryState& state, const std::string& id);
// "{id}.verdict.json" in the cache folder.
std::filesystem::path verdict_path(const LibraryState& state, const std::string& id);

// "{id}.failed.json" in the cache folder: the preparation of this source
// failed (prep_failure.h).
std::filesystem::path failure_path(const LibraryState& state, const std::string& id);
// "{id}.thumbnail-failed.json" in the cache folder: its thumbnail failed.
std::filesystem::path thumbnail_failure_path(const LibraryState& state, const std::string& id);

// Time limits of the tool runs of a video. A thumbnail seeks and decodes a
// frame or two. A stream copy or a re-encode goes through the whole file:
// a few minutes plus twice its duration, so even a machine that only
// re-encodes in real time finishes a real film; a duration beyond two days
// counts as two days, and an unknown one gets an hour.
inline constexpr std::chrono::seconds video_thumbnail_time_limit{60};
inline constexpr std::chrono::minutes whole_file_time_base{5};
inline constexpr std::chrono::hours longest_duration_counted{48};
inline constexpr std::chrono::hours unknown_duration_time_limit{1};
std::chrono::milliseconds whole_file_time_limit(double duration_seconds);

// A copy of the registry entry of `id`, taken under the read lock.
std::optional<PrepEntry> copy_prep_entry(const LibraryState& state, const std::string& id);

// Runs one job, video or photo. Every outcome is recorded in the shared
// state; an id without a registry entry changes nothing.
void prepare_video(LibraryState& state, const std::string& id);

// Re-encodes `source` to H.264/AAC MP4 at `output`; true when it was written.
// The picture comes out upright: ffmpeg applies the source's display
// rotation itself, so `rotation` only documents what the probe found. The
// probed duration (0 when unknown) sets the run's time limit.
bool transcode_video(const LibraryState& state, const std::filesystem::path& source,
                     const std::filesystem::path& output, std::int32_t rotation, double duration_seconds);

// Makes the thumbnail of a photo, fitted into 480 x 360, in the program or
// with ffmpeg (render_photo_picture in photo_pictures.h, with the
// thumbnail's box, quality and ffmpeg command), ending by `deadline`. Made
// also when someone else made it while this call waited for its render turn.
PictureResult photo_thumbnail(const LibraryState& state, const std::filesystem::path& source,
                              const std::filesystem::path& output, std::chrono::steady_clock::time_point deadline);

// Records the end of a video job in the registry, the index and the
// progress counters, one lock after the other.
void record_prepared(LibraryState& state, const std::string& id, const std::optional<std::filesystem::path>& prepared,
                     const std::optional<std::filesystem::path>& thumbnail, std::int32_t rotation, bool failed);

// Sets the thumbnail of one registry entry; an unknown id changes nothing.
void update_prep_entry(Guarded<PrepRegistry>& registry, const std::string& id,
                       const std::filesystem::path& thumbnail);

}  // namespace sv
