#pragma once
// The HTTP client of the tests: a small blocking HTTP/1.x client that sends
// raw request text on a loopback connection and reads replies exactly as
// they come off the wire, so a test sees every byte the server wrote.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.h"

namespace sv::test {

struct WireHeader {
    std::string name;
    std::string value;
};

struct HttpReply {
    int status = 0;    // 0 when no complete reply head came
    std::string head;  // status line and header lines, as received
    std::vector<WireHeader> headers;
    std::string body;  // with chunked coding removed
    bool chunked = false;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed; a failed parse fails the test.
    Json json() const;
};

class Client {
public:
    // Connects to 127.0.0.1:port.
    explicit Client(std::uint16_t port);
    // Connects to address:port, from `local_port` when it is not 0. Reads
    // and writes give up after `timeout`. Throws when it cannot connect.
    Client(const std::string& address, std::uint16_t port, std::uint16_t local_port = 0,
           std::chrono::seconds timeout = std::chrono::seconds(10));
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    void send(std::string_view text);
    // Reads one reply; a HEAD reply has no body whatever its headers say.
    // Throws when the connection ends before the reply is complete.
    HttpReply read_reply(bool head_request = false);
    // Reads until the server closes; false when nothing more arrives in time.
    bool closed_by_server();
    // Reads until the server closes and tells how many bytes came; nothing
    // when the connection stays open past the receive timeout.
    std::optional<std::size_t> bytes_until_closed();
    // What is left unread plus everything that arrives until the server
    // closes or the receive timeout passes.
    std::string rest_until_closed();
    // Reads at most `n` bytes that arrive within a short time.
    std::string read_some(std::size_t n);
    // Closes at once with a reset, as a player that seeks away does.
    void abort();
    int fd() const { return fd_; }

private:
    void fill();
    std::string take_line();
    std::string take(std::size_t n);

    int fd_ = -1;
    std::string buffer_;
};

// One request on a fresh connection to 127.0.0.1:port, one reply.
HttpReply round_trip(std::uint16_t port, std::string_view request, bool head_request = false);

// "GET {target} HTTP/1.1" with "Host: 127.0.0.1" and the given extra header
// lines (each ending in CR LF); the connection may stay open.
std::string get_request(std::string_view target, std::string_view extra_headers = "");

// "{method} {target} HTTP/1.1" with "Host: 127.0.0.1:{port}", "Connection:
// close" and the extra header lines, each ending in CR LF.
std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view extra_headers = "");

// Sends one request to address:port, from `local_port` when it is not 0,
// and reads the reply until the server closes: the body is everything that
// followed the head (chunked coding removed). Status 0 when no whole reply
// came; throws when it cannot connect.
HttpReply exchange(const std::string& address, std::uint16_t port, std::string_view text,
                   std::uint16_t local_port = 0);

// GET on 127.0.0.1:port with the headers of request_text().
HttpReply get(std::uint16_t port, std::string_view target, std::string_view extra_headers = "");

// A loopback TCP port nobody listens on right now.
std::uint16_t free_port();

}  // namespace sv::test
