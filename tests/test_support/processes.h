#pragma once
// Looking at other processes from tests, through /proc.

#include <cstdint>
#include <string_view>
#include <vector>

namespace sv::test {

// Whether the process runs; a zombie (ended, not yet reaped) counts as gone.
bool process_alive(int pid);

// The processes whose parent is `parent` and whose command name is `name`.
std::vector<int> child_processes(int parent, std::string_view name);

// The most memory the process has held at once (VmHWM), in bytes; 0 when
// it is not there.
std::uint64_t peak_memory(int pid);

// The resident memory of `root` and every process descended from it now,
// in bytes.
std::uint64_t family_memory(int root);

}  // namespace sv::test
