#include "library/access_filters.h"

#include "library/folder_key.h"
#include "library/library_state.h"

namespace sv {

namespace {

// Builds the item key into a buffer the caller reuses across items, so a
// walk over the index allocates only when a key outgrows the buffer.
void build_item_key(const MediaItem& item, std::string& key) {
    key.clear();
    key.reserve(item.rootFolder.size() + 1 + item.path.size());
    key.append(item.rootFolder);
    key.push_back('\\');
    key.append(item.path);
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
    while (!key.empty() && key.back() == '\\') key.pop_back();
}

bool under_any(const std::vector<std::string>& folder_keys, std::string_view key) {
    for (const std::string& folder : folder_keys) {
        if (folder_admits(folder, key)) return true;
    }
    return false;
}

// Adds every indexed item under one of the folder keys to the set; items
// already in it are not tested again.
void add_items_under(const LibraryState& state, const std::vector<std::string>& folder_keys, IdSet& ids) {
    if (folder_keys.empty()) return;
    state.index->read([&](const LibrarySnapshot& items) {
        std::string key;
        for (const MediaItem& item : items) {
            if (ids.contains(item.id)) continue;
            build_item_key(item, key);
            if (under_any(folder_keys, key)) ids.insert(item.id);
        }
    });
}

std::vector<std::string> folder_keys_of(const std::vector<std::string>& folders) {
    std::vector<std::string> keys;
    keys.reserve(folders.size());
    for (const std::string& folder : folders) keys.push_back(normalize_folder(folder));
    return keys;
}

bool lists(const std::vector<std::string>& texts, std::string_view text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}

// The client's entry when its mode is exactly "custom".
const TvAccess* custom_entry(const TvAccessMap& access, std::string_view client) {
    const auto it = access.find(std::string(client));
    return it == access.end() || it->second.mode != "custom" ? nullptr : &it->second;
}

}  // namespace

std::string item_key(const MediaItem& item) {
    std::string key;
    build_item_key(item, key);
    return key;
}

bool folder_admits(std::string_view folder_key, std::string_view key) {
    return key.starts_with(folder_key);
}

std::optional<IdSet> visibility_filter(const LibraryState& state, std::string_view client) {
    const std::optional<TvAccess> entry = state.tv_access->read([&](const TvAccessMap& access) -> std::optional<TvAccess> {
        const TvAccess* custom = custom_entry(access, client);
        if (!custom) return std::nullopt;
        return *custom;
    });
    if (!entry) return std::nullopt;

    std::vector<std::string> folders = entry->folders;
    IdSet ids;
    if (!entry->albums.empty()) {
        state.albums->read([&](const std::vector<Album>& albums) {
            // Walking the album list (not the entry's ids) takes each album
            // at most once, however often the entry names it.
            for (const Album& album : albums) {
                if (!lists(entry->albums, album.id)) continue;
                folders.insert(folders.end(), album.folders.begin(), album.folders.end());
                ids.insert(album.files.begin(), album.files.end());
            }
        });
    }
    add_items_under(state, folder_keys_of(folders), ids);
    return ids;
}

bool has_custom_access(const LibraryState& state, std::string_view client) {
    return state.tv_access->read([&](const TvAccessMap& access) { return custom_entry(access, client) != nullptr; });
}

std::optional<IdSet> album_filter(const LibraryState& state, std::string_view album_id) {
    const std::optional<Album> album = state.albums->read([&](const std::vector<Album>& albums) -> std::optional<Album> {
        for (const Album& a : albums) {
            if (a.id == album_id) return a;
        }
        return std::nullopt;
    });
    if (!album) return std::nullopt;

    IdSet ids(album->files.begin(), album->files.end());
    add_items_under(state, folder_keys_of(album->folders), ids);
    return ids;
}

std::vector<Album> visible_albums(const LibraryState& state, std::string_view client) {
    // Two locks at once: albums first, then tv_access, the order every
    // routine that holds both uses.
    return state.albums->read([&](const std::vector<Album>& albums) {
        return state.tv_access->read([&](const TvAccessMap& access) {
            const TvAccess* custom = custom_entry(access, client);
            if (!custom) return albums;
            std::vector<Album> kept;
            for (const Album& album : albums) {
                if (lists(custom->albums, album.id)) kept.push_back(album);
            }
            return kept;
        });
    });
}

std::vector<MediaItem> visible_items(const std::vector<MediaItem>& items, const IdSet& ids) {
    std::vector<MediaItem> kept;
    for (const MediaItem& item : items) {
        if (ids.contains(item.id)) kept.push_back(item);
    }
    return kept;
}

}  // namespace sv
