#include "library/home_rows.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "server/app_state.h"

namespace sv {

namespace {

struct GroupRow {
    std::string_view key;
    std::uint64_t count = 0;
    std::vector<const MediaItem*> first;  // at most per_row items
};

Json row_json(std::string_view key, std::string_view title, std::uint64_t count,
              const std::vector<const MediaItem*>& items) {
    Json row = Json::object();
    row["key"] = key;
    row["title"] = title;
    row["count"] = count;
    row["items"] = items_json(items);
    return row;
}

}  // namespace

Json home_rows(const AppState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
               const std::optional<IdSet>& filter, bool album_given, std::int64_t now) {
    return state.index->read([&](const std::vector<MediaItem>& index) {
        const bool special = offset == 0 && !album_given;
        const UtcDate today = utc_date(now < 0 ? 0 : now);

        // One pass: groups in first-appearance order with their sizes and
        // first items, the newest items, and this day in earlier years.
        std::vector<GroupRow> groups;
        std::unordered_map<std::string_view, std::size_t> group_at;
        std::vector<const MediaItem*> recent;
        std::vector<const MediaItem*> on_this_day;
        std::uint64_t file_count = 0;
        // The index is in date order, so an item nearly always belongs to the
        // group of the one before it: that group is tried before the map.
        std::size_t last_group = 0;
        for_each_input(index, filter, [&](const MediaItem& item) {
            ++file_count;
            if (groups.empty() || groups[last_group].key != item.group) {
                auto [it, added] = group_at.try_emplace(item.group, groups.size());
                if (added) groups.push_back(GroupRow{item.group, 0, {}});
                last_group = it->second;
            }
            GroupRow& group = groups[last_group];
            ++group.count;
            if (group.first.size() < per_row) group.first.push_back(&item);
            if (!special) return;
            if (recent.size() < per_row) recent.push_back(&item);
            if (on_this_day.size() < per_row && item.taken != 0) {
                const UtcDate date = utc_date(item.taken);
                if (date.month == today.month && date.day == today.day && date.year < today.year) {
                    on_this_day.push_back(&item);
                }
            }
        });

        Json rows = Json::array();
        std::uint64_t extra = 0;
        if (special) {
            if (on_this_day.size() >= 2) {
                rows.push_back(row_json("onthisday", "On This Day, Years Ago", on_this_day.size(), on_this_day));
                ++extra;
            }
            if (groups.size() >= 2) {
                rows.push_back(row_json("recent", "Recently Added", recent.size(), recent));
                ++extra;
            }
        }
        const PageBounds page = page_bounds(groups.size(), offset, limit);
        for (std::uint64_t i = page.begin; i < page.begin + page.size; ++i) {
            const GroupRow& group = groups[i];
            rows.push_back(row_json(group.key, group.key, group.count, group.first));
        }

        Json out = Json::object();
        out["rows"] = std::move(rows);
        out["offset"] = offset;
        out["extraRows"] = extra;
        out["totalRows"] = static_cast<std::uint64_t>(groups.size());
        out["more"] = page.more;
        out["fileCount"] = file_count;
        return out;
    });
}

}  // namespace sv
