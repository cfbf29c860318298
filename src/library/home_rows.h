#pragma once
// The television's home screen: "On This Day" and "Recently Added" on the
// first page, then one row per month group, paged by groups.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/access_filters.h"
#include "library/library_snapshot.h"
#include "library/utc_date.h"
#include "util/json_text.h"

namespace sv {

struct LibraryState;

struct HomeRow {
    std::string key;
    std::string title;
    std::uint64_t count = 0;
    std::vector<const MediaItem*> items;  // items of `HomeRows::index`
};

// One page of home rows. The rows point into `index`, which the page holds.
struct HomeRows {
    SnapshotPtr index;
    std::vector<HomeRow> rows;  // the special rows (first page only), then the group rows
    std::uint64_t offset = 0;
    std::uint64_t extra_rows = 0;  // rows before the group rows
    std::uint64_t total_rows = 0;  // groups in the input list
    bool more = false;
    std::uint64_t file_count = 0;
};

// offset and limit count group rows; per_row caps the items of each row.
// The special rows appear only when offset is 0 and no album is given.
// now: Unix seconds that decide today's UTC date for "On This Day".
HomeRows home_rows_page(const LibraryState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
                        const std::optional<IdSet>& filter, bool album_given, std::int64_t now = unix_now());

// The reply, as texts to send one after another: keys "extraRows",
// "fileCount", "more", "offset", "rows", "totalRows". `leading_row`, when
// given, is the JSON text of one more row put first, counted in
// "extraRows". The rows of the whole index are made once per published
// index, query and day. With CacheUse::ready_only: nothing (no texts at
// all) unless those rows are made already (filtered rows never are).
std::vector<std::shared_ptr<const std::string>> home_rows_body(const LibraryState& state, std::uint64_t offset,
                                                               std::uint64_t limit, std::uint64_t per_row,
                                                               const std::optional<IdSet>& filter, bool album_given,
                                                               const std::string* leading_row,
                                                               std::int64_t now = unix_now(),
                                                               CacheUse use = CacheUse::make);

// The reply as a value.
Json home_rows(const LibraryState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
               const std::optional<IdSet>& filter, bool album_given, std::int64_t now = unix_now());

}  // namespace sv
