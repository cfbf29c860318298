#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

extern char** environ;

namespace sv {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Closes a descriptor once, when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool route_stream(posix_spawn_file_actions_t& actions, ChildOutput how, int target, Fd& read_end, Fd& write_end) {
    switch (how) {
        case ChildOutput::inherit:
            return true;
        case ChildOutput::discard:
            return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0) == 0;
        case ChildOutput::capture: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return false;
            read_end.fd = fds[0];
            write_end.fd = fds[1];
            return posix_spawn_file_actions_adddup2(&actions, write_end.fd, target) == 0;
        }
    }
    return false;
}

// Milliseconds left before `deadline` for poll(): -1 without a deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits for the child; returns its raw status. With a deadline, kills the
// child when the deadline passes and sets `timed_out`.
int wait_for_child(pid_t pid, const std::optional<Clock::time_point>& deadline, bool& timed_out) {
    if (deadline) {
        Fd pidfd(open_pidfd(pid));
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) return status;
            if (done < 0 && errno != EINTR) return -1;
            if (Clock::now() >= *deadline) {
                timed_out = true;
                ::kill(pid, SIGKILL);
                break;
            }
            if (pidfd.fd >= 0) {
                pollfd p{pidfd.fd, POLLIN, 0};
                ::poll(&p, 1, poll_timeout(deadline));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

ChildResult run_child(const fs::path& program, const std::vector<std::string>& arguments, const ChildOptions& options) {
    ChildResult result;
    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = Clock::now() + *options.time_limit;

    SpawnSetup setup;
    Fd out_read, out_write, err_read, err_write;
    bool ok = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    ok = ok && route_stream(setup.actions, options.standard_output, 1, out_read, out_write);
    ok = ok && route_stream(setup.actions, options.standard_error, 2, err_read, err_write);
    // Everything above standard error is closed in the child, whether or not
    // it was opened close-on-exec.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) == 0;

    // The child starts with no blocked signals and default handling of the
    // signals a server commonly ignores or catches.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    ok = ok && posix_spawnattr_setsigmask(&setup.attributes, &empty) == 0;
    ok = ok && posix_spawnattr_setsigdefault(&setup.attributes, &defaults) == 0;
    ok = ok && posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ok) return result;

    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
        return result;
    }
    result.started = true;
    out_write.reset();
    err_write.reset();

    // Read both captured streams until they close (or the time runs out).
    std::array<pollfd, 2> polls{};
    std::array<std::string*, 2> sinks{&result.output, &result.errors};
    std::array<int, 2> fds{out_read.fd, err_read.fd};
    char buffer[65536];
    for (;;) {
        nfds_t count = 0;
        std::array<std::size_t, 2> which{};
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0) continue;
            polls[count] = pollfd{fds[i], POLLIN, 0};
            which[count] = i;
            ++count;
        }
        if (count == 0) break;
        const int ready = ::poll(polls.data(), count, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) break;  // the time limit ran out; the wait below kills the child
        for (nfds_t k = 0; k < count; ++k) {
            if (polls[k].revents == 0) continue;
            const std::size_t i = which[k];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i] = -1;
            }
        }
    }

    const int status = wait_for_child(pid, deadline, result.timed_out);
    if (status >= 0 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace sv
