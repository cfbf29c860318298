#pragma once
// What a child process started right now would be handed of ours: the test
// starts one the plain way (posix_spawn with no descriptor closed for it,
// as WebKit starts its helper processes), and it reports its descriptors.

#include <set>
#include <string>

namespace sv::test {

// The descriptors above standard error that such a child finds open, each as
// "N -> what it is here" (e.g. "7 -> socket:[81234]"). Descriptors the test
// opened itself are left out when their numbers are in `own`.
std::set<std::string> descriptors_a_child_inherits(const std::set<int>& own = {});

}  // namespace sv::test
