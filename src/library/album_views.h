#pragma once
// Albums as the clients see them: the album list with counts and covers,
// and the album cards of the television's "Your Albums" row.

#include <optional>
#include <vector>

#include "library/library_snapshot.h"
#include "library/media_item.h"
#include "library/settings_records.h"
#include "util/json_text.h"

namespace sv {

struct LibraryState;

// One object per album, in list order: "id", "name", "folders", "files" (as
// stored), "videos", "photos", "count" and "covers" (up to four "thumbUrl"
// texts). Members are the indexed items listed in "files" or lying under one
// of "folders"; a "mime" beginning with "video" makes a video.
Json albums_json(const std::vector<Album>& albums, const LibrarySnapshot& items);
Json albums_json(const std::vector<Album>& albums, const std::vector<MediaItem>& items);

// The card of an album: "id", "title", "type" "album", empty "group", "url",
// "displayUrl" and "ext", "thumbUrl" of its first indexed member that has one,
// and "count" of its id set (listed files count even when not indexed).
// Nothing when no album has the album's id any more.
std::optional<Json> album_item_json(const LibraryState& state, const Album& album);

}  // namespace sv
