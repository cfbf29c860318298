/*
 * Turns media items and groups into JSON text, appended piece by piece to one string. The year
 * summary first counts the items in a single pass into years that hold their months, then prints
 * those counts; the group summaries are printed straight from the groups. Years, and the months
 * inside a year, come out in the order in which the items first show them. While counting, the
 * keys are views of the items' group text, so the items must stay unchanged until the call
 * returns.
 */
#include "library/summary_text.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/json_writer.h"

namespace sv {

namespace {

// "March 2024" belongs to the year 2024; a group without a four-digit year
// at its end ("Undated") is its own year.
std::string_view year_key(std::string_view group) {
    // "March 2024" is split at its last space and gives "2024"; in "Trip 12" the tail has only two
    // characters, so the whole text stays the key.
    const std::size_t space = group.rfind(' ');
    if (space == std::string_view::npos) return group;
    const std::string_view tail = group.substr(space + 1);
    if (tail.size() != 4) return group;
    for (char c : tail) {
        if (c < '0' || c > '9') return group;
    }
    return tail;
}

struct MonthCount {
    std::string_view key;
    std::uint64_t count = 0;
};

struct YearCount {
    std::string_view key;
    std::uint64_t count = 0;
    std::vector<MonthCount> months;
};

}  // namespace

std::string year_summary_text(const std::vector<const MediaItem*>& items) {
    std::vector<YearCount> years;
    std::unordered_map<std::string_view, std::size_t> year_at;
    // Months are found by their group text; a group text always maps to the
    // same year, so one map serves every year. The index is in date order,
    // so an item nearly always has the month of the one before it.
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> month_at;
    std::string_view last_group;
    std::pair<std::size_t, std::size_t> last_month{0, 0};
    // Needed when the first item has an empty group: it would equal the empty last_group, skip the
    // lookup and index into years while that is still empty.
    bool have_last = false;
    for (const MediaItem* item : items) {
        if (!have_last || item->group != last_group) {
            auto month = month_at.find(item->group);
            if (month == month_at.end()) {
                const std::string_view key = year_key(item->group);
                // The index stored is the one the push_back below fills. Positions are kept
                // instead of pointers because both vectors may move their elements as they grow.
                auto [y, added] = year_at.try_emplace(key, years.size());
                if (added) years.push_back(YearCount{key, 0, {}});
                YearCount& year = years[y->second];
                year.months.push_back(MonthCount{item->group, 0});
                month = month_at.emplace(item->group, std::pair{y->second, year.months.size() - 1}).first;
            }
            last_month = month->second;
            last_group = item->group;
            have_last = true;
        }
        YearCount& year = years[last_month.first];
        ++year.count;
        ++year.months[last_month.second].count;
    }

    // No items give {"fileCount":0,"years":[]}.
    std::string out = "{\"fileCount\":";
    append_json_number(out, std::uint64_t{items.size()});
    out += ",\"years\":[";
    for (std::size_t y = 0; y < years.size(); ++y) {
        if (y) out += ',';
        out += "{\"count\":";
        append_json_number(out, years[y].count);
        out += ",\"months\":[";
        for (std::size_t m = 0; m < years[y].months.size(); ++m) {
            if (m) out += ',';
            out += "{\"count\":";
            append_json_number(out, years[y].months[m].count);
            out += ",\"key\":";
            append_json_string(out, years[y].months[m].key);
            out += '}';
        }
        out += "],\"year\":";
        append_json_string(out, years[y].key);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string group_summaries_text(const std::vector<GroupInfo>& groups) {
    std::string out = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupInfo& group = groups[i];
        const std::uint64_t count = group.items.size();
        if (i) out += ',';
        out += "{\"count\":";
        append_json_number(out, count);
        out += ",\"key\":";
        append_json_string(out, group.key);
        out += ",\"newest\":";
        append_json_number(out, group.newest);
        out += ",\"photos\":";
        // Photos are whatever is not a video, so videos must not exceed the item count: the
        // subtraction is unsigned and would wrap round.
        append_json_number(out, count - group.videos);
        out += ",\"videos\":";
        append_json_number(out, group.videos);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace sv
