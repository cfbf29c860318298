#include "library/scan.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/library_folders.h"
#include "library/media_id.h"
#include "library/media_types.h"
#include "library/titles.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {
namespace {

constexpr std::string_view kLookingForMedia = "Looking for media\xE2\x80\xA6";
constexpr std::string_view kPreparingVideos = "Preparing videos\xE2\x80\xA6";
// The progress count is written every this many media files and at the end
// of every folder, so the walk does not take a lock per file.
constexpr std::uint64_t kProgressBatch = 256;

// Runs f on the part under its write lock when the scan is still current;
// the check and the change are one step, so a newer scan cannot slip in.
template <typename T, typename F>
bool write_if_current(AppState& state, Shared<T>& part, std::uint64_t generation, F&& f) {
    return part->write([&](T& value) {
        if (!scan_is_current(state, generation)) return false;
        f(value);
        return true;
    });
}

// Swaps `value` into the shared part when the scan is current; the previous
// shared value comes back in `value` and is freed outside the lock.
template <typename T>
bool swap_in_if_current(AppState& state, Shared<T>& part, std::uint64_t generation, T& value) {
    return write_if_current(state, part, generation, [&](T& shared) { std::swap(shared, value); });
}

bool report_indexed(AppState& state, std::uint64_t generation, ScanWork& work) {
    const std::uint64_t count = work.items.size();
    if (!write_if_current(state, state.progress, generation, [&](ScanProgress& p) { p.indexed = count; })) {
        return false;
    }
    work.reported = count;
    return true;
}

std::vector<MediaItem> sorted_copy(const ScanWork& work) {
    std::vector<MediaItem> out;
    out.reserve(work.items.size());
    for (std::size_t i : scan_order(work)) out.push_back(work.items[i]);
    return out;
}

bool publish_copy(AppState& state, std::uint64_t generation, const ScanWork& work) {
    PrepRegistry registry = work.registry;
    std::vector<MediaItem> index = sorted_copy(work);
    return swap_in_if_current(state, state.registry, generation, registry) &&
           swap_in_if_current(state, state.index, generation, index);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The extension of a file name as the media table wants it, or nothing.
// Plain ASCII extensions (nearly all) are lower-cased in place without an
// allocation; others go through the full Unicode rules.
bool media_extension(std::string_view name, std::string& ext) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view raw = name.substr(dot);
    bool ascii = true;
    for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        if (raw.size() > 5) return false;  // longer than ".mpeg": not in the table
        ext.assign(raw);
        for (char& c : ext) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    } else {
        auto full = file_extension(name);
        if (!full) return false;
        ext = std::move(*full);
    }
    return media_kind(ext) != MediaKind::none;
}

std::string text_of(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : repair_utf8(bytes);
}

// Builds the item and registry entry of one media file of the walk.
void add_media_file(ScanWork& work, const std::string& full_path, std::size_t relative_from,
                    std::string_view name_bytes, const std::string& folder_label, const std::string& media_folder,
                    const std::string& ext, const struct stat* st) {
    const MediaKind kind = media_kind(ext);
    MediaItem item;
    item.name = text_of(name_bytes);
    const std::string path_text = text_of(full_path);
    item.id = media_id(path_text);
    std::int64_t modified = 0;
    if (st != nullptr && st->st_mtim.tv_sec > 0) modified = static_cast<std::int64_t>(st->st_mtim.tv_sec);
    TitleParts parts = friendly_title(item.name, modified);
    item.title = std::move(parts.title);
    item.taken = parts.taken;
    item.group = std::move(parts.group);
    item.path = text_of(std::string_view(full_path).substr(relative_from));
    std::replace(item.path.begin(), item.path.end(), '\\', '/');
    item.type = media_kind_text(kind);
    item.ext = ext;
    item.mime = mime_for_ext(ext);
    item.rotation = 0;
    item.size = st != nullptr && st->st_size > 0 ? static_cast<std::uint64_t>(st->st_size) : 0;
    item.sizeLabel = size_label(item.size);
    item.folder = folder_label;
    item.rootFolder = media_folder;
    item.url = "/media/" + item.id;
    if (kind == MediaKind::photo) item.displayUrl = "/display/" + item.id;
    item.thumbUrl = "/thumbnails/" + item.id;
    item.state = work.ffmpeg ? Readiness::preparing : Readiness::ready;
    item.prepared = false;

    work.registry.insert_or_assign(item.id, PrepEntry{full_path, item.mime, std::nullopt, std::nullopt});
    work.sort_names.push_back(unicode_lower(item.name));
    work.items.push_back(std::move(item));
}

// Where the path below the media folder starts in a full path.
std::size_t relative_start(const std::string& media_folder) {
    if (!media_folder.empty() && media_folder.back() == '/') return media_folder.size();
    return media_folder.size() + 1;
}

}  // namespace

bool scan_is_current(const AppState& state, std::uint64_t generation) {
    return state.scan_generation->read([&](std::uint64_t current) { return current == generation; });
}

std::vector<std::string> preparing_ids(const std::vector<MediaItem>& items) {
    std::vector<std::string> ids;
    for (const MediaItem& item : items) {
        if (item.state == Readiness::preparing) ids.push_back(item.id);
    }
    return ids;
}

std::vector<std::size_t> scan_order(const ScanWork& work) {
    std::vector<std::size_t> order(work.items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::int64_t ta = work.items[a].taken, tb = work.items[b].taken;
        if (ta != tb) return ta > tb;
        return work.sort_names[a] < work.sort_names[b];
    });
    return order;
}

bool walk_folder(AppState& state, const std::string& folder, const std::string& media_folder,
                 std::uint64_t generation, ScanWork& work) {
    if (!scan_is_current(state, generation)) return false;

    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // cannot be listed: skipped silently
    struct stat folder_stat {};
    if (::fstat(fd, &folder_stat) != 0) {
        ::close(fd);
        return true;
    }
    const std::pair<dev_t, ino_t> identity{folder_stat.st_dev, folder_stat.st_ino};
    if (std::find(work.walk_path.begin(), work.walk_path.end(), identity) != work.walk_path.end()) {
        ::close(fd);  // a link back to a folder we are inside of
        return true;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return true;
    }
    work.walk_path.push_back(identity);

    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t base_length = path.size();
    const std::size_t relative_from = relative_start(media_folder);

    // Files directly in the media folder (or in a folder without a name)
    // belong to "Root"; others to the name of their folder.
    std::string folder_label = "Root";
    if (folder != media_folder) {
        std::string_view trimmed = folder;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
        const std::size_t slash = trimmed.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
        if (!last.empty() && last != "." && last != "..") folder_label = text_of(last);
    }

    std::vector<std::string> subfolders;
    std::string ext;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        bool have_stat = false;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            // Links count as what they lead to; a dangling one is neither.
            if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;
            have_stat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (name.front() == '.' || ascii_iequals(name, "node_modules")) continue;
            subfolders.emplace_back(name);
            continue;
        }
        if (type != DT_REG || !media_extension(name, ext)) continue;
        if (!have_stat) have_stat = ::fstatat(fd, entry->d_name, &st, 0) == 0;
        path.resize(base_length);
        path += name;
        add_media_file(work, path, relative_from, name, folder_label, media_folder, ext, have_stat ? &st : nullptr);
        if (work.items.size() - work.reported >= kProgressBatch && !report_indexed(state, generation, work)) {
            ::closedir(dir);
            work.walk_path.pop_back();
            return false;
        }
    }
    ::closedir(dir);

    for (const std::string& sub : subfolders) {
        path.resize(base_length);
        path += sub;
        if (!walk_folder(state, path, media_folder, generation, work)) {
            work.walk_path.pop_back();
            return false;
        }
    }
    work.walk_path.pop_back();

    if (work.items.size() != work.reported && !report_indexed(state, generation, work)) return false;

    const auto now = std::chrono::steady_clock::now();
    if (now - work.clock < kPublishInterval) return true;
    work.clock = now;
    return publish_copy(state, generation, work);
}

void run_scan(AppState& state, std::uint64_t generation) {
    const bool started = write_if_current(state, state.progress, generation, [](ScanProgress& p) {
        p.current = kLookingForMedia;
        p.indexed = 0;
        p.queued = 0;
        p.prepared = 0;
        p.scanning = true;
    });
    if (!started) return;

    ScanWork work;
    work.ffmpeg = state.ffmpeg.has_value();
    work.clock = std::chrono::steady_clock::now();

    for (const std::string& folder : folders_snapshot(state)) {
        if (!scan_is_current(state, generation)) return;
        if (!walk_folder(state, folder, folder, generation, work)) return;
    }
    if (!scan_is_current(state, generation)) return;

    std::vector<MediaItem> index;
    index.reserve(work.items.size());
    for (std::size_t i : scan_order(work)) index.push_back(std::move(work.items[i]));
    work.items.clear();
    work.sort_names.clear();
    std::vector<std::string> ids = preparing_ids(index);

    if (!swap_in_if_current(state, state.registry, generation, work.registry)) return;
    if (!swap_in_if_current(state, state.index, generation, index)) return;

    const bool finished = write_if_current(state, state.progress, generation, [&](ScanProgress& p) {
        p.scanning = false;
        p.queued = ids.size();
        p.current = ids.empty() ? std::string() : std::string(kPreparingVideos);
    });
    if (!finished) return;

    std::lock_guard lock(state.prep_queue->mutex);
    if (!state.prep_queue->queue || !scan_is_current(state, generation)) return;
    for (std::string& id : ids) state.prep_queue->queue->send(PrepJob{std::move(id), generation});
}

void scan_thread(AppState state, std::uint64_t generation) { run_scan(state, generation); }

void start_scan(AppState& state) {
    const std::uint64_t generation = state.scan_generation->write([](std::uint64_t& g) { return ++g; });
    try {
        std::thread(scan_thread, state, generation).detach();
    } catch (const std::exception& e) {
        log_line(std::string("[media] could not start a scan: ") + e.what());
    }
}

}  // namespace sv
