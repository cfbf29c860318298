#pragma once
// Looking at other processes from tests, through /proc.

#include <string_view>
#include <vector>

namespace sv::test {

// Whether the process runs; a zombie (ended, not yet reaped) counts as gone.
bool process_alive(int pid);

// The processes whose parent is `parent` and whose command name is `name`.
std::vector<int> child_processes(int parent, std::string_view name);

}  // namespace sv::test
