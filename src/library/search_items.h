#pragma once
// Search over the library: a case-insensitive substring match of group,
// title, folder and name, ranked in that order.

#include <cstdint>
#include <optional>
#include <string_view>

#include "library/access_filters.h"
#include "util/json_text.h"

namespace sv {

struct LibraryState;

// Keys "query" (the text as received), "count", "offset", "items", "more".
// The text is trimmed of Unicode white space and lower-cased by Unicode
// rules; an empty result answers only "query", "count" 0, "items" [] and
// "more" false. Matches of equal rank keep the index order.
std::string search_items_text(const LibraryState& state, std::string_view text, std::uint64_t offset,
                              std::uint64_t limit, const std::optional<IdSet>& filter);
Json search_items(const LibraryState& state, std::string_view text, std::uint64_t offset, std::uint64_t limit,
                  const std::optional<IdSet>& filter);

}  // namespace sv
