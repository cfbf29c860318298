/*
 * Prepares one library item at a time: a photo gets a thumbnail, a video gets a playable copy
 * where it needs one, and a thumbnail. A video job first looks for a verdict or a remembered
 * failure on disk and runs the tools only when neither settles it. Results go to the registry,
 * which holds the file paths, and to the index, which holds the item's state; then the job is
 * counted as finished. Output and record paths derive from the item's id, so a later run finds
 * what an earlier one left.
 */
#include "library/preparation.h"

#include <algorithm>

#include "library/ffmpeg_arguments.h"
#include "library/ffmpeg_run.h"
#include "library/photo_pictures.h"
#include "library/picture_work.h"
#include "library/prep_failure.h"
#include "library/prep_files.h"
#include "library/prep_plan.h"
#include "library/probe.h"
#include "library/verdict.h"
#include "platform/files.h"
#include "util/log.h"
#include "util/utf8.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

// Both minimums are compared with a strict greater-than, so a copy of exactly 4096 bytes is not
// reused.
constexpr std::uintmax_t copy_min_size = 4096;
constexpr std::uintmax_t thumbnail_min_size = 512;

// The type of every prepared copy, one text for all of them.
const SharedText& prepared_mime() {
    static const SharedText mime("video/mp4");
    return mime;
}

std::string file_name_text(const fs::path& path) {
    return repair_utf8(path.filename().string());
}

// One job is done: counts it and clears the current step once the queue is empty.
void count_finished_job(LibraryState& state) {
    state.progress->write([](ScanProgress& progress) {
        // The count is unsigned, so a job finishing at zero must leave it at zero instead of
        // wrapping. At one, this job was the last and the current name goes.
        const std::uint64_t before = progress.queued;
        progress.prepared += 1;
        progress.queued = before > 0 ? before - 1 : 0;
        if (before <= 1) progress.current.clear();
    });
}

void set_item_state(LibraryState& state, const std::string& id, Readiness readiness) {
    state.index->update_first(id, [&](MediaItem& item) { item.state = readiness; });
}

void prepare_photo(LibraryState& state, const std::string& id, const PrepEntry& entry) {
    const fs::path thumb = thumbnail_path(state, id);
    // A usable thumbnail on disk skips the render altogether. Otherwise the render is shared with
    // any request asking for the same output file, and as preparation it does not count against
    // the limit of waiting requests.
    const bool ok = cached_output_usable(thumb, thumbnail_min_size, entry.source) ||
                    make_picture_once(state, thumb, entry.source, PictureAsker::preparation,
                                      std::chrono::steady_clock::now() + picture_render_time_limit,
                                      [&](std::chrono::steady_clock::time_point deadline) {
                                          return photo_thumbnail(state, entry.source, thumb, deadline);
                                      }) == PictureOutcome::made;
    // The path is registered before the item turns ready, so whoever sees the ready state can
    // already find the thumbnail. On failure the registry keeps whatever it held.
    if (ok) update_prep_entry(*state.registry, id, thumb);
    set_item_state(state, id, ok ? Readiness::ready : Readiness::unverified);
    count_finished_job(state);
}

// Whether `path` is still a regular file (links followed). Anything else (a
// named pipe, a device, a folder put in its place) is never handed to the
// tools: reading one may never end.
bool regular_file(const fs::path& path) {
    const std::optional<FileInfo> info = file_info(path);
    return info && info->kind == EntryKind::file;
}

// A tool run failed on a source that is still the file it was: remember it
// until the file changes. A source that is gone or no longer a regular file
// is not remembered; the next scan sees what it has become.
void remember_failed_run(const fs::path& record, const fs::path& source) {
    if (regular_file(source)) remember_failure(record, source);
}

// Every way out of this function calls record_prepared exactly once, which also counts the job; a
// new early return has to do the same or the queue count stays too high.
void prepare_video_entry(LibraryState& state, const std::string& id, const PrepEntry& entry) {
    const fs::path source = entry.source;
    state.progress->write([&](ScanProgress& progress) { progress.current = file_name_text(source); });

    const fs::path copy = prepared_copy_path(state, id);
    const fs::path thumb = thumbnail_path(state, id);
    const fs::path verdict_file = verdict_path(state, id);
    const fs::path failure_file = failure_path(state, id);
    const fs::path thumbnail_failure_file = thumbnail_failure_path(state, id);

    // A verdict of this very source, with its outputs still in place, ends
    // the job without a tool run. A verdict of another version of the source
    // means the copy and thumbnail beside it were made from that version.
    // A thumbnail that failed for this very source is not tried again.
    bool outputs_of_this_source = true;
    // The flag is read at the time of the call, so this must be called after the verdict has been
    // compared with the source.
    const auto cached_thumbnail = [&]() -> std::optional<fs::path> {
        if (outputs_of_this_source && cached_output_usable(thumb, thumbnail_min_size, source)) return thumb;
        return std::nullopt;
    };
    if (const auto cached = read_verdict(verdict_file)) {
        const FileStamp stamp = file_stamp(source);
        // Without a readable verdict the flag stays true, and existing outputs are then judged by
        // their size and times alone.
        outputs_of_this_source = cached->size == stamp.size && cached->modified == stamp.modified;
        const std::optional<fs::path> thumbnail = cached_thumbnail();
        // A verdict with `prepared` false means the source is played as it is, so no copy has to
        // exist. A missing thumbnail is acceptable only when its failure is remembered; otherwise
        // the job goes on to make one.
        if (outputs_of_this_source && (thumbnail || failure_remembered(thumbnail_failure_file, source)) &&
            (!cached->prepared || cached_output_usable(copy, copy_min_size, source))) {
            record_prepared(state, id, cached->prepared ? std::optional<fs::path>(copy) : std::nullopt, thumbnail,
                            cached->rotation, false);
            return;
        }
    }

    // A source that failed before, unchanged since: it fails again at once.
    if (failure_remembered(failure_file, source)) {
        // A thumbnail made earlier is still offered although the video itself failed. No probe has
        // run at this point, hence the rotation of 0.
        record_prepared(state, id, std::nullopt, cached_thumbnail(), 0, true);
        return;
    }
    if (!regular_file(source)) {
        record_prepared(state, id, std::nullopt, std::nullopt, 0, true);
        return;
    }

    const std::optional<ProbeSummary> probe = probe_media(state, source);
    // After a failed probe the zero duration leads to the time limit for unknown durations and to
    // a thumbnail taken at the start.
    const double duration = probe ? probe->duration : 0;
    const std::int32_t rotation = probe ? probe->rotation : 0;

    // A picture beyond what real video uses is never decoded: one frame of
    // it alone would take gigabytes.
    if (probe && probe->largest_picture > video_pixel_limit) {
        remember_failed_run(failure_file, source);
        record_prepared(state, id, std::nullopt, std::nullopt, rotation, true);
        return;
    }

    PrepPlan plan = decide_plan(probe, media_extension(source));

    std::optional<fs::path> prepared;
    bool failed = false;
    if (plan != PrepPlan::direct) {
        // This is reached with a good copy when, for example, only the thumbnail is missing; the
        // copy is then kept and no long tool run is needed.
        if (outputs_of_this_source && cached_output_usable(copy, copy_min_size, source)) {
            prepared = copy;
        } else {
            if (plan == PrepPlan::remux) {
                bool remuxed = false;
                // The source is examined again right before each tool run, because it may have
                // been replaced while the probe or an earlier run was going on.
                if (state.ffmpeg && regular_file(source)) {
                    log_line("[media] remux " + file_name_text(source));
                    remuxed = run_ffmpeg_to(
                        *state.ffmpeg, [&](const fs::path& out) { return remux_arguments(source, out); }, copy,
                        whole_file_time_limit(duration));
                }
                if (remuxed) {
                    prepared = copy;
                } else {
                    // Nothing may stay under the copy's name after a failed run, including a copy
                    // of an older source. Changing the plan makes the next block try a full
                    // re-encode.
                    remove_quietly(copy);
                    plan = PrepPlan::transcode;
                }
            }
            if (plan == PrepPlan::transcode) {
                if (regular_file(source) && transcode_video(state, source, copy, rotation, duration)) {
                    prepared = copy;
                } else {
                    remove_quietly(copy);
                    failed = true;
                    // Without the tool nothing was really tried, so no failure is recorded and a
                    // later run with the tool present gets its chance.
                    if (state.ffmpeg) remember_failed_run(failure_file, source);
                }
            }
        }
    }

    std::optional<fs::path> thumbnail = cached_thumbnail();
    // The thumbnail is attempted even when the copy failed, since a single frame may still be
    // readable; its failure has its own record and does not make the video fail.
    if (!thumbnail && state.ffmpeg && !failure_remembered(thumbnail_failure_file, source)) {
        // The prepared copy is preferred as input because it is already in a format the tool has
        // just written or an earlier run accepted.
        const fs::path input = prepared ? *prepared : source;
        const std::string seek = thumbnail_seek(duration);
        if (regular_file(input) &&
            run_ffmpeg_to(
                *state.ffmpeg, [&](const fs::path& out) { return video_thumbnail_arguments(seek, input, out); },
                thumb, video_thumbnail_time_limit)) {
            thumbnail = thumb;
            remove_quietly(thumbnail_failure_file);
        } else {
            remember_failed_run(thumbnail_failure_file, source);
        }
    }

    // Only a successful job leaves a verdict, so a later run can trust one as the end of the work.
    // Its `prepared` flag tells a copy from direct play, and the old failure record goes because
    // it no longer applies.
    if (!failed) {
        const FileStamp stamp = file_stamp(source);
        write_verdict(verdict_file, Verdict{rotation, prepared.has_value(), stamp.size, stamp.modified});
        remove_quietly(failure_file);
    }
    record_prepared(state, id, prepared, thumbnail, rotation, failed);
}

}  // namespace

fs::path prepared_copy_path(const LibraryState& state, const std::string& id) {
    return state.cache_dir / (id + ".mp4");
}

fs::path thumbnail_path(const LibraryState& state, const std::string& id) {
    return state.thumbnails_dir / (id + ".jpg");
}

fs::path verdict_path(const LibraryState& state, const std::string& id) {
    return state.cache_dir / (id + ".verdict.json");
}

fs::path failure_path(const LibraryState& state, const std::string& id) {
    return state.cache_dir / (id + ".failed.json");
}

fs::path thumbnail_failure_path(const LibraryState& state, const std::string& id) {
    return state.cache_dir / (id + ".thumbnail-failed.json");
}

std::optional<PrepEntry> copy_prep_entry(const LibraryState& state, const std::string& id) {
    // The entry is copied out under the registry's lock, so the long tool runs work on their own
    // copy without holding it.
    return state.registry->read([&](const PrepRegistry& registry) -> std::optional<PrepEntry> {
        const auto it = registry.find(id);
        if (it == registry.end()) return std::nullopt;
        return it->second;
    });
}

void prepare_video(LibraryState& state, const std::string& id) {
    const std::optional<PrepEntry> entry = copy_prep_entry(state, id);
    if (!entry) return;
    // A finished video's type becomes video/mp4 in the registry, so a repeated job for it still
    // takes the video branch.
    if (entry->mime.starts_with("image/")) {
        prepare_photo(state, id, *entry);
    } else {
        prepare_video_entry(state, id, *entry);
    }
}

std::chrono::milliseconds whole_file_time_limit(double duration) {
    // Written as a negation so that NaN is caught along with zero and negative durations.
    if (!(duration > 0)) return unknown_duration_time_limit;
    // Capping before the conversion keeps a huge or infinite duration from overflowing the
    // integer. The allowance is twice the playing time: 90 s adds 180000 ms to the base.
    const double seconds = std::min(duration, longest_duration_counted.count() * 1.0);
    return whole_file_time_base + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 2000));
}

bool transcode_video(const LibraryState& state, const fs::path& source, const fs::path& output, std::int32_t,
                     double duration) {
    if (!state.ffmpeg) return false;
    log_line("[media] transcode " + file_name_text(source));
    return run_ffmpeg_to(
        *state.ffmpeg, [&](const fs::path& out) { return transcode_arguments(source, out); }, output,
        whole_file_time_limit(duration));
}

PictureResult photo_thumbnail(const LibraryState& state, const fs::path& source, const fs::path& output,
                              std::chrono::steady_clock::time_point deadline) {
    // The minimum size passed here is the one prepare_photo demands of a cached thumbnail, so both
    // use the same threshold.
    return render_photo_picture(
        state.ffmpeg, source, output, PhotoFit{480, 360, thumbnail_quality},
        [&](const fs::path& out) { return photo_thumbnail_arguments(source, out); }, deadline, thumbnail_min_size);
}

void record_prepared(LibraryState& state, const std::string& id, const std::optional<fs::path>& prepared,
                     const std::optional<fs::path>& thumbnail, std::int32_t rotation, bool failed) {
    state.registry->write([&](PrepRegistry& registry) {
        const auto it = registry.find(id);
        if (it == registry.end()) return;
        // An empty `prepared` clears an earlier path, whereas an empty `thumbnail` leaves the
        // earlier one in place. The registry is written before the index, so an item shown as
        // ready already has its paths.
        it->second.set_prepared(prepared ? std::optional<std::string>(prepared->string()) : std::nullopt);
        if (thumbnail) it->second.set_thumbnail(thumbnail->string());
        if (prepared) it->second.mime = prepared_mime();
    });
    state.index->update_first(id, [&](MediaItem& item) {
        item.rotation = rotation;
        item.prepared = prepared.has_value();
        item.state = failed ? Readiness::unverified : Readiness::ready;
        if (thumbnail) item.has_thumb_url = true;
        if (prepared) item.mime = prepared_mime();
    });
    // The job is counted even when the id has meanwhile left the registry.
    count_finished_job(state);
}

void update_prep_entry(Guarded<PrepRegistry>& registry, const std::string& id, const fs::path& thumbnail) {
    registry.write([&](PrepRegistry& entries) {
        const auto it = entries.find(id);
        // An id that was removed during the render is skipped, not added again.
        if (it != entries.end()) it->second.set_thumbnail(thumbnail.string());
    });
}

}  // namespace sv
