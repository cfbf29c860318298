#include "library/home_rows.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "server/app_state.h"
#include "util/json_writer.h"

namespace sv {

namespace {

struct GroupRow {
    std::string_view key;
    std::uint64_t count = 0;
    std::vector<const MediaItem*> first;  // at most per_row items
};

bool on_this_day(const MediaItem& item, const UtcDate& today) {
    if (item.taken == 0) return false;
    const UtcDate date = utc_date(item.taken);
    return date.month == today.month && date.day == today.day && date.year < today.year;
}

// The rows of the whole index, from what its snapshot keeps: only the
// items that the page shows are looked at.
void whole_index_rows(const LibrarySnapshot& index, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
                      bool special, const UtcDate& today, HomeRows& page) {
    const IndexShape& shape = index.shape();
    if (special) {
        std::vector<const MediaItem*> days;
        for (const std::uint32_t at : shape.by_day[today.month * 32 + today.day]) {
            if (days.size() >= per_row) break;
            if (on_this_day(index[at], today)) days.push_back(&index[at]);
        }
        if (days.size() >= 2) page.rows.push_back(HomeRow{"onthisday", "On This Day, Years Ago", days.size(), days});
        if (shape.groups.size() >= 2) {
            HomeRow recent{"recent", "Recently Added", 0, {}};
            for (std::size_t i = 0; i < index.size() && i < per_row; ++i) recent.items.push_back(&index[i]);
            recent.count = recent.items.size();
            page.rows.push_back(std::move(recent));
        }
    }
    page.extra_rows = page.rows.size();
    const PageBounds bounds = page_bounds(shape.groups.size(), offset, limit);
    for (std::uint64_t g = bounds.begin; g < bounds.begin + bounds.size; ++g) {
        const GroupInfo& group = shape.groups[g];
        HomeRow row{group.key, group.key, group.items.size(), {}};
        for (std::size_t i = 0; i < group.items.size() && i < per_row; ++i) row.items.push_back(&index[group.items[i]]);
        page.rows.push_back(std::move(row));
    }
    page.total_rows = shape.groups.size();
    page.more = bounds.more;
    page.file_count = index.size();
}

// The rows of a filtered list, in one pass: groups in first-appearance
// order with their sizes and first items, the newest items, and this day in
// earlier years.
void filtered_rows(const LibrarySnapshot& index, const std::optional<IdSet>& filter, std::uint64_t offset, std::uint64_t limit,
                   std::uint64_t per_row, bool special, const UtcDate& today, HomeRows& page) {
    std::vector<GroupRow> groups;
    std::unordered_map<std::string_view, std::size_t> group_at;
    std::vector<const MediaItem*> recent;
    std::vector<const MediaItem*> days;
    std::uint64_t file_count = 0;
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
        if (days.size() < per_row && on_this_day(item, today)) days.push_back(&item);
    });

    if (special) {
        if (days.size() >= 2) page.rows.push_back(HomeRow{"onthisday", "On This Day, Years Ago", days.size(), days});
        if (groups.size() >= 2) page.rows.push_back(HomeRow{"recent", "Recently Added", recent.size(), recent});
    }
    page.extra_rows = page.rows.size();
    const PageBounds bounds = page_bounds(groups.size(), offset, limit);
    for (std::uint64_t i = bounds.begin; i < bounds.begin + bounds.size; ++i) {
        const GroupRow& group = groups[i];
        page.rows.push_back(HomeRow{std::string(group.key), std::string(group.key), group.count, group.first});
    }
    page.total_rows = groups.size();
    page.more = bounds.more;
    page.file_count = file_count;
}

}  // namespace

HomeRows home_rows_page(const AppState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
                        const std::optional<IdSet>& filter, bool album_given, std::int64_t now) {
    HomeRows page;
    page.index = state.index->current();
    page.offset = offset;
    const bool special = offset == 0 && !album_given;
    const UtcDate today = utc_date(now < 0 ? 0 : now);
    if (!filter) {
        whole_index_rows(*page.index, offset, limit, per_row, special, today, page);
    } else {
        filtered_rows(*page.index, filter, offset, limit, per_row, special, today, page);
    }
    return page;
}

std::string home_rows_text(const HomeRows& page, const std::string* leading_row) {
    std::string out = "{\"extraRows\":";
    append_json_number(out, page.extra_rows + (leading_row ? 1 : 0));
    out += ",\"fileCount\":";
    append_json_number(out, page.file_count);
    out += ",\"more\":";
    append_json_bool(out, page.more);
    out += ",\"offset\":";
    append_json_number(out, page.offset);
    out += ",\"rows\":[";
    bool first = true;
    if (leading_row) {
        out += *leading_row;
        first = false;
    }
    for (const HomeRow& row : page.rows) {
        if (!first) out += ',';
        first = false;
        out += "{\"count\":";
        append_json_number(out, row.count);
        out += ",\"items\":";
        append_items_json(out, row.items);
        out += ",\"key\":";
        append_json_string(out, row.key);
        out += ",\"title\":";
        append_json_string(out, row.title);
        out += '}';
    }
    out += "],\"totalRows\":";
    append_json_number(out, page.total_rows);
    out += '}';
    return out;
}

Json home_rows(const AppState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
               const std::optional<IdSet>& filter, bool album_given, std::int64_t now) {
    return Json::parse(home_rows_text(home_rows_page(state, offset, limit, per_row, filter, album_given, now)));
}

}  // namespace sv
