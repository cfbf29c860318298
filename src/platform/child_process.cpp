#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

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

// Waits for the child until `deadline` (without one, until it ends): its
// raw status, -1 when it cannot be waited for, nothing while it still runs.
std::optional<int> wait_status(pid_t pid, const std::optional<Clock::time_point>& deadline) {
    if (deadline) {
        Fd pidfd(open_pidfd(pid));
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) return status;
            if (done < 0 && errno != EINTR) return -1;
            if (Clock::now() >= *deadline) return std::nullopt;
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

// Waits for the child; returns its raw status. With a deadline, kills the
// child when the deadline passes and sets `timed_out`.
int wait_for_child(pid_t pid, const std::optional<Clock::time_point>& deadline, bool& timed_out) {
    if (const std::optional<int> status = wait_status(pid, deadline)) return *status;
    timed_out = true;
    ::kill(pid, SIGKILL);
    return *wait_status(pid, std::nullopt);
}

// What every child gets: descriptors above standard error closed, no
// blocked signals and default handling of the signals a server commonly
// ignores or catches; with `own_group`, a process group of its own.
bool set_up_common(SpawnSetup& setup, bool own_group) {
    // Everything above standard error is closed in the child, whether or not
    // it was opened close-on-exec.
    bool ok = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) == 0;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    ok = ok && posix_spawnattr_setsigmask(&setup.attributes, &empty) == 0;
    ok = ok && posix_spawnattr_setsigdefault(&setup.attributes, &defaults) == 0;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ok = ok && posix_spawnattr_setpgroup(&setup.attributes, 0) == 0;
    }
    return ok && posix_spawnattr_setflags(&setup.attributes, flags) == 0;
}

// Starts the program with `environment` (ours when null); 0 when it could
// not be started.
pid_t spawn(const fs::path& program, const std::vector<std::string>& arguments, const SpawnSetup& setup,
            const std::vector<std::string>* environment = nullptr) {
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        envp.reserve(environment->size() + 1);
        for (const std::string& variable : *environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
    }
    char** const env = environment ? envp.data() : environ;
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), env) != 0) return 0;
    return pid;
}

int exit_code_of(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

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
    ok = ok && set_up_common(setup, false);
    if (!ok) return result;

    const pid_t pid = spawn(program, arguments, setup);
    if (pid == 0) return result;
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
    result.exit_code = exit_code_of(status);
    return result;
}

RunningChild start_child(const fs::path& program, const std::vector<std::string>& arguments,
                         const StartOptions& options) {
    RunningChild child;
    SpawnSetup setup;
    Fd in_read, in_write, out_read, out_write, unused_read, unused_write;
    bool ok = true;
    if (options.input_pipe) {
        int fds[2];
        ok = ::pipe2(fds, O_CLOEXEC) == 0;
        if (ok) {
            in_read.fd = fds[0];
            in_write.fd = fds[1];
            ok = posix_spawn_file_actions_adddup2(&setup.actions, in_read.fd, 0) == 0;
        }
    } else {
        ok = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    }
    if (!options.log_file.empty()) {
        const int log_flags = O_WRONLY | O_CREAT | O_APPEND;
        ok = ok && posix_spawn_file_actions_addopen(&setup.actions, 2, options.log_file.c_str(), log_flags, 0600) == 0;
        if (options.standard_output == ChildOutput::capture) {
            ok = ok && route_stream(setup.actions, ChildOutput::capture, 1, out_read, out_write);
        } else {
            ok = ok && posix_spawn_file_actions_adddup2(&setup.actions, 2, 1) == 0;
        }
    } else {
        const ChildOutput errors =
            options.standard_error == ChildOutput::capture ? ChildOutput::discard : options.standard_error;
        ok = ok && route_stream(setup.actions, options.standard_output, 1, out_read, out_write);
        ok = ok && route_stream(setup.actions, errors, 2, unused_read, unused_write);
    }
    ok = ok && set_up_common(setup, options.own_group);
    if (!ok) return child;

    const pid_t pid = spawn(program, arguments, setup, options.environment ? &*options.environment : nullptr);
    if (pid == 0) return child;
    child.pid_ = pid;
    child.own_group_ = options.own_group;
    child.input_ = std::exchange(in_write.fd, -1);
    child.output_ = std::exchange(out_read.fd, -1);
    return child;
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)) {}

RunningChild& RunningChild::operator=(RunningChild&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = std::exchange(other.pid_, -1);
        own_group_ = other.own_group_;
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
    }
    return *this;
}

RunningChild::~RunningChild() { reset(); }

void RunningChild::reset() {
    if (pid_ > 0) stop(SIGTERM, std::chrono::seconds(2));
    close_input();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

// The child has ended and was waited for: what it left in its group goes too.
void RunningChild::finish() {
    if (own_group_) ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

bool RunningChild::write_input(std::string_view text) {
    if (input_ < 0) return false;
    // A child that has ended makes the write fail with EPIPE; the SIGPIPE
    // that comes with it is held back for this thread and taken away, so it
    // never ends our process.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    bool ok = true;
    while (!text.empty()) {
        const ssize_t n = ::write(input_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            if (errno == EPIPE && !already_pending) {
                const timespec no_wait{0, 0};
                sigtimedwait(&pipe_signal, nullptr, &no_wait);
            }
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void RunningChild::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

bool RunningChild::read_output(std::string& into, std::chrono::milliseconds limit) {
    if (output_ < 0) return false;
    const std::optional<Clock::time_point> deadline = Clock::now() + limit;
    for (;;) {
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<int> RunningChild::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const std::optional<int> status = wait_status(pid_, Clock::now() + limit);
    if (!status) return std::nullopt;
    finish();
    return exit_code_of(*status);
}

int RunningChild::stop(int signal, std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    ::kill(own_group_ ? -pid_ : pid_, signal);
    std::optional<int> status = wait_status(pid_, Clock::now() + grace);
    if (!status) {
        ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
        status = wait_status(pid_, std::nullopt);
    }
    finish();
    return exit_code_of(*status);
}

}  // namespace sv
