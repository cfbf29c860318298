/*
 * Finds out which open descriptors pass to a spawned child by starting the child_report tool and
 * reading its output through a pipe. Output lines that begin with "fd:" give the numbers, and what
 * each one refers to is looked up in this process, not in the child. The pipe is read to its end
 * before the child is reaped, so a long report cannot leave both sides waiting.
 */
#include "test_support/inherited_descriptors.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace sv::test {

std::set<std::string> descriptors_a_child_inherits(const std::set<int>& own) {
    const std::string reporter = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/child_report";
    int out[2];
    // Close-on-exec keeps both pipe ends out of the report; the copy made on descriptor 1 does not
    // carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the reporting child");

    // Only its standard streams are set up; everything else it has
    // is what it inherited.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(reporter.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, reporter.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + reporter);
    }
    std::string report;
    std::array<char, 4096> buffer{};
    // The end of the pipe can only show because this process has closed its own write end above.
    // An interrupted read is tried again.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
        if (n > 0) {
            report.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    std::set<std::string> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("fd:", 0) != 0) continue;
        const int fd = std::stoi(line.substr(3));
        if (own.count(fd) != 0) continue;
        std::array<char, 256> target{};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink() adds no terminator, so the text is built from the returned length.
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        found.insert(std::to_string(fd) + " -> " + (n > 0 ? std::string(target.data(), n) : "(closed since)"));
    }
    return found;
}

}  // namespace sv::test
