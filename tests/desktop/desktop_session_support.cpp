#include "desktop_session.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/wait_until.h"

namespace sv::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

    // The X server picks a free display number and writes it to its
    // standard output; its messages go to xvfb.txt. Servers started at the
    // same moment by other tests may race for a number, so a server that
    // ends without one is started again.
    std::string number;
    for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
        StartOptions display;
        display.standard_output = ChildOutput::capture;
        display.log_file = dir_ / ("xvfb-" + std::to_string(attempt) + ".txt");
        display.own_group = true;
        display_ = start_command({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                                 display);
        while (number.find('\n') == std::string::npos && display_.read_output(number, 60s)) {
        }
        number = number.substr(0, number.find('\n'));
        if (number.empty()) display_.stop(SIGTERM);
    }
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start; see " << (dir_ / "xvfb-0.txt");
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    window_manager_ = start_logged({"openbox", "--sm-disable"}, dir_ / "openbox.txt", true);
    std::this_thread::sleep_for(300ms);
}

DesktopSession::~DesktopSession() {
    window_manager_.stop(SIGTERM, 2s);
    display_.stop(SIGTERM);
}

void DesktopSession::write_page(const std::string& name, const std::string& html) const {
    write_text(pages() / name, html);
}

RunningChild DesktopSession::start_program(const std::vector<std::string>& extra_args) const {
    std::vector<std::string> argv = {"dbus-run-session", "--",
                                     std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-desktop-harness",
                                     pages().string(), report().string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return start_logged(argv, log(), true);
}

std::vector<Json> DesktopSession::wait_for_reports(std::size_t count, std::chrono::milliseconds limit) const {
    std::vector<Json> reports;
    (void)wait_until("reports from the page", [&] {
        reports.clear();
        std::ifstream in(report());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) reports.push_back(Json::parse(line, nullptr, false));
        }
        return reports.size() >= count;
    }, limit);
    return reports;
}

std::optional<std::string> DesktopSession::window_id(const std::string& title, std::chrono::milliseconds limit) const {
    std::optional<std::string> found;
    (void)wait_until("a window titled " + title, [&] {
        std::istringstream ids(command_output({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
        std::string id;
        if (ids >> id) found = id;
        return found.has_value();
    }, limit);
    return found;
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
