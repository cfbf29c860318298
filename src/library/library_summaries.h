#pragma once
// Overviews of the library: items per year and month, and per month group
// with video/photo counts.

#include <memory>
#include <optional>
#include <string>

#include "library/access_filters.h"
#include "library/library_snapshot.h"
#include "util/json_text.h"

namespace sv {

struct LibraryState;

// Keys "years" (each "year", "count", "months" of "key" and "count") and
// "fileCount". A group ending in a space and four ASCII digits belongs to
// that year; any other group ("Undated") is a year of its own. The text form
// is the reply; the unfiltered one is made once per published index.
std::string year_summary_text(const LibraryState& state, const std::optional<IdSet>& filter);
// The same, shared with the published index when unfiltered. With
// CacheUse::ready_only: null unless it is made already (a filtered summary
// never is).
std::shared_ptr<const std::string> year_summary_shared(const LibraryState& state, const std::optional<IdSet>& filter,
                                                       CacheUse use = CacheUse::make);
Json year_summary(const LibraryState& state, const std::optional<IdSet>& filter);

// One object per group of the whole index, never filtered: "key", "count",
// "videos", "photos" and "newest" (largest "taken"). Made once per published
// index.
std::string group_summaries_text(const LibraryState& state);
Json group_summaries(const LibraryState& state);

}  // namespace sv
