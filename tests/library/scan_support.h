#pragma once
// Helpers for tests that run scans on real temporary trees.

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "library/library_state.h"
#include "library/scan.h"
#include "util/unicode.h"
#include "test_support/wait_until.h"

namespace sv::test_tree {

// Raises the scan generation as start_scan does, without starting a thread.
inline std::uint64_t next_generation(LibraryState& state) {
    return state.scan_generation->write([](std::uint64_t& g) { return ++g; });
}

// Scan threads hold copies of the state; once only ours is left, every scan
// thread has ended.
inline ::testing::AssertionResult wait_for_scan_threads(const LibraryState& state) {
    return test::wait_until("every scan thread to end", [&] { return state.registry.use_count() == 1; });
}

// An item as the scan builds it, as far as its place in the index goes.
inline MediaItem named(const std::string& name, std::int64_t taken) {
    MediaItem item;
    item.name = name;
    item.taken = taken;
    return item;
}

// The scan's order of the index over whole items: the comparison the scan
// sorts with, on keys made as the scan makes them (the lower-cased name).
inline bool index_order_of_items(const MediaItem& a, const MediaItem& b) {
    const std::string a_name = unicode_lower(a.name);
    const std::string b_name = unicode_lower(b.name);
    return index_order({a.taken, a_name, {}}, {b.taken, b_name, {}});
}

// True when the items stand in the order the scan gives the index.
inline bool in_index_order(const std::vector<MediaItem>& items) {
    return std::is_sorted(items.begin(), items.end(), index_order_of_items);
}

inline std::vector<PrepJob> drain(JobQueue& queue) {
    std::vector<PrepJob> jobs;
    while (queue.pending() > 0) jobs.push_back(queue.receive());
    return jobs;
}

}  // namespace sv::test_tree
