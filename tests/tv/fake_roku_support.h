#pragma once
// A fake Roku set for the tests: a small HTTP server of ours on a loopback
// address, port 8060 by default, answering the ECP requests we send with
// scripted replies, plus a fake SSDP responder. Both are meant for the test
// network namespace only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sv::test {

// The bytes a fake set sends for one request: `head`, then after `stall` (cut
// short when the fake stops) `tail` (byte by byte when `drip` is set), then
// it closes the connection. An empty
// reply closes the connection without sending a byte.
struct ScriptedReply {
    ScriptedReply(std::string head_bytes = {}, std::chrono::milliseconds stall_for = {}, std::string tail_bytes = {},
                  std::chrono::milliseconds drip_every = {})
        : head(std::move(head_bytes)), stall(stall_for), tail(std::move(tail_bytes)), drip(drip_every) {}

    std::string head;
    std::chrono::milliseconds stall{0};
    std::string tail;
    std::chrono::milliseconds drip{0};  // when set, `tail` goes out one byte at a time
};

// A whole HTTP reply with Content-Length. With lf_only its lines end in LF
// alone.
std::string http_reply(int status, std::string_view body, bool lf_only = false);

// A device-information document; an empty text leaves that element out.
std::string device_info_xml(std::string_view user_name, std::string_view model_name,
                            std::string_view friendly_name = "", std::string_view default_name = "");

// Counts the connections being served at the same moment, across fakes.
struct ConnectionMeter {
    std::mutex mutex;
    int current = 0;
    int highest = 0;
};

struct FakeApp {
    std::string id;
    std::string version;
    std::string name;
};

// What a fake set holds and answers by default.
struct FakeSet {
    std::string device_info = device_info_xml("Living Room", "Roku Ultra");
    std::vector<FakeApp> apps = {{"12", "5.1.0", "Netflix"}, {"dev", "2.0.200", "Solvarine"}};
    std::string active_app;  // empty: the home screen
    std::chrono::milliseconds delay{0};  // before every reply
};

class FakeRoku {
public:
    explicit FakeRoku(std::string address, FakeSet set = {}, std::uint16_t port = 8060);
    ~FakeRoku();
    FakeRoku(const FakeRoku&) = delete;
    FakeRoku& operator=(const FakeRoku&) = delete;

    // Answers every request whose "METHOD target" starts with the prefix with
    // this reply instead of the set's own answer. The newest script wins.
    void script(std::string prefix, ScriptedReply reply);
    void share_meter(std::shared_ptr<ConnectionMeter> meter);

    // Every request received, as raw bytes, in order.
    std::vector<std::string> requests() const;
    // The request lines without " HTTP/1.1", e.g. "GET /query/apps".
    std::vector<std::string> request_lines() const;
    std::string active_app() const;
    const std::string& address() const { return address_; }

private:
    void accept_loop();
    void serve(int fd);
    ScriptedReply answer(const std::string& method, const std::string& target);

    std::string address_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_signal_;
    FakeSet set_;
    std::vector<std::pair<std::string, ScriptedReply>> scripts_;
    std::vector<std::string> requests_;
    std::shared_ptr<ConnectionMeter> meter_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// Answers SSDP searches that reach the group and port: for every search
// each answer is sent `repeats` times from its own loopback address.
class FakeSsdpResponder {
public:
    struct Answer {
        std::string from_address;
        std::string text;
    };
    FakeSsdpResponder(std::string group, std::uint16_t port, std::vector<Answer> answers, int repeats = 1);
    ~FakeSsdpResponder();
    FakeSsdpResponder(const FakeSsdpResponder&) = delete;
    FakeSsdpResponder& operator=(const FakeSsdpResponder&) = delete;

    // The datagrams received, in order.
    std::vector<std::string> searches() const;

private:
    void loop();

    int fd_ = -1;
    std::vector<Answer> answers_;
    int repeats_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> searches_;
    std::thread thread_;
};

// A typical SSDP answer of a Roku set.
std::string roku_ssdp_answer(std::string_view address);

// True when loopback is the only network interface, that is inside
// scripts/netns-run. Tests that send SSDP or sweep refuse to run
// anywhere else.
bool inside_test_namespace();

// A listening socket whose accept queue is kept full, so further connection
// attempts to it get no answer at all: a set that swallows packets.
class BlackHole {
public:
    explicit BlackHole(std::string address, std::uint16_t port = 8060);
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int listener_ = -1;
    std::vector<int> fillers_;
};

// Tests that open sockets derive from this: outside the test namespace they
// are skipped, so no search or sweep ever leaves this computer.
class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inside_test_namespace()) GTEST_SKIP() << "network tests run only inside scripts/netns-run";
    }
};

}  // namespace sv::test
