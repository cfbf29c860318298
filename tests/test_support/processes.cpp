/*
 * Answers questions about other processes from text files under /proc: stat for name, state and
 * parent, status for peak memory, statm for resident memory. read_stat() looks at one process, and
 * for_each_process() applies it to the numbered entries for child_processes() and family_memory().
 * A process can end at any moment during this, so one whose file cannot be read is passed over or
 * adds nothing.
 */
#include "test_support/processes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace sv::test {
namespace {

struct ProcessStat {
    std::string name;
    char state = '?';
    int parent = 0;
};

// The command name, state and parent from /proc/PID/stat; false when the
// process is not there.
bool read_stat(int pid, ProcessStat& into) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return false;
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses.
    const auto open = text.find('(');
    // Taking the last parenthesis turns "12 (a) b) S 1" into the name "a) b", state S and parent
    // 1.
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    into.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> into.state >> into.parent);
}

// Calls `each` with the pid and stat of every process there is.
template <class Each>
void for_each_process(Each each) {
    std::error_code ec;
    // The error_code forms make a failing walk stop quietly instead of throwing.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(entry.c_str());
        ProcessStat stat;
        if (read_stat(pid, stat)) each(pid, stat);
    }
}

}  // namespace

bool process_alive(int pid) {
    ProcessStat stat;
    return read_stat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

std::vector<int> child_processes(int parent, std::string_view name) {
    std::vector<int> found;
    for_each_process([&](int pid, const ProcessStat& stat) {
        // The kernel cuts the name in stat to 15 characters, so a longer `name` finds nothing.
        if (stat.parent == parent && stat.name == name && stat.state != 'Z') found.push_back(pid);
    });
    return found;
}

std::uint64_t peak_memory(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The figure is in units of 1024 bytes: "VmHWM: 2048 kB" gives 2097152.
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::uint64_t family_memory(int root) {
    std::map<int, int> parents;  // pid -> parent pid
    for_each_process([&](int pid, const ProcessStat& stat) { parents[pid] = stat.parent; });
    std::set<int> family = {root};
    // The map runs in pid order, and a child can have a lower pid than its parent. With root 50,
    // 60 below it and 10 below 60, the first pass adds 60 and the second 10; a pass that adds
    // nothing ends the search.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (family.contains(parent) && family.insert(pid).second) grew = true;
        }
    }
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t total = 0;
    for (const int pid : family) {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        std::uint64_t size = 0;
        std::uint64_t resident = 0;
        // The second field counts pages. Pages shared between members of the family are counted
        // once for each of them.
        if (statm >> size >> resident) total += resident * page;
    }
    return total;
}

}  // namespace sv::test
