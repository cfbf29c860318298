#pragma once
// An HTTP peer on loopback that stands in for the media server where a case
// needs an answer the real one never gives: for each connection in turn it
// records the request head, writes that connection's scripted pieces (with
// pauses), keeps the connection open a while if asked, then closes it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sv::test {

struct ScriptStep {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
};

class ScriptedServer {
public:
    struct Answer {
        std::vector<ScriptStep> steps;
        std::chrono::milliseconds hold_open{0};
    };
    explicit ScriptedServer(std::vector<Answer> answers);
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer();

    std::uint16_t port() const { return port_; }
    // The request heads received so far.
    std::vector<std::string> request_heads();

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

}  // namespace sv::test
