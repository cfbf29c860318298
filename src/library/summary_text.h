#pragma once
// The JSON text of the year summary and of the group summaries, written
// directly (keys in ascending byte order, as every reply writes them).

#include <string>
#include <vector>

#include "library/library_snapshot.h"
#include "library/media_item.h"

namespace sv {

// The year object of these items, in their order: "fileCount" and "years".
std::string year_summary_text(const std::vector<const MediaItem*>& items);

// The array of group objects: "count", "key", "newest", "photos", "videos".
std::string group_summaries_text(const std::vector<GroupInfo>& groups);

}  // namespace sv
