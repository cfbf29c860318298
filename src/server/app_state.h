#pragma once
// The one state object of the media server. Copies share every locked part
// and duplicate only the plain fields, which never change after start-up.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/activity_event.h"
#include "library/library_snapshot.h"
#include "library/media_item.h"
#include "library/scan_records.h"
#include "library/settings_records.h"
#include "server/job_queue.h"
#include "tv/discovery_gate.h"
#include "tv/roku_device.h"
#include "util/guarded.h"

namespace sv {

template <typename T>
using Shared = std::shared_ptr<Guarded<T>>;

template <typename T>
Shared<T> make_shared_part(T initial = T{}) {
    return std::make_shared<Guarded<T>>(std::move(initial));
}

// The sending end of the preparation queue, installed once at start-up.
struct PrepSender {
    std::mutex mutex;
    std::shared_ptr<JobQueue> queue;
};

struct AppState {
    std::string host = "127.0.0.1";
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
    Shared<std::vector<RokuDevice>> rokus = make_shared_part<std::vector<RokuDevice>>();
    Shared<std::vector<Album>> albums = make_shared_part<std::vector<Album>>();
    Shared<TvAccessMap> tv_access = make_shared_part<TvAccessMap>();
    Shared<RemoteConfig> remote = make_shared_part<RemoteConfig>();
    Shared<std::vector<ActivityEvent>> activity = make_shared_part<std::vector<ActivityEvent>>();

    // Local ports of the relay tunnel's own connections to this server, for
    // the life of each connection: a loopback request from one of them is a
    // remote client, whatever its headers say.
    Shared<std::set<std::uint16_t>> relayed_ports = make_shared_part<std::set<std::uint16_t>>();

    // Held for the whole of a settings save, so saves never interleave and the
    // last one to finish writes the newest settings.
    std::shared_ptr<std::mutex> settings_save = std::make_shared<std::mutex>();

    // One TV discovery pass at a time; callers that ask meanwhile share it.
    std::shared_ptr<DiscoveryGate> discovery = std::make_shared<DiscoveryGate>();

    std::uint16_t port = 8080;

    // The folder that holds config.json and the secret's key file.
    std::filesystem::path data_folder() const { return config_path.parent_path(); }
};

}  // namespace sv
