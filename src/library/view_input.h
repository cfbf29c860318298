#pragma once
// The input list of a view: the index in its stored order, or only the items
// a filter lets through. Views walk it in place under the index read lock
// instead of copying it, and build item objects only for what they return.

#include <optional>
#include <utility>
#include <vector>

#include "library/access_filters.h"
#include "library/media_item.h"
#include "library/media_item_json.h"
#include "util/json_text.h"

namespace sv {

template <typename F>
void for_each_input(const std::vector<MediaItem>& items, const std::optional<IdSet>& filter, F&& visit) {
    if (!filter) {
        for (const MediaItem& item : items) visit(item);
        return;
    }
    if (filter->empty()) return;
    for (const MediaItem& item : items) {
        if (filter->contains(item.id)) visit(item);
    }
}

inline Json items_json(const std::vector<const MediaItem*>& items) {
    Json out = Json::array();
    for (const MediaItem* item : items) out.push_back(media_item_json(*item));
    return out;
}

}  // namespace sv
