#pragma once
// Page arithmetic shared by the views. Offsets and limits come straight from
// request queries, so they may be as large as the type allows: nothing here
// adds them together, which could wrap around and report a wrong page.

#include <algorithm>
#include <cstdint>

namespace sv {

struct PageBounds {
    std::uint64_t begin = 0;  // first index of the page (n when past the end)
    std::uint64_t size = 0;   // how many entries the page holds
    bool more = false;        // entries follow the page (offset + limit < n)
};

// The page [offset, offset + limit) of n entries.
constexpr PageBounds page_bounds(std::uint64_t n, std::uint64_t offset, std::uint64_t limit) {
    if (offset >= n) return PageBounds{n, 0, false};
    const std::uint64_t left = n - offset;
    return PageBounds{offset, std::min(limit, left), limit < left};
}

}  // namespace sv
