#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace sv {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this a buffer holds at most one whole huge page; not worth a call.
constexpr std::size_t kWorthFrom = std::size_t{4} << 20;

}  // namespace

void prefer_huge_pages(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < kWorthFrom) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    // Without huge page support the call fails, and nothing changes.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace sv
