// Times the views a television asks for on every screen change, on a
// synthetic index (100,000 items unless the first argument gives another
// count), against one plain copy of the index under its read lock measured
// in the same run. A view should cost no more than a few such copies.
// Usage: bench_views [ITEMS]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library/access_filters.h"
#include "library/views.h"
#include "library/library_state.h"
#include "synthetic_index.h"

namespace {

using namespace sv;
using namespace sv::bench;

// Median seconds per call over several rounds.
double seconds_per_call(const std::function<std::size_t()>& call, int rounds, int calls) {
    std::vector<double> times;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) sink += call();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(end - start).count() / calls);
    }
    if (sink == 0) std::printf("(no result)\n");
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : kItems;
    LibraryState state;
    state.index->replace(synthetic_index(count));
    state.tv_access->replace(TvAccessMap{{"192.0.2.10", TvAccess{"custom", {}, {"/home/ann/Pictures/Camera Roll 1"}}}});

    const int rounds = 7, calls = 5;
    const double copy = seconds_per_call([&] { return state.index->snapshot().size(); }, rounds, calls);

    struct Line {
        const char* name;
        std::function<std::size_t()> call;
    };
    const std::int64_t now = 1721800000;
    const Line lines[] = {
        {"home_rows (offset 0, 12 rows of 24)",
         [&] { return home_rows_body(state, 0, 12, 24, std::nullopt, false, nullptr, now).size(); }},
        {"files_page (offset 19000 of a 20000-item group)",
         [&] { return files_page_text(state, kBigGroupName, 19000, 60, std::nullopt)->size(); }},
        {"files_page (offset 700, 500 items)",
         [&] { return files_page_text(state, kBigGroupName, 700, 500, std::nullopt)->size(); }},
        {"year_summary", [&] { return year_summary_text(state, std::nullopt).size(); }},
        {"search_items (1% match, first page of 60)",
         [&] { return search_items_text(state, "Sunset", 0, 60, std::nullopt).size(); }},
        {"search_items (name-only match, 300 of 10,000)",
         [&] { return search_items_text(state, "_20240", 0, 300, std::nullopt).size(); }},
        {"search_items (name-only match, 10 items)",
         [&] { return search_items_text(state, "_2024001", 0, 300, std::nullopt).size(); }},
        {"visibility_filter (one allowed folder)",
         [&] { return visibility_filter(state, "192.0.2.10")->size(); }},
    };

    std::printf("index: %zu items in %zu month groups; one copy of the index under its lock: %.3f ms\n", count,
                group_summaries(state).size(), copy * 1e3);
    std::printf("%-50s %12s %10s\n", "view", "ms/call", "x copy");
    for (const Line& line : lines) {
        const double t = seconds_per_call(line.call, rounds, calls);
        std::printf("%-50s %12.3f %10.2f\n", line.name, t * 1e3, t / copy);
    }
    return 0;
}
