/*
 * Writes one page of items as JSON text and looks up single fields by id. An unfiltered page comes
 * from positions the snapshot already holds, and its text is cached with that snapshot; a filtered
 * page walks the index on each call and is not cached. Each call works from one snapshot
 * throughout, so the count, the items and "more" agree even if a new index is published meanwhile.
 */
#include "library/files_page.h"

#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "library/library_state.h"
#include "util/json_writer.h"

namespace sv {

namespace {

// Field is a pointer to a member, so one scan serves both lookups. The value is returned as a
// copy, since the snapshot may go away afterwards.
template <typename Field>
std::optional<std::string> field_of_item(const LibraryState& state, std::string_view id, Field field) {
    const SnapshotPtr index = state.index->current();
    for (const MediaItem& item : *index) {
        if (item.id == id) return item.*field;
    }
    return std::nullopt;
}

std::string page_text(const SnapshotPtr& index, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                      const std::optional<IdSet>& filter) {
    const bool everything = key == "recent";
    std::uint64_t count = 0;
    // Points into the snapshot, which the caller's pointer keeps alive until the text is written.
    // An unknown key leaves this empty and the count 0, which is a valid page.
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
            // Testing count >= offset first keeps the unsigned subtraction from wrapping, and
            // comparing the difference avoids overflow in offset + limit. Offset 100 with limit 50
            // keeps matches 100 to 149, counted from 0.
            if (count >= offset && count - offset < limit) page.push_back(&item);
            ++count;
        });
    }

    std::string out;
    out.reserve(page.size() * 600 + key.size() + 80);
    out += "{\"count\":";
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

}  // namespace

std::shared_ptr<const std::string> files_page_text(const LibraryState& state, std::string_view key, std::uint64_t offset,
                                                   std::uint64_t limit, const std::optional<IdSet>& filter,
                                                   CacheUse use) {
    const SnapshotPtr index = state.index->current();
    if (filter) {
        if (use == CacheUse::ready_only) return nullptr;
        return std::make_shared<const std::string>(page_text(index, key, offset, limit, filter));
    }
    // The line breaks keep offset 1, limit 23 apart from offset 12, limit 3. The free-text key
    // goes last, where it cannot blur the numbers.
    std::string cache_key = "group\n" + std::to_string(offset) + "\n" + std::to_string(limit) + "\n";
    cache_key += key;
    return index->cached<std::string>(cache_key, use, [&] { return page_text(index, key, offset, limit, filter); });
}

Json files_page(const LibraryState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                const std::optional<IdSet>& filter) {
    // Relies on the default CacheUse::make: ready_only may give null, which must not be
    // dereferenced here.
    return Json::parse(*files_page_text(state, key, offset, limit, filter));
}

std::optional<std::string> group_of_item(const LibraryState& state, std::string_view id) {
    return field_of_item(state, id, &MediaItem::group);
}

std::optional<std::string> name_of_item(const LibraryState& state, std::string_view id) {
    return field_of_item(state, id, &MediaItem::name);
}

}  // namespace sv
