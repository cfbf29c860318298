#pragma once
// Helpers for tests that run scans on real temporary trees.

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/library_state.h"

namespace sv::test_tree {

// Raises the scan generation as start_scan does, without starting a thread.
inline std::uint64_t next_generation(LibraryState& state) {
    return state.scan_generation->write([](std::uint64_t& g) { return ++g; });
}

// Waits (up to 20 s) until `done` holds.
template <typename F>
bool wait_until(F&& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Scan threads hold copies of the state; once only ours is left, every scan
// thread has ended.
inline bool wait_for_scan_threads(const LibraryState& state) {
    return wait_until([&] { return state.registry.use_count() == 1; });
}

inline std::vector<PrepJob> drain(JobQueue& queue) {
    std::vector<PrepJob> jobs;
    while (queue.pending() > 0) jobs.push_back(queue.receive());
    return jobs;
}

}  // namespace sv::test_tree
