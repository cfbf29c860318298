#include "library/files_page.h"

#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "server/app_state.h"

namespace sv {

namespace {

template <typename Field>
std::optional<std::string> field_of_item(const AppState& state, std::string_view id, Field field) {
    return state.index->read([&](const std::vector<MediaItem>& index) -> std::optional<std::string> {
        for (const MediaItem& item : index) {
            if (item.id == id) return item.*field;
        }
        return std::nullopt;
    });
}

}  // namespace

Json files_page(const AppState& state, std::string_view key, std::uint64_t offset, std::uint64_t limit,
                const std::optional<IdSet>& filter) {
    const bool everything = key == "recent";
    return state.index->read([&](const std::vector<MediaItem>& index) {
        // Counting needs the whole pass; only the page's items are kept.
        std::uint64_t count = 0;
        std::vector<const MediaItem*> page;
        for_each_input(index, filter, [&](const MediaItem& item) {
            if (!everything && item.group != key) return;
            if (count >= offset && count - offset < limit) page.push_back(&item);
            ++count;
        });

        Json out = Json::object();
        out["key"] = key;
        out["count"] = count;
        out["offset"] = offset;
        out["items"] = items_json(page);
        out["more"] = page_bounds(count, offset, limit).more;
        return out;
    });
}

std::optional<std::string> group_of_item(const AppState& state, std::string_view id) {
    return field_of_item(state, id, &MediaItem::group);
}

std::optional<std::string> name_of_item(const AppState& state, std::string_view id) {
    return field_of_item(state, id, &MediaItem::name);
}

}  // namespace sv
