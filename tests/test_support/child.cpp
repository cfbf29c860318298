/*
 * Starts programs for the tests from one argument list, whose first element names the program and
 * is looked up in PATH here. start_command hands back a child that is still running, run_command
 * the result of a finished one; the remaining helpers choose the options and go through these two.
 * An empty list starts nothing and gives a default-constructed result.
 */
#include "test_support/child.h"

#include <cstdlib>

namespace sv::test {

namespace fs = std::filesystem;

// The first regular file that others may execute wins, so the order of PATH decides. A name with a
// slash is not looked up, and one found nowhere comes back unchanged.
fs::path program_path(std::string_view name) {
    if (name.find('/') != std::string_view::npos) return fs::path(name);
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
        // An empty entry, as in "/bin::/usr/bin", is skipped and does not mean the current folder.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) &&
            (fs::status(candidate, ec).permissions() & fs::perms::others_exec) != fs::perms::none) {
            return candidate;
        }
    }
    return fs::path(name);
}

namespace {

std::vector<std::string> arguments_of(const std::vector<std::string>& argv) {
    // begin() + 1 would be undefined on an empty list.
    return argv.empty() ? std::vector<std::string>() : std::vector<std::string>(argv.begin() + 1, argv.end());
}

}  // namespace

RunningChild start_command(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty()) return {};
    return start_child(program_path(argv[0]), arguments_of(argv), options);
}

RunningChild start_logged(const std::vector<std::string>& argv, const fs::path& log, bool own_group) {
    StartOptions options;
    options.log_file = log;
    options.own_group = own_group;
    return start_command(argv, options);
}

ChildResult run_command(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return {};
    return run_child(program_path(argv[0]), arguments_of(argv), options);
}

bool run_quietly(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.standard_output = ChildOutput::discard;
    options.standard_error = ChildOutput::discard;
    return run_command(argv, options).succeeded();
}

std::string command_output(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    options.standard_error = ChildOutput::discard;
    return run_command(argv, options).output;
}

}  // namespace sv::test
