#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>
#include <unordered_map>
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

// Every child that runs and has not been reaped yet, with whether it leads
// a group of its own. A child is taken out of it under the same lock as it
// is reaped, so a process id in it never names a process that is not ours.
struct ChildRegistry {
    std::mutex mutex;
    std::unordered_map<pid_t, bool> children;  // process id -> leads its own group
    bool ending = false;                      // end_child_processes() ran: no new child
};

ChildRegistry& registry() {
    static auto* children = new ChildRegistry;  // never destroyed: used until the very end
    return *children;
}

bool ending_children() {
    std::lock_guard lock(registry().mutex);
    return registry().ending;
}

void kill_child(pid_t pid, bool own_group) { ::kill(own_group ? -pid : pid, SIGKILL); }

// One step of putting the child's standard streams in place.
struct StreamStep {
    enum Kind { open_file, duplicate } kind = open_file;
    int target = -1;
    const char* path = nullptr;  // open_file
    int flags = 0;
    mode_t mode = 0;
    int source = -1;  // duplicate
};

// Everything the child does between the clone and the exec, prepared in
// full beforehand: the child shares our memory while we wait for it, so it
// may only make system calls, never allocate or take a lock.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    std::array<StreamStep, 4> steps{};
    int step_count = 0;
    bool own_group = false;
    bool end_with_parent = false;
    pid_t parent = 0;
    int error = 0;  // set by the child when it could not run the program

    bool add(StreamStep step) {
        if (step_count == static_cast<int>(steps.size())) return false;
        steps[static_cast<std::size_t>(step_count++)] = step;
        return true;
    }
    bool add_open(int target, const char* path, int flags, mode_t mode = 0) {
        return add({StreamStep::open_file, target, path, flags, mode, -1});
    }
    bool add_duplicate(int source, int target) { return add({StreamStep::duplicate, target, nullptr, 0, 0, source}); }
};

bool route_stream(ChildPlan& plan, ChildOutput how, int target, Fd& read_end, Fd& write_end) {
    switch (how) {
        case ChildOutput::inherit:
            return true;
        case ChildOutput::discard:
            return plan.add_open(target, "/dev/null", O_WRONLY);
        case ChildOutput::capture: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return false;
            read_end.fd = fds[0];
            write_end.fd = fds[1];
            return plan.add_duplicate(write_end.fd, target);
        }
    }
    return false;
}

// Gives up in the child: records why for the parent and ends.
[[noreturn]] void child_fails(ChildPlan& plan) {
    plan.error = errno != 0 ? errno : EINVAL;
    ::_exit(127);
}

void close_from(int lowest) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
    rlimit limit{};
    rlim_t highest = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        highest = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
    }
    for (rlim_t fd = static_cast<rlim_t>(lowest); fd < highest; ++fd) ::close(static_cast<int>(fd));
}

// The child's side, from the clone to the exec: streams in place, every
// other descriptor closed, default signal handling with nothing blocked, a
// group of its own when asked, and, when asked, death as soon as the thread
// that started it ends (which covers our whole process being killed).
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
int child_main(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);

    // Handlers of ours must never run here: the signals we catch, and those
    // a server commonly ignores, get their default handling. Every signal is
    // still blocked (the parent blocked them before the clone).
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        const bool resets = signal == SIGPIPE || signal == SIGINT || signal == SIGTERM || signal == SIGHUP ||
                            signal == SIGCHLD;
        if (resets || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            ::sigemptyset(&fallback.sa_mask);
            ::sigaction(signal, &fallback, nullptr);
        }
    }

    for (int i = 0; i < plan.step_count; ++i) {
        const StreamStep& step = plan.steps[static_cast<std::size_t>(i)];
        int source = step.source;
        if (step.kind == StreamStep::open_file) {
            source = ::open(step.path, step.flags | O_CLOEXEC, step.mode);
            if (source < 0) child_fails(plan);
        }
        if (source == step.target) {
            // Already in place: only the close-on-exec mark must go.
            if (::fcntl(source, F_SETFD, 0) != 0) child_fails(plan);
        } else {
            if (::dup2(source, step.target) < 0) child_fails(plan);
            if (step.kind == StreamStep::open_file) ::close(source);
        }
    }
    close_from(3);

    if (plan.own_group && ::setpgid(0, 0) != 0) child_fails(plan);
    if (plan.end_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan);
        // The parent may have died before the line above: then no signal
        // will ever come, and the child has nobody left to work for.
        if (::getppid() != plan.parent) ::_exit(127);
    }

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    child_fails(plan);
}

// Starts the child as `plan` says and registers it; 0 when it could not be
// started (the program missing or not runnable, or the program ending).
pid_t spawn(const fs::path& program, const std::vector<std::string>& arguments, ChildPlan& plan,
            const std::vector<std::string>* environment = nullptr) {
    if (ending_children()) return 0;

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
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = environment ? envp.data() : environ;
    plan.parent = ::getpid();
    plan.error = 0;

    // The child runs on a stack of its own while this thread waits for its
    // exec (CLONE_VFORK), sharing our memory (CLONE_VM) so nothing is copied.
    constexpr std::size_t stack_size = 256 * 1024;
    void* const stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                               -1, 0);
    if (stack == MAP_FAILED) return 0;

    // No handler of ours may run in the child before it resets them.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stack_size);
    if (pid <= 0) {
        errno = clone_error;
        return 0;
    }

    ChildRegistry& children = registry();
    std::unique_lock lock(children.mutex);
    if (plan.error != 0 || children.ending) {
        // It never ran the program (or it must not, as we are ending).
        if (plan.error == 0) kill_child(pid, plan.own_group);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return 0;
    }
    children.children.emplace(pid, plan.own_group);
    return pid;
}

// Reaps the child if it has ended, and takes it out of the registry under
// the same lock: its raw status; -1 when it cannot be waited for; nothing
// while it still runs.
std::optional<int> try_reap(pid_t pid) {
    ChildRegistry& children = registry();
    std::lock_guard lock(children.mutex);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) return std::nullopt;
        if (done < 0 && errno == EINTR) continue;
        children.children.erase(pid);
        return done == pid ? status : -1;
    }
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
            if (const std::optional<int> status = try_reap(pid)) return status;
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
        // Waits for the end without reaping, so the reaping itself happens
        // under the registry's lock.
        siginfo_t info{};
        const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        if (waited < 0 && errno == EINTR) continue;
        if (const std::optional<int> status = try_reap(pid)) return status;
        if (waited < 0) return -1;
    }
}

// Waits for the child; returns its raw status. With a deadline, kills the
// child's whole group when the deadline passes and sets `timed_out`.
int wait_for_child(pid_t pid, const std::optional<Clock::time_point>& deadline, bool& timed_out) {
    if (const std::optional<int> status = wait_status(pid, deadline)) return *status;
    timed_out = true;
    kill_child(pid, true);
    return *wait_status(pid, std::nullopt);
}

int exit_code_of(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

void end_child_processes() {
    ChildRegistry& children = registry();
    std::lock_guard lock(children.mutex);
    children.ending = true;
    for (const auto& [pid, own_group] : children.children) kill_child(pid, own_group);
}

ChildResult run_child(const fs::path& program, const std::vector<std::string>& arguments, const ChildOptions& options) {
    ChildResult result;
    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = Clock::now() + *options.time_limit;

    ChildPlan plan;
    plan.own_group = true;
    plan.end_with_parent = true;
    Fd out_read, out_write, err_read, err_write;
    bool ok = plan.add_open(0, "/dev/null", O_RDONLY);
    ok = ok && route_stream(plan, options.standard_output, 1, out_read, out_write);
    ok = ok && route_stream(plan, options.standard_error, 2, err_read, err_write);
    if (!ok) return result;

    const pid_t pid = spawn(program, arguments, plan);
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
                std::string& sink = *sinks[i];
                const std::size_t room = options.capture_limit - std::min(sink.size(), options.capture_limit);
                const auto got = static_cast<std::size_t>(n);
                sink.append(buffer, std::min(got, room));
                if (got > room) result.truncated = true;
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
    ChildPlan plan;
    plan.own_group = options.own_group;
    Fd in_read, in_write, out_read, out_write, unused_read, unused_write;
    bool ok = true;
    if (options.input_pipe) {
        int fds[2];
        ok = ::pipe2(fds, O_CLOEXEC) == 0;
        if (ok) {
            in_read.fd = fds[0];
            in_write.fd = fds[1];
            ok = plan.add_duplicate(in_read.fd, 0);
        }
    } else {
        ok = plan.add_open(0, "/dev/null", O_RDONLY);
    }
    if (!options.log_file.empty()) {
        ok = ok && plan.add_open(2, options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (options.standard_output == ChildOutput::capture) {
            ok = ok && route_stream(plan, ChildOutput::capture, 1, out_read, out_write);
        } else {
            ok = ok && plan.add_duplicate(2, 1);
        }
    } else {
        const ChildOutput errors =
            options.standard_error == ChildOutput::capture ? ChildOutput::discard : options.standard_error;
        ok = ok && route_stream(plan, options.standard_output, 1, out_read, out_write);
        ok = ok && route_stream(plan, errors, 2, unused_read, unused_write);
    }
    if (!ok) return child;

    const pid_t pid = spawn(program, arguments, plan, options.environment ? &*options.environment : nullptr);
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
    if (own_group_) kill_child(pid_, true);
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
