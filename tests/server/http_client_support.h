#pragma once
// A small blocking HTTP/1.x client for tests: sends raw request text on a
// loopback connection and reads replies exactly as they come off the wire.

#include "test_support/temp_dir.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_types.h"

namespace sv::test {

struct WireReply {
    int status = 0;
    std::string head;  // status line and header lines, as received
    std::vector<HttpHeader> headers;
    std::string body;  // with chunked coding removed
    bool chunked = false;

    std::optional<std::string> header(std::string_view name) const;
};

class Client {
public:
    explicit Client(std::uint16_t port);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    void send(std::string_view text);
    // Reads one reply; a HEAD reply has no body whatever its headers say.
    WireReply read_reply(bool head_request = false);
    // Reads until the server closes; false when nothing more arrives in time.
    bool closed_by_server();
    // Reads until the server closes and tells how many bytes came; nothing
    // when the connection stays open past the receive timeout.
    std::optional<std::size_t> bytes_until_closed();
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

// One request on a fresh connection, one reply.
WireReply round_trip(std::uint16_t port, std::string_view request, bool head_request = false);

// "GET {target} HTTP/1.1" with Host and the given extra header lines.
std::string get_request(std::string_view target, std::string_view extra_headers = "");

}  // namespace sv::test

#include <filesystem>
#include <memory>

#include "server/http_server.h"

namespace sv::test {

// A server on 127.0.0.1 at a free port, 4 workers unless the options say.
std::unique_ptr<RunningHttpServer> start_test_server(AppState state, HttpServerOptions options = {});

// A fresh empty folder, removed with its contents at the end.
using TempFolder = TempDir;

}  // namespace sv::test
