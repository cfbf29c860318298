#pragma once
// The input list of a view: the index in its order, or only the items a
// filter lets through. Views walk the snapshot in place and write item
// objects only for what they return.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/access_filters.h"
#include "library/library_snapshot.h"
#include "library/media_item.h"
#include "library/media_item_json.h"

namespace sv {

template <typename F>
void for_each_input(const LibrarySnapshot& items, const std::optional<IdSet>& filter, F&& visit) {
    if (!filter) {
        for (const MediaItem& item : items) visit(item);
        return;
    }
    if (filter->empty()) return;
    for (const MediaItem& item : items) {
        if (filter->contains(item.id)) visit(item);
    }
}

// Appends the JSON array of these items.
inline void append_items_json(std::string& out, const std::vector<const MediaItem*>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_media_item_json(out, *items[i]);
    }
    out += ']';
}

}  // namespace sv
