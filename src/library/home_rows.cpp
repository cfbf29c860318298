/*
 * Builds the rows of the home screen from one index snapshot and writes them as a JSON reply.
 * Without a filter the rows come from the shape that the snapshot keeps; with one they are
 * gathered in a single pass over the matching items. Both ways fill the same page structure, with
 * the special rows ahead of the group rows. The reply is sent in three parts, so that the costly
 * middle part, the row texts, can be kept in the snapshot and shared between calls while the head
 * and tail are written anew.
 */
#include "library/home_rows.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "library/library_state.h"
#include "util/json_writer.h"

namespace sv {

namespace {

// A group while the filtered list is being read. `key` views the group text held by an item, so
// the snapshot must outlive it. `count` goes on rising after `first` is full.
struct GroupRow {
    std::string_view key;
    std::uint64_t count = 0;
    std::vector<const MediaItem*> first;  // at most per_row items
};

// An item without a date (0) never matches, and neither does one from the current year: on 12 May
// 2024 an item of 12 May 2021 counts, one taken that same morning does not.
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
        // The slot number must match the one build_shape fills: 12 May is 5 * 32 + 12 = 172. A
        // slot mixes all years, so on_this_day still has to drop the items of this year.
        for (const std::uint32_t at : shape.by_day[today.month * 32 + today.day]) {
            if (days.size() >= per_row) break;
            if (on_this_day(index[at], today)) days.push_back(&index[at]);
        }
        // The two items needed are counted after the per_row cap, so a per_row of 0 or 1 gives no
        // such row. The row's count is the number of items shown, not of all matches.
        if (days.size() >= 2) page.rows.push_back(HomeRow{"onthisday", "On This Day, Years Ago", days.size(), days});
        // With a single group this row would repeat the first items of that group's own row.
        if (shape.groups.size() >= 2) {
            HomeRow recent{"recent", "Recently Added", 0, {}};
            for (std::size_t i = 0; i < index.size() && i < per_row; ++i) recent.items.push_back(&index[i]);
            recent.count = recent.items.size();
            page.rows.push_back(std::move(recent));
        }
    }
    // Taken before the group rows are added, while the list holds nothing but special rows.
    page.extra_rows = page.rows.size();
    const PageBounds bounds = page_bounds(shape.groups.size(), offset, limit);
    for (std::uint64_t g = bounds.begin; g < bounds.begin + bounds.size; ++g) {
        const GroupInfo& group = shape.groups[g];
        // The count is that of the whole group while the items stop at per_row: a group of 120
        // with per_row 20 gives count 120 and 20 items.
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
        // Neighbouring items mostly share a group, so the map is asked only when the group
        // changes.
        if (groups.empty() || groups[last_group].key != item.group) {
            // The offered value is the index that push_back is about to fill. Groups met in the
            // order May, April, May get 0, 1 and again 0.
            auto [it, added] = group_at.try_emplace(item.group, groups.size());
            if (added) groups.push_back(GroupRow{item.group, 0, {}});
            last_group = it->second;
        }
        // Taken only after a possible push_back, which may move the whole vector and leave an
        // earlier reference dangling.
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

HomeRows page_of(SnapshotPtr index, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
                 const std::optional<IdSet>& filter, bool album_given, const UtcDate& today) {
    HomeRows page;
    // The page takes hold of the snapshot first and the rows are built from `*page.index`, so
    // their item pointers stay valid as long as the page lives.
    page.index = std::move(index);
    page.offset = offset;
    const bool special = offset == 0 && !album_given;
    if (!filter) {
        whole_index_rows(*page.index, offset, limit, per_row, special, today, page);
    } else {
        filtered_rows(*page.index, filter, offset, limit, per_row, special, today, page);
    }
    return page;
}

// The row objects of a page, one after another, and the counts around them.
struct RowsText {
    std::string text;
    std::uint64_t extra_rows = 0;
    std::uint64_t total_rows = 0;
    std::uint64_t file_count = 0;
    bool more = false;
};

// Turns the item pointers into text, so the result no longer depends on the snapshot and can be
// cached inside it without the snapshot holding itself alive.
RowsText rows_text_of(const HomeRows& page) {
    RowsText out{{}, page.extra_rows, page.total_rows, page.file_count, page.more};
    std::size_t items = 0;
    for (const HomeRow& row : page.rows) items += row.items.size();
    // An estimate of 600 bytes per item and 100 per row, which spares most of the regrowing; a
    // longer text still fits, at the cost of another allocation.
    out.text.reserve(items * 600 + page.rows.size() * 100);
    for (const HomeRow& row : page.rows) {
        // Every row writes at least its braces, so the text is empty only before the first row.
        if (!out.text.empty()) out.text += ',';
        out.text += "{\"count\":";
        append_json_number(out.text, row.count);
        out.text += ",\"items\":";
        append_items_json(out.text, row.items);
        out.text += ",\"key\":";
        append_json_string(out.text, row.key);
        out.text += ",\"title\":";
        append_json_string(out.text, row.title);
        out.text += '}';
    }
    return out;
}

}  // namespace

HomeRows home_rows_page(const LibraryState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
                        const std::optional<IdSet>& filter, bool album_given, std::int64_t now) {
    // A clock before 1970 counts as 1 January 1970.
    return page_of(state.index->current(), offset, limit, per_row, filter, album_given, utc_date(now < 0 ? 0 : now));
}

std::vector<std::shared_ptr<const std::string>> home_rows_body(const LibraryState& state, std::uint64_t offset,
                                                               std::uint64_t limit, std::uint64_t per_row,
                                                               const std::optional<IdSet>& filter, bool album_given,
                                                               const std::string* leading_row, std::int64_t now,
                                                               CacheUse use) {
    // Taken once, so the cache that is asked and the items that are read belong to the same
    // snapshot even if a new one is published meanwhile.
    const SnapshotPtr index = state.index->current();
    const UtcDate today = utc_date(now < 0 ? 0 : now);
    const auto make = [&] { return rows_text_of(page_of(index, offset, limit, per_row, filter, album_given, today)); };
    std::shared_ptr<const RowsText> rows;
    if (filter) {
        if (use == CacheUse::ready_only) return {};
        rows = std::make_shared<const RowsText>(make());
    } else {
        // The rows of the whole index depend on the query and, through "On
        // This Day", on the date: made once per snapshot for each.
        const std::string key = "rows\n" + std::to_string(offset) + "\n" + std::to_string(limit) + "\n" +
                                std::to_string(per_row) + "\n" + (album_given ? "album" : "") + "\n" +
                                std::to_string(today.year) + "-" + std::to_string(today.month) + "-" +
                                std::to_string(today.day);
        rows = index->cached<RowsText>(key, use, make);
        if (!rows) return {};
    }

    std::string head = "{\"extraRows\":";
    // `leading_row` is not part of the cache key, so it must stay out of the cached text; it is
    // counted here and written into the head.
    append_json_number(head, rows->extra_rows + (leading_row ? 1 : 0));
    head += ",\"fileCount\":";
    append_json_number(head, rows->file_count);
    head += ",\"more\":";
    append_json_bool(head, rows->more);
    head += ",\"offset\":";
    append_json_number(head, offset);
    head += ",\"rows\":[";
    if (leading_row) {
        head += *leading_row;
        // The cached text begins without a comma, and an empty one must not leave a comma before
        // the closing bracket.
        if (!rows->text.empty()) head += ',';
    }
    std::string tail = "],\"totalRows\":";
    append_json_number(tail, rows->total_rows);
    tail += '}';
    // The middle part points at the text inside `rows` but shares ownership of the whole object,
    // so the cached text is sent without a copy and outlives its removal from the cache.
    return {std::make_shared<const std::string>(std::move(head)), std::shared_ptr<const std::string>(rows, &rows->text),
            std::make_shared<const std::string>(std::move(tail))};
}

Json home_rows(const LibraryState& state, std::uint64_t offset, std::uint64_t limit, std::uint64_t per_row,
               const std::optional<IdSet>& filter, bool album_given, std::int64_t now) {
    std::string text;
    for (const auto& part : home_rows_body(state, offset, limit, per_row, filter, album_given, nullptr, now)) {
        text += *part;
    }
    return Json::parse(text);
}

}  // namespace sv
