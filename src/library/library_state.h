#pragma once
// What the library owns: its paths and tools, the watched folders, the
// published index, scan progress, preparation, albums, per-TV access, remote
// settings and the activity log. Copies share every locked part and
// duplicate only the plain fields, which never change after start-up.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/activity_event.h"
#include "library/job_queue.h"
#include "library/library_snapshot.h"
#include "library/media_item.h"
#include "library/picture_work.h"
#include "library/scan_records.h"
#include "library/settings_records.h"
#include "util/guarded.h"

namespace sv {

// The sending end of the preparation queue, installed once at start-up.
struct PrepSender {
    std::mutex mutex;
    std::shared_ptr<JobQueue> queue;
};

struct LibraryState {
    std::filesystem::path cache_dir;
    std::filesystem::path thumbnails_dir;
    std::filesystem::path config_path;
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::filesystem::path> ffprobe;

    Shared<std::vector<std::string>> folders = make_shared_part<std::vector<std::string>>();
    // The published index: readers take its current snapshot.
    std::shared_ptr<PublishedIndex> index = std::make_shared<PublishedIndex>();
    Shared<ScanProgress> progress = make_shared_part<ScanProgress>();
    Shared<PrepRegistry> registry = make_shared_part<PrepRegistry>();
    std::shared_ptr<PrepSender> prep_queue = std::make_shared<PrepSender>();
    Shared<std::uint64_t> scan_generation = make_shared_part<std::uint64_t>(0);
    Shared<std::vector<Album>> albums = make_shared_part<std::vector<Album>>();
    Shared<TvAccessMap> tv_access = make_shared_part<TvAccessMap>();
    Shared<RemoteConfig> remote = make_shared_part<RemoteConfig>();
    Shared<std::vector<ActivityEvent>> activity = make_shared_part<std::vector<ActivityEvent>>();
    // Photo pictures being made, and the HTTP requests waiting for them.
    std::shared_ptr<PictureWork> pictures = std::make_shared<PictureWork>();

    // Held for the whole of a settings save, so saves never interleave and the
    // last one to finish writes the newest settings.
    std::shared_ptr<std::mutex> settings_save = std::make_shared<std::mutex>();
    // What config.json holds for the account secret; used only by the load
    // and, under `settings_save`, by the saves.
    std::shared_ptr<StoredSecret> stored_secret = std::make_shared<StoredSecret>();

    // The folder that holds config.json and the secret's key file.
    std::filesystem::path data_folder() const { return config_path.parent_path(); }
};

}  // namespace sv
