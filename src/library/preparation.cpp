#include "library/preparation.h"

#include "library/ffmpeg_arguments.h"
#include "library/ffmpeg_run.h"
#include "library/photo_pictures.h"
#include "library/picture_work.h"
#include "library/prep_files.h"
#include "library/prep_plan.h"
#include "library/probe.h"
#include "library/verdict.h"
#include "util/log.h"
#include "util/utf8.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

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
    const bool ok = cached_output_usable(thumb, thumbnail_min_size, entry.source) ||
                    make_picture_once(state, thumb, entry.source, PictureAsker::preparation,
                                      std::chrono::steady_clock::now() + picture_render_time_limit,
                                      [&](std::chrono::steady_clock::time_point deadline) {
                                          return render_photo_thumbnail(state.ffmpeg, entry.source, thumb, deadline);
                                      }) == PictureOutcome::made;
    if (ok) update_prep_entry(*state.registry, id, thumb);
    set_item_state(state, id, ok ? Readiness::ready : Readiness::unverified);
    count_finished_job(state);
}

void prepare_video_entry(LibraryState& state, const std::string& id, const PrepEntry& entry) {
    const fs::path source = entry.source;
    state.progress->write([&](ScanProgress& progress) { progress.current = file_name_text(source); });

    const fs::path copy = prepared_copy_path(state, id);
    const fs::path thumb = thumbnail_path(state, id);
    const fs::path verdict_file = verdict_path(state, id);

    // A verdict of this very source, with its outputs still in place, ends
    // the job without a tool run. A verdict of another version of the source
    // means the copy and thumbnail beside it were made from that version.
    bool outputs_of_this_source = true;
    if (const auto cached = read_verdict(verdict_file)) {
        const FileStamp stamp = file_stamp(source);
        outputs_of_this_source = cached->size == stamp.size && cached->modified == stamp.modified;
        if (outputs_of_this_source && cached_output_usable(thumb, thumbnail_min_size, source) &&
            (!cached->prepared || cached_output_usable(copy, copy_min_size, source))) {
            record_prepared(state, id, cached->prepared ? std::optional<fs::path>(copy) : std::nullopt, thumb,
                            cached->rotation, false);
            return;
        }
    }

    const std::optional<ProbeSummary> probe = probe_media(state, source);
    const double duration = probe ? probe->duration : 0;
    const std::int32_t rotation = probe ? probe->rotation : 0;
    PrepPlan plan = decide_plan(probe, media_extension(source));

    std::optional<fs::path> prepared;
    bool failed = false;
    if (plan != PrepPlan::direct) {
        if (outputs_of_this_source && cached_output_usable(copy, copy_min_size, source)) {
            prepared = copy;
        } else {
            if (plan == PrepPlan::remux) {
                bool remuxed = false;
                if (state.ffmpeg) {
                    log_line("[media] remux " + file_name_text(source));
                    remuxed = run_ffmpeg_to(
                        *state.ffmpeg, [&](const fs::path& out) { return remux_arguments(source, out); }, copy);
                }
                if (remuxed) {
                    prepared = copy;
                } else {
                    remove_quietly(copy);
                    plan = PrepPlan::transcode;
                }
            }
            if (plan == PrepPlan::transcode) {
                if (transcode_video(state, source, copy, rotation)) {
                    prepared = copy;
                } else {
                    remove_quietly(copy);
                    failed = true;
                }
            }
        }
    }

    std::optional<fs::path> thumbnail;
    if (outputs_of_this_source && cached_output_usable(thumb, thumbnail_min_size, source)) {
        thumbnail = thumb;
    } else if (state.ffmpeg) {
        const fs::path input = prepared ? *prepared : source;
        const std::string seek = thumbnail_seek(duration);
        if (run_ffmpeg_to(
                *state.ffmpeg, [&](const fs::path& out) { return video_thumbnail_arguments(seek, input, out); },
                thumb)) {
            thumbnail = thumb;
        }
    }

    if (!failed) {
        const FileStamp stamp = file_stamp(source);
        write_verdict(verdict_file, Verdict{rotation, prepared.has_value(), stamp.size, stamp.modified});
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

std::optional<PrepEntry> copy_prep_entry(const LibraryState& state, const std::string& id) {
    return state.registry->read([&](const PrepRegistry& registry) -> std::optional<PrepEntry> {
        const auto it = registry.find(id);
        if (it == registry.end()) return std::nullopt;
        return it->second;
    });
}

void prepare_video(LibraryState& state, const std::string& id) {
    const std::optional<PrepEntry> entry = copy_prep_entry(state, id);
    if (!entry) return;
    if (entry->mime.starts_with("image/")) {
        prepare_photo(state, id, *entry);
    } else {
        prepare_video_entry(state, id, *entry);
    }
}

bool transcode_video(const LibraryState& state, const fs::path& source, const fs::path& output, std::int32_t) {
    if (!state.ffmpeg) return false;
    log_line("[media] transcode " + file_name_text(source));
    return run_ffmpeg_to(
        *state.ffmpeg, [&](const fs::path& out) { return transcode_arguments(source, out); }, output);
}

bool photo_thumbnail(const LibraryState& state, const fs::path& source, const fs::path& output) {
    return render_photo_thumbnail(state.ffmpeg, source, output,
                                  std::chrono::steady_clock::now() + picture_render_time_limit) ==
           PictureResult::made;
}

void record_prepared(LibraryState& state, const std::string& id, const std::optional<fs::path>& prepared,
                     const std::optional<fs::path>& thumbnail, std::int32_t rotation, bool failed) {
    state.registry->write([&](PrepRegistry& registry) {
        const auto it = registry.find(id);
        if (it == registry.end()) return;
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
    count_finished_job(state);
}

void update_prep_entry(Guarded<PrepRegistry>& registry, const std::string& id, const fs::path& thumbnail) {
    registry.write([&](PrepRegistry& entries) {
        const auto it = entries.find(id);
        if (it != entries.end()) it->second.set_thumbnail(thumbnail.string());
    });
}

}  // namespace sv
