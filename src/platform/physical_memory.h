#pragma once
// How much memory the machine has.

#include <cstdint>
#include <optional>

namespace sv {

// The machine's physical memory in bytes, when it can be had.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace sv
