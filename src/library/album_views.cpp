/*
 * Turns albums into JSON by matching them against the indexed items. The list form walks the items
 * for each album, testing listed ids first and folder prefixes second, and tallies videos, photos
 * and covers in that one pass. The card form takes its member ids from album_filter instead and
 * reads the index only to find a picture.
 */
#include "library/album_views.h"

#include <cstdint>
#include <string>
#include <unordered_set>

#include "library/access_filters.h"
#include "library/folder_key.h"
#include "library/library_state.h"

namespace sv {

Json albums_json(const std::vector<Album>& albums, const LibrarySnapshot& items) {
    // Item keys are needed only for albums with folders; build them once
    // for all such albums rather than once per album.
    std::vector<std::string> keys;
    Json out = Json::array();
    for (const Album& album : albums) {
        std::vector<std::string> folder_keys;
        for (const std::string& folder : album.folders) folder_keys.push_back(normalize_folder(folder));
        // keys[i] must belong to items[i], so the keys are built for the whole list in its order.
        // An album without folders never reads them.
        if (!folder_keys.empty() && keys.empty() && !items.empty()) {
            keys.reserve(items.size());
            for (const MediaItem& item : items) keys.push_back(item_key(item));
        }
        const std::unordered_set<std::string_view> files(album.files.begin(), album.files.end());

        std::uint64_t videos = 0, photos = 0;
        Json covers = Json::array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const MediaItem& item = items[i];
            bool member = files.contains(item.id);
            // Stops at the first match, so an item that is both listed and under two of the
            // folders counts once.
            for (std::size_t f = 0; !member && f < folder_keys.size(); ++f) {
                member = folder_admits(folder_keys[f], keys[i]);
            }
            if (!member) continue;
            if (item.mime.starts_with("video")) {
                ++videos;
            } else {
                ++photos;
            }
            if (covers.size() < 4 && item.has_thumb_url) covers.push_back(thumb_url(item));
        }

        Json entry = Json::object();
        entry["id"] = album.id;
        entry["name"] = album.name;
        entry["folders"] = album.folders;
        entry["files"] = album.files;
        entry["videos"] = videos;
        entry["photos"] = photos;
        // Counts indexed members only: three listed files with one not indexed give 2 here, while
        // the album card would say 3.
        entry["count"] = videos + photos;
        entry["covers"] = std::move(covers);
        out.push_back(std::move(entry));
    }
    return out;
}

Json albums_json(const std::vector<Album>& albums, const std::vector<MediaItem>& items) {
    return albums_json(albums, LibrarySnapshot(items));
}

std::optional<Json> album_item_json(const LibraryState& state, const Album& album) {
    // album_filter takes and releases its own locks before the index is read
    // here again.
    const std::optional<IdSet> ids = album_filter(state, album.id);
    // An empty set is not the same as none: it still gives a card, with count 0 and an empty
    // thumbUrl.
    if (!ids) return std::nullopt;

    std::string thumb;
    if (!ids->empty()) {
        state.index->read([&](const LibrarySnapshot& index) {
            for (const MediaItem& item : index) {
                if (item.has_thumb_url && ids->contains(item.id)) {
                    thumb = thumb_url(item);
                    // Leaves only the lambda, ending the scan.
                    return;
                }
            }
        });
    }

    Json card = Json::object();
    card["id"] = album.id;
    card["title"] = album.name;
    card["type"] = "album";
    card["group"] = "";
    card["url"] = "";
    card["displayUrl"] = "";
    card["ext"] = "";
    card["thumbUrl"] = thumb;
    card["count"] = static_cast<std::uint64_t>(ids->size());
    return card;
}

}  // namespace sv
