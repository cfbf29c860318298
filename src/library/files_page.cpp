#include "library/files_page.h"

#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "server/app_state.h"
#include "util/json_writer.h"

namespace sv {

namespace {

template <typename Field>
std::optional<std::string> field_of_item(const AppState& state, std::string_view id, Field field) {
    const SnapshotPtr index = state.index->current();
    for (const MediaItem& item : *index) {
        if (item.id == id) return item.*field;
    }
    return std::nullopt;
}

}  // namespace

std::string files_page_text(const AppState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                            const std::optional<IdSet>& filter) {
    const bool everything = key == "recent";
    const SnapshotPtr index = state.index->current();
    std::uint64_t count = 0;
    std::vector<const MediaItem*> page;
    if (!filter) {
        // The whole index: the group's positions are known already.
        if (everything) {
            count = index->size();
            const PageBounds bounds = page_bounds(count, offset, limit);
            for (std::uint64_t i = bounds.begin; i < bounds.begin + bounds.size; ++i) page.push_back(&(*index)[i]);
        } else if (const GroupInfo* group = index->shape().group(key)) {
            count = group->items.size();
            const PageBounds bounds = page_bounds(count, offset, limit);
            for (std::uint64_t i = bounds.begin; i < bounds.begin + bounds.size; ++i) {
                page.push_back(&(*index)[group->items[i]]);
            }
        }
    } else {
        // Counting needs the whole pass; only the page's items are kept.
        for_each_input(*index, filter, [&](const MediaItem& item) {
            if (!everything && item.group != key) return;
            if (count >= offset && count - offset < limit) page.push_back(&item);
            ++count;
        });
    }

    std::string out = "{\"count\":";
    append_json_number(out, count);
    out += ",\"items\":";
    append_items_json(out, page);
    out += ",\"key\":";
    append_json_string(out, key);
    out += ",\"more\":";
    append_json_bool(out, page_bounds(count, offset, limit).more);
    out += ",\"offset\":";
    append_json_number(out, offset);
    out += '}';
    return out;
}

Json files_page(const AppState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                const std::optional<IdSet>& filter) {
    return Json::parse(files_page_text(state, key, offset, limit, filter));
}

std::optional<std::string> group_of_item(const AppState& state, std::string_view id) {
    return field_of_item(state, id, &MediaItem::group);
}

std::optional<std::string> name_of_item(const AppState& state, std::string_view id) {
    return field_of_item(state, id, &MediaItem::name);
}

}  // namespace sv
