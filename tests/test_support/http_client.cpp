/*
 * Sends request text as given over a blocking TCP socket and splits what comes back into status,
 * headers and body. Received bytes gather in buffer_: fill() appends to it, take_line() and take()
 * cut from its front, and what one reply leaves over waits there for the next read. The calls that
 * read on to the close therefore start from buffer_ before they turn to the socket. A failed send,
 * or a connection that ends inside a reply, throws; exchange() turns that into an empty reply.
 */
#include "test_support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace sv::test {

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& h : headers) {
        // The sizes must match first: strncasecmp() looks at name.size() characters only, so
        // "Content" would otherwise match "Content-Length".
        if (h.name.size() == name.size() && ::strncasecmp(h.name.c_str(), name.data(), name.size()) == 0) {
            return h.value;
        }
    }
    return std::nullopt;
}

Json HttpReply::json() const {
    // With exceptions turned off, bad text gives a discarded value; the failed expectation is
    // recorded and the caller still gets that value back.
    Json value = Json::parse(body, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << body.substr(0, 200);
    return value;
}

Client::Client(std::uint16_t port) : Client("127.0.0.1", port) {}

Client::Client(const std::string& address, std::uint16_t port, std::uint16_t local_port,
               std::chrono::seconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    // The limit holds for a single socket call, not for a whole reply, so a server that trickles
    // bytes can keep a read going longer. A count of 0 means no limit at all.
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (local_port != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(local_port);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding before connect() fixes the source port the server sees. The socket is closed by
        // hand on failure because a constructor that throws never gets its destructor run.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind to the local port " + std::to_string(local_port) + " failed");
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    // inet_pton() takes dotted IPv4 text only, so a host name ends in the same error as a refused
    // connection.
    if (::inet_pton(AF_INET, address.c_str(), &remote.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect to " + address + ":" + std::to_string(port) + " failed");
    }
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view text) {
    while (!text.empty()) {
        // The kernel may take only part of the text, hence the loop. Without MSG_NOSIGNAL, writing
        // to a connection the peer has closed would raise SIGPIPE and end the test program.
        const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Client::fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative result an error or the receive timeout; callers
    // cannot tell them apart.
    if (n <= 0) throw std::runtime_error("connection ended before the reply was complete");
    buffer_.append(chunk, static_cast<std::size_t>(n));
}

// Searches the whole buffer again after each fill(), so a CR LF split over two reads is still
// found. The line is returned without its CR LF, which is dropped from the buffer.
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

HttpReply Client::read_reply(bool head_request) {
    HttpReply reply;
    std::string line = take_line();
    reply.head = line + "\r\n";
    // "HTTP/1.1 200" is 12 characters: the status starts at index 9 and takes three, so a shorter
    // line would have no full status to cut out.
    if (line.size() < 12) throw std::runtime_error("bad status line: " + line);
    reply.status = std::stoi(line.substr(9, 3));
    // The empty line that ends the head is consumed but not added to reply.head. A line without a
    // colon stays in the head and gets no entry in headers.
    while (!(line = take_line()).empty()) {
        reply.head += line + "\r\n";
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.headers.push_back({line.substr(0, colon), value});
    }
    // These replies end with their head; waiting for a body would block until the timeout. A 1xx
    // reply is returned by itself, so the final reply takes another call.
    if (head_request || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304) return reply;
    const auto coding = reply.header("Transfer-Encoding");
    if (coding && *coding == "chunked") {
        reply.chunked = true;
        while (true) {
            // The size is hexadecimal and parsing stops at the first other character: "1a;x=y"
            // gives 26.
            const std::size_t size = std::stoul(take_line(), nullptr, 16);
            if (size == 0) {
                take_line();
                break;
            }
            reply.body += take(size);
            // Consumes the CR LF behind the chunk's data, which would otherwise be read as the
            // next size line.
            take_line();
        }
    } else if (const auto length = reply.header("Content-Length")) {
        reply.body = take(std::stoull(*length));
    } else {
        // With neither chunks nor a length, only the close marks the end of the body.
        reply.body = rest_until_closed();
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
        // A reset counts as closed too; any other error, the receive timeout among them, gives no
        // value.
        if (n < 0) return errno == ECONNRESET ? std::optional<std::size_t>(total) : std::nullopt;
        total += static_cast<std::size_t>(n);
    }
}

std::string Client::rest_until_closed() {
    std::string out = std::move(buffer_);
    // A moved-from string has no specified content, so it is emptied explicitly.
    buffer_.clear();
    char chunk[65536];
    while (true) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string Client::read_some(std::size_t n) {
    std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
    buffer_.erase(0, out.size());
    pollfd p{fd_, POLLIN, 0};
    // The two seconds apply to each wait, not to the whole call. Asking recv() for no more than is
    // missing leaves later bytes in the socket for the next read.
    while (out.size() < n && ::poll(&p, 1, 2000) > 0) {
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0) break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
}

void Client::abort() {
    // Lingering for zero seconds makes close() drop unsent data and send a reset instead of the
    // normal ending.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    // Keeps the destructor from closing the number again after it may have gone to another
    // descriptor.
    fd_ = -1;
}

HttpReply round_trip(std::uint16_t port, std::string_view request, bool head_request) {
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

std::string request_text(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view extra_headers) {
    std::string text(method);
    text += " ";
    text += target;
    text += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    text += extra_headers;
    text += "\r\n";
    return text;
}

HttpReply exchange(const std::string& address, std::uint16_t port, std::string_view text, std::uint16_t local_port) {
    // Made outside the try blocks, so a failed connect reaches the caller instead of becoming
    // status 0.
    Client client(address, port, local_port, std::chrono::seconds(20));
    try {
        client.send(text);
    } catch (const std::runtime_error&) {
        // The server may answer (and close) before it read everything.
    }
    const bool head_request = text.starts_with("HEAD ");
    try {
        // The read to the close below blocks, so a request that lets the server keep the
        // connection open waits out the 20 seconds.
        HttpReply reply = client.read_reply(head_request);
        // Whatever the server wrote after the reply belongs to the body too,
        // so a reply longer than it says shows.
        if (!reply.chunked) reply.body += client.rest_until_closed();
        return reply;
    } catch (const std::exception&) {
        return HttpReply{};
    }
}

HttpReply get(std::uint16_t port, std::string_view target, std::string_view extra_headers) {
    return exchange("127.0.0.1", port, request_text("GET", target, port, extra_headers));
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick one; getsockname() then tells which. Closing
    // the socket gives the port back, so it is not reserved for the caller.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace sv::test
