#include "test_support/processes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    into.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> into.state >> into.parent);
}

}  // namespace

bool process_alive(int pid) {
    ProcessStat stat;
    return read_stat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

std::vector<int> child_processes(int parent, std::string_view name) {
    std::vector<int> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(entry.c_str());
        ProcessStat stat;
        if (read_stat(pid, stat) && stat.parent == parent && stat.name == name && stat.state != 'Z') {
            found.push_back(pid);
        }
    }
    return found;
}

}  // namespace sv::test
