#include "desktop_session.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const fs::path& output, int extra_fd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    const int out = output.empty() ? open("/dev/null", O_WRONLY)
                                   : open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    if (extra_fd >= 0) dup2(extra_fd, 3);
    for (int fd = extra_fd >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const fs::path& output) : pid_(spawn(argv, output)) {}

Child::Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child() { stop(); }

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            kill(-pid_, SIGKILL);  // whatever it left behind in its group
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

void Child::stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            kill(-pid_, SIGKILL);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string command_output(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        close(pipe_fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string text;
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) text.append(buffer.data(), static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

DesktopSession::DesktopSession() {
    for (const char* sub : {"home", "data", "config", "cache", "run", "pages"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_A11Y", "none", 1);

    // The X server picks a free display number and writes it to fd 3.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::abort();
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                             dir_ / "xvfb.txt", pipe_fds[1]);
    close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    display_pid_ = xvfb;
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    window_manager_ = Child({"openbox", "--sm-disable"}, dir_ / "openbox.txt");
    std::this_thread::sleep_for(300ms);
}

DesktopSession::~DesktopSession() {
    window_manager_.stop();
    if (display_pid_ > 0) {
        kill(-display_pid_, SIGTERM);
        waitpid(display_pid_, nullptr, 0);
    }
}

void DesktopSession::write_page(const std::string& name, const std::string& html) const {
    write_text(pages() / name, html);
}

Child DesktopSession::start_program(const std::vector<std::string>& extra_args) const {
    std::vector<std::string> argv = {"dbus-run-session", "--",
                                     std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-desktop-harness",
                                     pages().string(), report().string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return Child(argv, log());
}

std::vector<Json> DesktopSession::wait_for_reports(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Json> reports;
    for (;;) {
        reports.clear();
        std::ifstream in(report());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) reports.push_back(Json::parse(line, nullptr, false));
        }
        if (reports.size() >= count || std::chrono::steady_clock::now() > deadline) return reports;
        std::this_thread::sleep_for(50ms);
    }
}

std::optional<std::string> DesktopSession::window_id(const std::string& title, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::istringstream ids(command_output({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
        std::string id;
        if (ids >> id) return id;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

std::string page_helpers() {
    return R"JS(
const report = (value) => fetch("http://127.0.0.1:8081/report",
    { method: "POST", mode: "no-cors", body: JSON.stringify(value) });
const bridgeInvoke = () => {
  const b = window.__SOLVARINE__;
  return b && ((b.core && b.core.invoke) || b.invoke);
};
const callAll = async (calls) => {
  const results = [];
  for (const [cmd, args] of calls) {
    try {
      results.push({ cmd, ok: true, value: await bridgeInvoke()(cmd, args) });
    } catch (error) {
      results.push({ cmd, ok: false, error });
    }
  }
  return results;
};
)JS";
}

}  // namespace sv::test
