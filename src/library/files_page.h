#pragma once
// One page of one month group (or of the whole list for the key "recent"),
// and the two lookups of an item by its media id.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/access_filters.h"
#include "library/library_snapshot.h"
#include "util/json_text.h"

namespace sv {

struct LibraryState;

// Keys "key", "count", "offset", "items", "more". The key "recent" (exactly)
// pages through the whole input list; any other key matches "group" exactly.
// The same as reply text; a page of the whole index is made once per
// published index.
// With CacheUse::ready_only: null unless that page is made already (a
// filtered page never is).
std::shared_ptr<const std::string> files_page_text(const LibraryState& state, std::string_view key, std::uint64_t offset,
                                                   std::uint64_t limit, const std::optional<IdSet>& filter,
                                                   CacheUse use = CacheUse::make);
Json files_page(const LibraryState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                const std::optional<IdSet>& filter);

// The "group" / "name" of the first indexed item with this id; unfiltered.
std::optional<std::string> group_of_item(const LibraryState& state, std::string_view id);
std::optional<std::string> name_of_item(const LibraryState& state, std::string_view id);

}  // namespace sv
