#pragma once
// The television's home screen: "On This Day" and "Recently Added" on the
// first page, then one row per month group, paged by groups.

#include <cstdint>
#include <optional>

#include "library/access_filters.h"
#include "library/utc_date.h"
#include "util/json_text.h"

namespace sv {

struct AppState;

// Keys "rows", "offset", "extraRows", "totalRows", "more", "fileCount".
// offset and limit count group rows; per_row caps the items of each row.
// The special rows appear only when offset is 0 and no album is given.
// now: Unix seconds that decide today's UTC date for "On This Day".
Json home_rows(const AppState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
               const std::optional<IdSet>& filter, bool album_given, std::int64_t now = unix_now());

}  // namespace sv
