/*
 * Multiplies the page count by the page size, both from sysconf.
 */
#include "platform/physical_memory.h"

#include <unistd.h>

namespace sv {

std::optional<std::uint64_t> physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    // Widened before multiplying: 524288 pages of 4096 bytes would overflow a 32-bit long.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace sv
