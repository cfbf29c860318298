#pragma once
// Overviews of the library: items per year and month, and per month group
// with video/photo counts.

#include <optional>
#include <string>

#include "library/access_filters.h"
#include "util/json_text.h"

namespace sv {

struct LibraryState;

// Keys "years" (each "year", "count", "months" of "key" and "count") and
// "fileCount". A group ending in a space and four ASCII digits belongs to
// that year; any other group ("Undated") is a year of its own. The text form
// is the reply; the unfiltered one is made once per published index.
std::string year_summary_text(const LibraryState& state, const std::optional<IdSet>& filter);
Json year_summary(const LibraryState& state, const std::optional<IdSet>& filter);

// One object per group of the whole index, never filtered: "key", "count",
// "videos", "photos" and "newest" (largest "taken"). Made once per published
// index.
std::string group_summaries_text(const LibraryState& state);
Json group_summaries(const LibraryState& state);

}  // namespace sv
