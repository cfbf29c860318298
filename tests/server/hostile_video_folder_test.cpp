// A media folder of videos whose frames declare 16000 x 16000 (two H.264
// MP4s that would play as they are, two MJPEG AVIs that would be
// re-encoded), served by the test server program: no picture of them is
// decoded, every item leaves "preparing" in moments, the server and its
// tools stay far from the machine's memory, and the rest of the server
// answers throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "test_support/child.h"
#include "test_support/http_client.h"
#include "test_support/temp_dir.h"
#include "test_support/video_bombs.h"
#include "test_support/wait_until.h"
#include "util/json_text.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTestServer = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-test-server";

// A line "Name:   N kB" of /proc/PID/status, in bytes; 0 when absent.
std::uint64_t status_bytes(int pid, std::string_view name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    return 0;
}

// The resident memory of `root` and all its descendants now.
std::uint64_t tree_memory(int root) {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        std::istringstream rest(text.substr(close + 1));
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::uint64_t sum = 0;
    std::vector<int> pending = {root};
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        sum += status_bytes(pid, "VmRSS");
        for (int child : children[pid]) pending.push_back(child);
    }
    return sum;
}

// Samples the memory of a process tree every 20 ms and keeps the largest.
class MemoryWatch {
public:
    explicit MemoryWatch(int pid)
        : thread_([this, pid] {
              while (!stop_) {
                  const std::uint64_t now = tree_memory(pid);
                  if (now > largest_) largest_ = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~MemoryWatch() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t largest() const { return largest_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> largest_{0};
    std::thread thread_;
};

// Asks "/api/info" again and again and keeps the slowest answer.
class InfoWatch {
public:
    explicit InfoWatch(std::uint16_t port)
        : thread_([this, port] {
              while (!stop_) {
                  const auto start = Clock::now();
                  int status = 0;
                  try {
                      status = get(port, "/api/info").status;
                  } catch (const std::exception&) {
                      // The server is gone: counted below.
                  }
                  const auto took = Clock::now() - start;
                  if (status != 200) ++failures_;
                  if (took > slowest_.load()) slowest_ = took;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~InfoWatch() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Clock::duration slowest() const { return slowest_; }
    int failures() const { return failures_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<Clock::duration> slowest_{Clock::duration::zero()};
    std::atomic<int> failures_{0};
    std::thread thread_;
};

TEST(HostileVideoFolder, HugePicturesAreNeverDecoded) {
    TempDir data;
    TempDir media;
    for (const std::string name : {"wall1.mp4", "wall2.mp4"}) {
        ASSERT_TRUE(write_declared_h264_mp4(media / name, 16000, 16000));
    }
    for (const std::string name : {"slides1.avi", "slides2.avi"}) {
        ASSERT_TRUE(write_declared_mjpeg_avi(media / name, 16000, 16000, 300));
    }
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    const std::uint16_t port = free_port();
    RunningChild server =
        start_logged({kTestServer, data.path().string(), std::to_string(port)}, data / "server.log");
    MemoryWatch memory(server.pid());
    ASSERT_TRUE(wait_until("the test server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    InfoWatch info(port);

    const auto start = Clock::now();
    std::map<std::string, std::string> states;  // file name -> state
    const auto all_settled = [&] {
        states.clear();
        const Json files = get(port, "/api/files").json();
        for (const Json& item : files.at("files")) {
            states[item.at("name").get<std::string>()] = item.at("state").get<std::string>();
        }
        if (states.size() != 4) return false;
        for (const auto& [name, state] : states) {
            if (state == "preparing") return false;
        }
        return true;
    };
    bool settled = false;
    while (!settled && Clock::now() - start < std::chrono::minutes(2)) {
        settled = all_settled();
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(settled) << "still preparing after two minutes";
    for (const auto& [name, state] : states) EXPECT_EQ(state, "unverified") << name;

    info.finish();
    memory.finish();
    EXPECT_LT(info.slowest(), std::chrono::milliseconds(500));
    EXPECT_EQ(info.failures(), 0);
    constexpr std::uint64_t budget = 1536ull * 1024 * 1024;
    EXPECT_LT(memory.largest(), budget);
    EXPECT_LT(status_bytes(server.pid(), "VmHWM"), budget);
    EXPECT_EQ(server.stop(SIGTERM), 0) << read_text(data / "server.log");
    std::printf("largest memory of the server and its tools: %llu MiB\n",
                static_cast<unsigned long long>(memory.largest() >> 20));
}

}  // namespace
}  // namespace sv::test
