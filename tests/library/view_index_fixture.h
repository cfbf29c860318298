#pragma once
// A hand-made media index for the filter and view tests: items are filled
// directly, with just the fields a test cares about set apart from defaults.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/media_item.h"
#include "library/library_state.h"
#include "util/json_text.h"

namespace sv::test {

// A photo under D:\Media with its id, group and taken time; every URL and
// label derives from the id so replies are easy to check.
inline MediaItem photo(const std::string& id, const std::string& group = "July 2024", std::int64_t taken = 0) {
    MediaItem item;
    item.id = id;
    item.name = id + ".jpg";
    item.title = "Title " + id;
    item.taken = taken;
    item.group = group;
    item.path = "misc/" + item.name;
    item.type = "photo";
    item.ext = ".jpg";
    item.mime = "image/jpeg";
    item.size = 2048;
    item.sizeLabel = "2.0 KB";
    item.folder = "misc";
    item.rootFolder = "D:\\Media";
    item.has_url = true;
    item.has_display_url = true;
    item.has_thumb_url = true;
    item.state = Readiness::ready;
    return item;
}

inline MediaItem video(const std::string& id, const std::string& group = "July 2024", std::int64_t taken = 0) {
    MediaItem item = photo(id, group, taken);
    item.name = id + ".mp4";
    item.path = "misc/" + item.name;
    item.type = "video";
    item.ext = ".mp4";
    item.mime = "video/mp4";
    item.has_display_url = false;
    return item;
}

// The same item placed at root/path.
inline MediaItem at(MediaItem item, const std::string& root, const std::string& path) {
    item.rootFolder = root;
    item.path = path;
    return item;
}

inline LibraryState state_with(std::vector<MediaItem> items, std::vector<Album> albums = {}, TvAccessMap access = {}) {
    LibraryState state;
    state.index->replace(std::move(items));
    state.albums->replace(std::move(albums));
    state.tv_access->replace(std::move(access));
    return state;
}

inline Album album(const std::string& id, std::vector<std::string> folders, std::vector<std::string> files) {
    Album a;
    a.id = id;
    a.name = "Album " + id;
    a.folders = std::move(folders);
    a.files = std::move(files);
    a.created = 1700000000;
    return a;
}

inline TvAccess custom(std::vector<std::string> albums, std::vector<std::string> folders) {
    return TvAccess{"custom", std::move(albums), std::move(folders)};
}

// The "id" of every object of a JSON array, in order.
inline std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> ids;
    for (const Json& item : items) ids.push_back(item.at("id").get<std::string>());
    return ids;
}

inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace sv::test
