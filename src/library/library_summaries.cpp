#include "library/library_summaries.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/view_input.h"
#include "server/app_state.h"

namespace sv {

namespace {

std::string_view year_key(std::string_view group) {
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

struct GroupSummary {
    std::string_view key;
    std::uint64_t count = 0;
    std::uint64_t videos = 0;
    std::int64_t newest = 0;
};

}  // namespace

Json year_summary(const AppState& state, const std::optional<IdSet>& filter) {
    return state.index->read([&](const std::vector<MediaItem>& index) {
        std::vector<YearCount> years;
        std::unordered_map<std::string_view, std::size_t> year_at;
        // Months are found by their group text; a group text always maps to
        // the same year, so one map serves every year.
        std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> month_at;
        std::uint64_t file_count = 0;
        for_each_input(index, filter, [&](const MediaItem& item) {
            ++file_count;
            auto month = month_at.find(item.group);
            if (month == month_at.end()) {
                const std::string_view key = year_key(item.group);
                auto [y, added] = year_at.try_emplace(key, years.size());
                if (added) years.push_back(YearCount{key, 0, {}});
                YearCount& year = years[y->second];
                year.months.push_back(MonthCount{item.group, 0});
                month = month_at.emplace(item.group, std::pair{y->second, year.months.size() - 1}).first;
            }
            YearCount& year = years[month->second.first];
            ++year.count;
            ++year.months[month->second.second].count;
        });

        Json list = Json::array();
        for (const YearCount& year : years) {
            Json months = Json::array();
            for (const MonthCount& month : year.months) {
                Json m = Json::object();
                m["key"] = month.key;
                m["count"] = month.count;
                months.push_back(std::move(m));
            }
            Json y = Json::object();
            y["year"] = year.key;
            y["count"] = year.count;
            y["months"] = std::move(months);
            list.push_back(std::move(y));
        }
        Json out = Json::object();
        out["years"] = std::move(list);
        out["fileCount"] = file_count;
        return out;
    });
}

Json group_summaries(const AppState& state) {
    return state.index->read([&](const std::vector<MediaItem>& index) {
        std::vector<GroupSummary> groups;
        std::unordered_map<std::string_view, std::size_t> group_at;
        for (const MediaItem& item : index) {
            auto [it, added] = group_at.try_emplace(item.group, groups.size());
            if (added) groups.push_back(GroupSummary{item.group, 0, 0, item.taken});
            GroupSummary& group = groups[it->second];
            ++group.count;
            if (item.type == "video") ++group.videos;
            group.newest = std::max(group.newest, item.taken);
        }

        Json out = Json::array();
        for (const GroupSummary& group : groups) {
            Json g = Json::object();
            g["key"] = group.key;
            g["count"] = group.count;
            g["videos"] = group.videos;
            g["photos"] = group.count - group.videos;
            g["newest"] = group.newest;
            out.push_back(std::move(g));
        }
        return out;
    });
}

}  // namespace sv
