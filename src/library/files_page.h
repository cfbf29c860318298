#pragma once
// One page of one month group (or of the whole list for the key "recent"),
// and the two lookups of an item by its media id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/access_filters.h"
#include "util/json_text.h"

namespace sv {

struct AppState;

// Keys "key", "count", "offset", "items", "more". The key "recent" (exactly)
// pages through the whole input list; any other key matches "group" exactly.
std::string files_page_text(const AppState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                            const std::optional<IdSet>& filter);
Json files_page(const AppState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                const std::optional<IdSet>& filter);

// The "group" / "name" of the first indexed item with this id; unfiltered.
std::optional<std::string> group_of_item(const AppState& state, std::string_view id);
std::optional<std::string> name_of_item(const AppState& state, std::string_view id);

}  // namespace sv
