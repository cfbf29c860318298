#pragma once
// The fake online service (tests/tools/fake-online-service) as a child
// process that a test drives: its JSON-line events are read with a time
// limit, commands go to its standard input.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "util/json_text.h"

namespace sv::test {

class FakeService {
public:
    explicit FakeService(const std::vector<std::string>& arguments = {});
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    ~FakeService();

    std::uint16_t port() const { return port_; }
    // "ws://127.0.0.1:PORT" or "wss://..." followed by `path`.
    std::string relay_url(const std::string& path = "/tunnel") const;

    // The next event, or nothing when none comes in time.
    std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Skips events until one of this kind (and, when given, this message
    // type "t" for text events); nothing when none comes in time.
    std::optional<Json> next_of(const std::string& kind, const std::string& type = "",
                                std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends a command line, e.g. {"text": "..."}.
    void command(const Json& command);
    void send_text(const std::string& text) { command(Json{{"text", text}}); }

private:
    RunningChild child_;
    std::string pending_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

// The bytes of a "frame" event's "data".
std::string decode_base64(const std::string& text);

// A certificate authority and a server certificate for "localhost" and
// 127.0.0.1 made with openssl in `folder`: ca.pem, server.pem, server.key.
void make_test_certificates(const std::string& folder);

}  // namespace sv::test
