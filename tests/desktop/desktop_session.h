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

#include "platform/child_process.h"
#include "test_support/child.h"
#include "test_support/temp_dir.h"
#include "util/json_text.h"

namespace sv::test {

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

    // Starts the desktop program (the harness) in a process group of its
    // own, its output into log(), and gives it back.
    RunningChild start_program(const std::vector<std::string>& extra_args = {}) const;

    // The reports posted so far, one JSON value per line; waits until there
    // are at least `count` of them or the limit passes.
    std::vector<Json> wait_for_reports(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // The X window id of the first visible window with that exact title.
    // The limit matches the longest waits for reports: with sanitizers and
    // several windows starting at once, mapping one can take over 20 s.
    std::optional<std::string> window_id(const std::string& title,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    TempDir dir_;
    RunningChild display_;
    RunningChild window_manager_;
};

// The script a test page starts with: `report(value)` posts a JSON value to
// the harness (through the side server, so it works from any origin), and
// `callAll(list)` runs [name, args] calls one after the other and gives
// {cmd, ok, value | error} for each.
std::string page_helpers();

}  // namespace sv::test
