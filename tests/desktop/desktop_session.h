#pragma once
// A desktop for the window tests: a virtual X display with a window manager,
// a home folder of its own, and the desktop program (the test harness build)
// started in it under its own session bus. Everything started here runs in
// its own process group and is ended with the session.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "test_support/temp_dir.h"
#include "util/json_text.h"

namespace sv::test {

// A started program; ended (with its whole process group) when destroyed.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::filesystem::path& output);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    // The exit status, or nothing when it still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    void stop();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs a command to its end and gives its standard output.
std::string command_output(const std::vector<std::string>& argv);

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();

    const TempDir& dir() const { return dir_; }
    std::filesystem::path pages() const { return dir_ / "pages"; }
    std::filesystem::path report() const { return dir_ / "report.txt"; }
    std::filesystem::path log() const { return dir_ / "program.txt"; }

    // Writes a page that the harness serves at "/page/NAME" ("index.html" is "/").
    void write_page(const std::string& name, const std::string& html) const;

    // Starts the desktop program (the harness) and gives it back.
    Child start_program(const std::vector<std::string>& extra_args = {}) const;

    // The reports posted so far, one JSON value per line; waits until there
    // are at least `count` of them or the limit passes.
    std::vector<Json> wait_for_reports(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // The X window id of the first visible window with that exact title.
    std::optional<std::string> window_id(const std::string& title,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    TempDir dir_;
    pid_t display_pid_ = -1;
    Child window_manager_;
};

// The script a test page starts with: `report(value)` posts a JSON value to
// the harness (through the side server, so it works from any origin), and
// `callAll(list)` runs [name, args] calls one after the other and gives
// {cmd, ok, value | error} for each.
std::string page_helpers();

}  // namespace sv::test
