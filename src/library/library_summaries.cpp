/*
 * Answers the year and group summaries from the index's current snapshot. Unfiltered texts come
 * from the snapshot's lazily made shape, while a filtered year summary is built afresh from the
 * matching items on each call. The Json forms parse the finished text, so both forms carry the
 * same data.
 */
#include "library/library_summaries.h"

#include <vector>

#include "library/summary_text.h"
#include "library/view_input.h"
#include "library/library_state.h"

namespace sv {

std::shared_ptr<const std::string> year_summary_shared(const LibraryState& state, const std::optional<IdSet>& filter,
                                                       CacheUse use) {
    // Held for the whole call: the item pointers gathered below point into this snapshot, which
    // another publication may replace meanwhile.
    const SnapshotPtr index = state.index->current();
    if (!filter) {
        const IndexShape* shape = index->shape(use);
        if (!shape) return nullptr;
        // Shares the snapshot, which keeps the text alive.
        return std::shared_ptr<const std::string>(index, &shape->year_summary_json);
    }
    if (use == CacheUse::ready_only) return nullptr;
    std::vector<const MediaItem*> items;
    for_each_input(*index, filter, [&](const MediaItem& item) { items.push_back(&item); });
    return std::make_shared<const std::string>(year_summary_text(items));
}

std::string year_summary_text(const LibraryState& state, const std::optional<IdSet>& filter) {
    // `use` defaults to CacheUse::make here, so the pointer is not null.
    return *year_summary_shared(state, filter);
}

Json year_summary(const LibraryState& state, const std::optional<IdSet>& filter) {
    return Json::parse(year_summary_text(state, filter));
}

std::string group_summaries_text(const LibraryState& state) {
    return state.index->current()->shape().group_summaries_json;
}

Json group_summaries(const LibraryState& state) { return Json::parse(group_summaries_text(state)); }

}  // namespace sv
