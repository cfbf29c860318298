// A media folder holding decompression bombs (files of a few bytes whose
// headers declare gigapixels) beside a real camera photo, served by the
// test server program: the bombs are refused in moments, memory stays low,
// the real photo gets its thumbnail and the rest of the server answers
// throughout.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "test_support/child.h"
#include "test_support/http_client.h"
#include "test_support/picture_bombs.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"
#include "util/json_text.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTestServer = std::string(SOLVARINE_TEST_TOOLS_DIR) + "/solvarine-test-server";

// The most memory a process has held at once (VmHWM), in bytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

std::uint64_t peak_memory(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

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

TEST(HostilePictures, BombsInAMediaFolderAreRefusedQuickly) {
    TempDir data;
    TempDir media;
    write_declared_jpeg(media / "progressive.jpg", 65500, 65500, true);
    write_declared_gif(media / "frame.gif", 60000, 60000);
    write_blank_png(media / "interlaced.png", 30000, 30000, true);
    write_blank_png(media / "wide.png", 120000, 12000, false);
    ASSERT_TRUE(run_quietly({"ffmpeg", "-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1", "-q:v", "2",
                             (media / "camera.jpg").string()}));
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    // Should the pictures ever be decoded again, the address-space limit
    // makes the server fail instead of taking the machine's memory
    // (AddressSanitizer reserves terabytes of address space up front, so a
    // sanitized server runs without it).
    const std::uint16_t port = free_port();
    std::vector<std::string> command = {kTestServer, data.path().string(), std::to_string(port)};
    if (!sanitized_build) command.insert(command.begin(), {"prlimit", "--as=6000000000"});
    RunningChild server = start_logged(command, data / "server.log");
    ASSERT_TRUE(wait_until("the test server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    InfoWatch info(port);

    // The preparation workers make every photo's thumbnail as the scan finds
    // it; meanwhile every picture is asked for at once.
    std::map<std::string, std::string> ids;  // file name -> media id
    ASSERT_TRUE(wait_until("the scan to index the five files", [&] {
        const Json files = get(port, "/api/files").json().at("files");
        for (const Json& item : files) ids[item.at("name").get<std::string>()] = item.at("id").get<std::string>();
        return ids.size() == 5;
    }));
    struct Answer {
        int status = 0;
        std::string body;
        Clock::duration took{};
    };
    std::map<std::string, Answer> answers;  // target -> answer
    for (const auto& [name, id] : ids) {
        answers["/thumbnails/" + id];
        answers["/display/" + id + "?h=1080"];
    }
    std::vector<std::thread> requests;
    for (auto& [target, answer] : answers) {
        requests.emplace_back([&, target = target, answer = &answer] {
            const auto start = Clock::now();
            HttpReply reply;
            try {
                reply = get(port, target);
            } catch (const std::exception&) {
                // No answer: status 0.
            }
            *answer = Answer{reply.status, reply.body, Clock::now() - start};
        });
    }
    for (std::thread& request : requests) request.join();

    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        const Answer& thumbnail = answers["/thumbnails/" + id];
        const Answer& display = answers["/display/" + id + "?h=1080"];
        EXPECT_LT(thumbnail.took, std::chrono::seconds(10));
        EXPECT_LT(display.took, std::chrono::seconds(10));
        EXPECT_EQ(display.status, 200);
        if (name == "camera.jpg") {
            EXPECT_EQ(thumbnail.status, 200);
            EXPECT_TRUE(thumbnail.body.starts_with("\xFF\xD8"));
            EXPECT_NE(display.body, read_text(media / name));  // a display picture, not the photo itself
        } else {
            EXPECT_EQ(thumbnail.status, 404);
            EXPECT_EQ(display.body, read_text(media / name));  // no picture: the file itself
        }
    }
    EXPECT_TRUE(wait_until("the preparation to finish", [&] {
        return get(port, "/api/info").json().at("progress").at("queued") == 0;
    }));

    info.finish();
    EXPECT_LT(info.slowest(), std::chrono::milliseconds(500));
    EXPECT_EQ(info.failures(), 0);
    ASSERT_FALSE(server.wait(std::chrono::milliseconds(0))) << "the server ended\n" << read_text(data / "server.log");
    EXPECT_LT(peak_memory(server.pid()), 1024u * 1024 * 1024);
    EXPECT_EQ(server.stop(SIGTERM), 0) << read_text(data / "server.log");
}

// The resident memory of a process and all its descendants, sampled every
// 20 ms; keeps the largest sum.
class FamilyMemoryWatch {
public:
    explicit FamilyMemoryWatch(int pid)
        : thread_([this, pid] {
              while (!stop_) {
                  const std::uint64_t now = family_memory(pid);
                  if (now > peak_.load()) peak_ = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~FamilyMemoryWatch() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t peak() const { return peak_; }

private:
    // Resident bytes of `root` and every process descended from it.
    static std::uint64_t family_memory(int root) {
        std::map<int, int> parents;  // pid -> parent pid
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text;
            std::getline(stat, text);
            // "pid (command) state ppid ...": the command may hold spaces.
            const std::size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            int parent = 0;
            if (rest >> state >> parent) parents[std::stoi(name)] = parent;
        }
        std::set<int> family = {root};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, parent] : parents) {
                if (family.contains(parent) && family.insert(pid).second) grew = true;
            }
        }
        const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        std::uint64_t total = 0;
        for (const int pid : family) {
            std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
            std::uint64_t size = 0;
            std::uint64_t resident = 0;
            if (statm >> size >> resident) total += resident * page;
        }
        return total;
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

TEST(HostilePictures, ManyLargePicturesAtOnceShareOneMemoryBudget) {
    // Files of a few bytes each declaring about 99 megapixels, which their
    // decoders hold whole: GIF frames and progressive JPEGs in the program,
    // bitmaps in ffmpeg (of a width ffmpeg keeps unpadded); beside them one
    // camera photo.
    TempDir data;
    TempDir media;
    for (int i = 0; i < 16; ++i) write_declared_gif(media / ("frame" + std::to_string(i) + ".gif"), 9950, 9950);
    for (int i = 0; i < 8; ++i) {
        write_declared_jpeg(media / ("progressive" + std::to_string(i) + ".jpg"), 9950, 9950, true);
        write_declared_bmp(media / ("bitmap" + std::to_string(i) + ".bmp"), 9984, 9984, i % 2 == 0 ? 32 : 8);
    }
    ASSERT_TRUE(run_quietly({"ffmpeg", "-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-frames:v", "1", "-q:v", "2",
                             (media / "camera.jpg").string()}));
    write_text(data / "config.json", "{\"media_folders\": [" + json_quote(media.path().string()) + "]}");

    // As many render turns as a large desktop has processors. Should the
    // renders ever add up again, the address-space limit keeps the server
    // from taking the machine's memory.
    const std::uint16_t port = free_port();
    std::vector<std::string> command = {"env", "SOLVARINE_TEST_RENDER_TURNS=32", kTestServer, data.path().string(),
                                        std::to_string(port)};
    if (!sanitized_build) command.insert(command.begin() + 2, {"prlimit", "--as=8000000000"});
    RunningChild server = start_logged(command, data / "server.log");
    ASSERT_TRUE(wait_until("the test server to answer", [&] { return get(port, "/api/info").status == 200; }))
        << read_text(data / "server.log");
    FamilyMemoryWatch memory(server.pid());
    InfoWatch info(port);

    // The preparation workers make the thumbnails as the scan finds the
    // photos; meanwhile every picture is asked for at once.
    std::map<std::string, std::string> ids;  // file name -> media id
    ASSERT_TRUE(wait_until("the scan to index the files", [&] {
        const Json files = get(port, "/api/files").json().at("files");
        for (const Json& item : files) ids[item.at("name").get<std::string>()] = item.at("id").get<std::string>();
        return ids.size() == 33;
    }));
    struct Answer {
        int status = 0;
        Clock::duration took{};
    };
    std::map<std::string, Answer> answers;  // target -> answer
    for (const auto& [name, id] : ids) {
        answers["/thumbnails/" + id];
        answers["/display/" + id + "?h=2160"];
    }
    std::vector<std::thread> requests;
    for (auto& [target, answer] : answers) {
        requests.emplace_back([&, target = target, answer = &answer] {
            const auto start = Clock::now();
            HttpReply reply;
            try {
                Client client("127.0.0.1", port, 0, std::chrono::seconds(60));
                client.send(request_text("GET", target, port));
                reply = client.read_reply();
            } catch (const std::exception&) {
                // No answer: status 0.
            }
            *answer = Answer{reply.status, Clock::now() - start};
        });
    }
    for (std::thread& request : requests) request.join();

    for (const auto& [target, answer] : answers) {
        SCOPED_TRACE(target);
        EXPECT_NE(answer.status, 0);
        EXPECT_LT(answer.took, std::chrono::seconds(40));
    }
    EXPECT_EQ(answers["/thumbnails/" + ids["camera.jpg"]].status, 200);
    info.finish();
    memory.finish();
    EXPECT_LT(info.slowest(), std::chrono::milliseconds(500));
    ASSERT_FALSE(server.wait(std::chrono::milliseconds(0))) << "the server ended\n" << read_text(data / "server.log");
    EXPECT_LT(memory.peak(), 1'200'000'000u) << "the server and its children at once";
    EXPECT_LT(peak_memory(server.pid()), 1'200'000'000u) << "the server alone";
    EXPECT_EQ(server.stop(SIGTERM), 0) << read_text(data / "server.log");
}

}  // namespace
}  // namespace sv::test
