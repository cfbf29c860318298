#include "relay/forward_request.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/asio_close_on_exec.h"
#include "relay/relay_messages.h"
#include "util/ascii.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kHeadLimit = 65536;
// Body pieces are read a little under 64 KiB so that a piece, with its
// 4-byte id, the WebSocket frame header and the TCP/IP headers, fits one
// 64 KiB loopback segment: a full 65,536-byte piece went out as a full
// segment plus a few dozen bytes in a second one, and both ends paid for
// twice the packets.
constexpr std::size_t kBodyPiece = 65536 - 128;

// The forwarder's own connection to the media server. Reads wait at most
// the given time for data; the connection itself has no time limit.
class LocalConnection {
public:
    error_code connect(std::uint16_t port) {
        error_code ec;
        open_close_on_exec(socket_, tcp::v4(), ec);
        if (ec) return ec;
        error_code ignored;
        socket_.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        return ec;
    }

    std::uint16_t local_port() const {
        error_code ec;
        const auto endpoint = socket_.local_endpoint(ec);
        return ec ? 0 : endpoint.port();
    }

    error_code write_all(std::string_view bytes) {
        error_code ec;
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
        if (!ec) socket_.non_blocking(true, ec);
        return ec;
    }

    // Up to `size` bytes; 0 without an error when the server has closed.
    // Waits at most the watch's local read time, and gives up with
    // operation_aborted when the watch says to stop.
    std::size_t read_some(char* data, std::size_t size, const ForwardWatch& watch, error_code& ec) {
        for (;;) {
            const std::size_t n = socket_.read_some(asio::buffer(data, size), ec);
            if (!ec) return n;
            if (ec == asio::error::eof) {
                ec = {};
                return 0;
            }
            if (ec != asio::error::would_block && ec != asio::error::try_again) return 0;

            bool ready = false;
            error_code wait_error;
            socket_.async_wait(tcp::socket::wait_read, [&](const error_code& e) {
                ready = true;
                wait_error = e;
            });
            const auto deadline = std::chrono::steady_clock::now() + watch.local_read;
            error_code given_up;
            while (!ready) {
                io_.restart();
                io_.run_until(std::min(deadline, std::chrono::steady_clock::now() + watch.look_every));
                if (ready) break;
                if (watch.keep_going && !watch.keep_going()) {
                    given_up = asio::error::operation_aborted;
                } else if (std::chrono::steady_clock::now() >= deadline) {
                    given_up = asio::error::timed_out;
                } else {
                    continue;
                }
                error_code ignored;
                socket_.cancel(ignored);
                io_.restart();
                io_.run();
                ec = given_up;
                return 0;
            }
            if (wait_error) {
                ec = wait_error;
                return 0;
            }
        }
    }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
};

// Keeps a local port in the set of relayed connections while it lives.
class RelayedPortMark {
public:
    RelayedPortMark(AppState& state, std::uint16_t port) : state_(state), port_(port) {
        state_.relayed_ports->write([&](auto& ports) { ports.insert(port_); });
    }
    RelayedPortMark(const RelayedPortMark&) = delete;
    RelayedPortMark& operator=(const RelayedPortMark&) = delete;
    ~RelayedPortMark() {
        state_.relayed_ports->write([&](auto& ports) { ports.erase(port_); });
    }

private:
    AppState& state_;
    std::uint16_t port_;
};

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool carries_line_break(const RelayedRequest& request) {
    if (has_line_break(request.method) || has_line_break(request.path)) return true;
    for (const auto& [name, value] : request.headers) {
        if (has_line_break(name) || has_line_break(value)) return true;
    }
    return false;
}

std::string request_head(const RelayedRequest& request) {
    std::string head = request.method + " " + request.path + " HTTP/1.1\r\n";
    head += "Host: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : request.headers) {
        const std::string lower = unicode_lower(name);
        if (lower == "host" || lower == "connection") continue;
        // No body follows: a header that announces one would keep the
        // server waiting for it.
        if (lower == "content-length" || lower == "transfer-encoding") continue;
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    return head;
}

// Digits with one optional leading "+", no overflow.
template <typename Number>
std::optional<Number> read_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    Number value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const Number digit = static_cast<Number>(c - '0');
        if (value > (static_cast<Number>(-1) - digit) / 10) return std::nullopt;
        value = static_cast<Number>(value * 10 + digit);
    }
    return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::optional<std::string_view> second_word(std::string_view line) {
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) return std::nullopt;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (word == 1) return line.substr(start, i - start);
    }
    return std::nullopt;
}

}  // namespace

AnswerHead parse_answer_head(std::string_view bytes) {
    const std::string text = repair_utf8(bytes);
    std::vector<std::string_view> lines;
    for (std::string_view rest = text;;) {
        const auto cut = rest.find("\r\n");
        lines.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
    }
    AnswerHead head;
    if (const auto word = second_word(lines.front())) {
        head.status = read_decimal<std::uint16_t>(*word).value_or(502);
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto split = line.find(": ");
        if (line.empty() || split == std::string_view::npos) continue;
        const std::string name(line.substr(0, split));
        const std::string value(line.substr(split + 2));
        if (ascii_iequals(name, "connection")) continue;
        if (ascii_iequals(name, "content-length")) {
            head.body_limit = read_decimal<std::uint64_t>(unicode_trim(value));
        }
        head.headers[name] = value;
    }
    return head;
}

std::optional<std::string> forward_request(AppState& state, RelayConnection& relay, const Json& message,
                                           const ForwardWatch& watch) {
    const RelayedRequest request = read_relayed_request(message);
    const auto fail = [&]() -> std::optional<std::string> {
        relay.send_text(err_message(request.id));  // the session goes on whatever happens to this
        return std::nullopt;
    };
    if (carries_line_break(request)) return fail();

    // The mark outlives the connection: it is dropped only after the socket
    // has been closed.
    std::optional<RelayedPortMark> mark;
    LocalConnection local;
    if (local.connect(state.port)) return fail();
    mark.emplace(state, local.local_port());
    if (local.write_all(request_head(request))) return fail();

    // The head one byte per read, so the body reader starts at its first byte.
    std::string head;
    error_code ec;
    for (;;) {
        if (head.size() > kHeadLimit) return fail();  // header too large
        char byte = 0;
        const std::size_t n = local.read_some(&byte, 1, watch, ec);
        if (ec == asio::error::operation_aborted) return std::nullopt;  // stopped: the session decides
        if (ec) return fail();
        if (n == 0) break;
        head.push_back(byte);
        if (head.ends_with("\r\n\r\n")) break;
    }

    const AnswerHead answer = parse_answer_head(head);
    if (auto error = relay.send_text(head_message(request.id, answer.status, answer.headers))) return error;

    std::array<char, kBodyPiece> buffer;
    std::optional<std::uint64_t> left = answer.body_limit;
    for (;;) {
        std::size_t want = buffer.size();
        if (left && *left < want) want = static_cast<std::size_t>(*left);
        const std::size_t n = want == 0 ? 0 : local.read_some(buffer.data(), want, watch, ec);
        if (ec == asio::error::operation_aborted) return std::nullopt;
        if (ec) return ec.message();
        if (n == 0) break;
        if (auto error = relay.send_frame(request.id, buffer.data(), n)) return error;
        if (left) *left -= n;
    }
    if (auto error = relay.send_text(end_message(request.id))) return error;
    return std::nullopt;
}

}  // namespace sv
