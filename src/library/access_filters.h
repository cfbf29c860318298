#pragma once
// What part of the library a television, or an album, lets through.
//
// An id filter is either absent (std::nullopt: nothing is narrowed) or a set
// of media ids, which may be empty (nothing is visible). The two cases stay
// distinct everywhere a filter is passed.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/media_item.h"
#include "library/settings_records.h"

namespace sv {

struct LibraryState;

using IdSet = std::unordered_set<std::string>;

// The item's key for folder rules: rootFolder, one "\", then path, with every
// "/" turned into "\" and trailing "\" removed (the folder key of the whole).
// The separator is always added, so a drive root "D:\" gives "D:\\x.jpg".
std::string item_key(const MediaItem& item);

// An item lies under a folder when the folder key is a byte prefix of its
// item key. There is deliberately no separator test: "Trip" also admits
// "Trip 2", which is how albums and access rules have always matched.
bool folder_admits(std::string_view folder_key, std::string_view key);

// The ids a client address may see: absent unless the address has an access
// entry whose mode is exactly "custom"; then the files of the allowed albums
// plus every item under an allowed folder (the entry's folders and those of
// its albums). Takes tv_access, albums and index one after the other.
std::optional<IdSet> visibility_filter(const LibraryState& state, std::string_view client);

// True when visibility_filter gives the client a set of ids (its entry's
// mode is "custom"); only looks at tv_access.
bool has_custom_access(const LibraryState& state, std::string_view client);

// The ids of one album: its files as stored (indexed or not) plus every
// indexed item under one of its folders. Absent when no album has the id.
std::optional<IdSet> album_filter(const LibraryState& state, std::string_view album_id);

// The albums a client is offered, in list order: all of them, unless the
// address has a "custom" entry, which keeps only the albums it lists. Holds
// albums, then tv_access.
std::vector<Album> visible_albums(const LibraryState& state, std::string_view client);

// Copies of the items whose id is in the set, in list order.
std::vector<MediaItem> visible_items(const std::vector<MediaItem>& items, const IdSet& ids);

}  // namespace sv
