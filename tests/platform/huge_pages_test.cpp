// Asking for huge pages for big buffers: the system marks exactly the whole
// 2 MB pieces inside a big buffer, and nothing of a small one.

#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/huge_pages.h"

namespace sv {
namespace {

constexpr std::uintptr_t kMiB = std::uintptr_t{1} << 20;

// Whether the mapping that holds `address` is marked for huge pages ("hg"
// among its flags in /proc/self/smaps).
bool marked_huge(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            inside = address >= start && address < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

TEST(HugePages, OnlyWholePiecesOfBigBuffersAreMarked) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "this system has no huge pages for ordinary memory";
    }
    // One mapping of its own, so that the marks seen are ours; the buffers
    // start 1 MB past a 2 MB boundary.
    const std::size_t span = 24 * kMiB;
    void* mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(mapping) + 2 * kMiB - 1) & ~(2 * kMiB - 1);

    struct Case {
        std::uintptr_t offset, bytes;  // the buffer, from `aligned`
        std::uintptr_t probe;          // an address to look at, from `aligned`
        bool marked;
    };
    const Case cases[] = {
        {kMiB, 2 * kMiB, 2 * kMiB, false},           // too small to be worth it
        {5 * kMiB, 10 * kMiB, 5 * kMiB, false},      // the part before the first whole piece
        {5 * kMiB, 10 * kMiB, 6 * kMiB, true},       // the whole pieces
        {5 * kMiB, 10 * kMiB, 14 * kMiB - 1, true},
        {5 * kMiB, 10 * kMiB, 14 * kMiB, false},     // and the part after the last one
    };
    for (const Case& c : cases) {
        prefer_huge_pages(reinterpret_cast<void*>(aligned + c.offset), c.bytes);
        EXPECT_EQ(marked_huge(aligned + c.probe), c.marked) << c.offset << "+" << c.bytes << " at " << c.probe;
    }
    prefer_huge_pages(nullptr, 64 * kMiB);  // nothing to mark
    ::munmap(mapping, span);
}

}  // namespace
}  // namespace sv
