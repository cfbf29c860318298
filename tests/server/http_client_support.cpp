/*
 * Runs a blocking TCP client whose replies are parsed by hand, so tests see the exact bytes a
 * server sends. Whatever is received lands in one buffer: fill() appends to it, take_line() and
 * take() cut from its front, and read_reply() builds a reply from those pieces. Bytes beyond one
 * reply stay buffered for the next, which is what makes pipelined requests readable. A failed
 * send, or a connection that ends or stalls inside a reply, is thrown as std::runtime_error.
 */
#include "server/http_client_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <cstdlib>
#include <strings.h>

namespace sv::test {

// Compares lengths first, because a string_view need not end in a null byte and a mere prefix must
// not match. The first of several equal names wins.
std::optional<std::string> WireReply::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() && ::strncasecmp(h.name.c_str(), name.data(), name.size()) == 0) {
            return h.value;
        }
    }
    return std::nullopt;
}

Client::Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    // Ten seconds each way, so a silent server fails the test instead of hanging it.
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A throwing constructor skips the destructor, so the descriptor has to be closed here.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view text) {
    while (!text.empty()) {
        // The kernel may take only part of the text, hence the loop. MSG_NOSIGNAL turns writing to
        // a closed connection into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Client::fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection ended before the reply was complete");
    buffer_.append(chunk, static_cast<std::size_t>(n));
}

std::string Client::take_line() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) fill();
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
}

std::string Client::take(std::size_t n) {
    while (buffer_.size() < n) fill();
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
}

WireReply Client::read_reply(bool head_request) {
    WireReply reply;
    std::string line = take_line();
    reply.head = line + "\r\n";
    // In "HTTP/1.1 200" the code fills positions 9 to 11, so a usable line has at least 12
    // characters.
    if (line.size() < 12) throw std::runtime_error("bad status line: " + line);
    reply.status = std::stoi(line.substr(9, 3));
    while (!(line = take_line()).empty()) {
        reply.head += line + "\r\n";
        const auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers.push_back({line.substr(0, colon), value});
    }
    // These replies end at the blank line whatever length they announce; waiting for a body would
    // swallow the next reply or time out.
    if (head_request || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304) return reply;
    const auto coding = reply.header("Transfer-Encoding");
    if (coding && *coding == "chunked") {
        reply.chunked = true;
        while (true) {
            // Sizes are hexadecimal: "8000" means 32768 bytes. The line break after the data is
            // not counted, so it is taken separately.
            const std::size_t size = std::stoul(take_line(), nullptr, 16);
            if (size == 0) {
                take_line();
                break;
            }
            reply.body += take(size);
            take_line();
        }
    } else if (const auto length = reply.header("Content-Length")) {
        reply.body = take(std::stoull(*length));
    } else {
        // With neither length nor chunks the body lasts until the connection ends, which fill()
        // reports by throwing.
        try {
            while (true) fill();
        } catch (const std::runtime_error&) {
        }
        reply.body = std::move(buffer_);
        buffer_.clear();
    }
    return reply;
}

bool Client::closed_by_server() { return bytes_until_closed().has_value(); }

std::optional<std::size_t> Client::bytes_until_closed() {
    std::size_t total = buffer_.size();
    buffer_.clear();
    char chunk[65536];
    while (true) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) return total;
        // A reset counts as closed too; a receive timeout means still open and gives nothing.
        if (n < 0) return errno == ECONNRESET ? std::optional<std::size_t>(total) : std::nullopt;
        total += static_cast<std::size_t>(n);
    }
}

std::string Client::read_some(std::size_t n) {
    std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
    buffer_.erase(0, out.size());
    pollfd p{fd_, POLLIN, 0};
    while (out.size() < n && ::poll(&p, 1, 2000) > 0) {
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0) break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
}

void Client::abort() {
    // Lingering for zero seconds makes close() send a reset. Clearing fd_ afterwards keeps the
    // destructor from closing a reused descriptor number.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
}

WireReply round_trip(std::uint16_t port, std::string_view request, bool head_request) {
    Client client(port);
    client.send(request);
    return client.read_reply(head_request);
}

std::string get_request(std::string_view target, std::string_view extra_headers) {
    std::string text = "GET ";
    text += target;
    text += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    text += extra_headers;
    text += "\r\n";
    return text;
}

}  // namespace sv::test

namespace sv::test {

std::unique_ptr<RunningHttpServer> start_test_server(AppState state, HttpServerOptions options) {
    // Address and port are overwritten whatever the caller set; port 0 lets the kernel choose, so
    // read it from the returned server.
    options.address = "127.0.0.1";
    options.port = 0;
    if (options.workers == 0) options.workers = 4;
    if (options.io_threads == 0) options.io_threads = 2;
    auto server = start_http_server(std::move(state), std::move(options));
    if (!server) throw std::runtime_error("the test server did not start");
    return server;
}

}  // namespace sv::test
