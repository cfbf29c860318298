/*
 * Answers questions about the process's surroundings from environment variables, /proc and the
 * scheduler, with an empty result where the system gives no answer. The program's folder is
 * derived from its path, and the data folder from two variables read through env_var. Nothing is
 * cached, so each call asks the system again.
 */
#include "platform/environment.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace sv {
namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> running_program_path() {
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec || exe.empty()) return std::nullopt;
    constexpr std::string_view deleted = " (deleted)";
    // "/opt/run (deleted)" loses its last 10 characters and gives "/opt/run".
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    return fs::path(exe);
}

std::optional<fs::path> program_folder() {
    const auto exe = running_program_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

std::string this_host_name() {
    char name[256] = {};
    // The last byte is kept back and stays zero, so even a cut name ends properly.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::optional<unsigned> logical_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the affinity mask, not the machine: a process pinned to 4 of 16 processors gets 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::nullopt;
}

fs::path default_data_folder() {
    fs::path base;
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env_var("HOME"); home && !home->empty()) {
        base = fs::path(*home) / ".local" / "share";
    } else {
        std::error_code ec;
        return fs::current_path(ec);
    }
    const fs::path folder = base / "com.solvarine.app";
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

}  // namespace sv
