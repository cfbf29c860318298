#pragma once
// A peer on loopback that stands in where a case needs an answer the real
// one never gives: the media server (an HTTP answer) or the relay (a
// WebSocket handshake, then raw frames). For each connection in turn it
// records the request head, answers the WebSocket handshake if asked,
// writes that connection's scripted pieces (with pauses), keeps the
// connection open a while if asked, then closes it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sv::test {

struct ScriptStep {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
};

class ScriptedServer {
public:
    enum class End {
        close,       // close the connection after `hold_open`
        reset,       // the same, but end it with a reset instead of a FIN
        keep_open,   // leave it open until the server goes, and take the next connection
    };
    struct Answer {
        std::vector<ScriptStep> steps;
        std::chrono::milliseconds hold_open{0};
        bool websocket = false;  // first answer the head as a WebSocket handshake
        End end = End::close;
        // Read the client's first WebSocket message before the steps, as a
        // relay reads the hello before it answers.
        bool read_first_message = false;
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
    std::condition_variable stopping_;
    bool stop_ = false;
    std::vector<std::string> heads_;
    std::vector<int> kept_open_;
    std::thread thread_;
};

// One WebSocket frame as a server sends it (final, unmasked): `first_byte`
// holds FIN and the opcode (0x81 text, 0x88 close, ...).
std::string server_frame(unsigned char first_byte, std::string_view payload);

}  // namespace sv::test
