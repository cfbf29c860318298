// The only translation unit with Boost.Beast's WebSocket and TLS code.

#include "relay/relay_dial.h"

#include <algorithm>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/asio_close_on_exec.h"
#include "platform/tcp_counters.h"
#include "relay/relay_url.h"
#include "util/ascii.h"

namespace sv {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

// dial_relay numbers its first attempt 0, so up to four attempts are made and a redirect from the
// fourth is refused.
constexpr int kMaxRedirects = 3;
constexpr std::chrono::milliseconds kCloseGrace{500};
// After the relay's own connection is ended from this side, the time for the
// read to see that end.
constexpr std::chrono::milliseconds kCutOffWait{250};

using Clock = std::chrono::steady_clock;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Runs the context's handlers until `done` holds or the time is up; false
// when the time ran out first.
template <typename Done>
bool run_until(asio::io_context& io, Done done, std::optional<std::chrono::milliseconds> limit) {
    // An io_context that ran out of work stays stopped, and its run calls return 0 at once until
    // it is restarted.
    io.restart();
    if (!limit) {
        while (!done() && io.run_one() > 0) {
        }
        return done();
    }
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    while (!done()) {
        // Zero means that the deadline passed or that no work is left, so false can also come
        // before the time is up.
        if (io.run_one_until(deadline) == 0) break;
    }
    return done();
}

// Turns Beast's asynchronous stream into blocking calls: a read or a send starts its operation and
// runs io_ on the calling thread until it is done. One read may stay pending between calls. It
// goes on while a send runs the context, so it can complete there, and its outcome then waits in
// the fields for the next read(). Nothing here locks, so calls from several threads must not
// overlap.
template <typename Stream>
class BeastRelayConnection final : public RelayConnection {
public:
    BeastRelayConnection(std::unique_ptr<asio::io_context> io, std::shared_ptr<ssl::context> tls,
                         std::unique_ptr<websocket::stream<Stream>> ws, const TunnelTimings& timings)
        : io_(std::move(io)), tls_(std::move(tls)), ws_(std::move(ws)), timings_(timings) {
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) relay_closed_ = true;
            heard_ = Clock::now();
        });
        ws_->auto_fragment(false);            // one body piece, one frame
        ws_->write_buffer_bytes(128 * 1024);  // mask a whole piece per write
        auto& tcp_layer = beast::get_lowest_layer(*ws_);
        tcp_layer.expires_never();
        error_code ignored;
        tcp_layer.socket().set_option(tcp::no_delay(true), ignored);  // a frame's tail never waits for an ACK
        tcp_layer.socket().set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
        heard_ = Clock::now();
        counters();
    }

    ~BeastRelayConnection() override {
        // Ends every pending operation before the stream goes away.
        error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
        // The context may have stopped. Restarted, it runs the aborted handlers while the fields
        // they write to still exist.
        io_->restart();
        io_->run();
    }

    RelayRead read(std::chrono::milliseconds timeout) override {
        // A read left over from a timeout is taken up again. Clearing the buffer would lose the
        // part of the message that has arrived, and Beast allows one read at a time.
        if (!read_pending_) {
            buffer_.clear();
            read_done_ = false;
            read_pending_ = true;
            ws_->async_read(buffer_, [this](const error_code& ec, std::size_t) {
                read_done_ = true;
                read_error_ = ec;
                if (!ec) heard_ = Clock::now();
            });
        }
        // A close message from the relay, or a fault in what the relay sent,
        // makes the read answer with a close message of its own and then
        // wait for the relay to end the connection.
        const auto ended_or_closing = [this] { return read_done_ || !ws_->is_open(); };
        // On a timeout read_pending_ stays true, which makes the next call wait for the same
        // operation. If the read already completed during a send, this returns without waiting.
        if (!run_until(*io_, ended_or_closing, timeout)) return {RelayRead::Kind::timeout, "", ""};
        // Not done means that the stream is closing while the read still waits for the
        // connection's end. Its handler must run before read_pending_ is reset, or a later call
        // could start a second read beside it.
        if (!read_done_) finish_closing();
        read_pending_ = false;
        // The relay's close is a clean end however its connection goes after it.
        if (relay_closed_ || read_error_ == websocket::error::closed) return {RelayRead::Kind::closed, "", ""};
        if (read_error_) return {RelayRead::Kind::failed, "", read_error_.message()};
        RelayRead result{ws_->got_text() ? RelayRead::Kind::text : RelayRead::Kind::binary,
                         beast::buffers_to_string(buffer_.data()), ""};
        buffer_.consume(buffer_.size());
        return result;
    }

    std::optional<std::string> send_text(std::string_view text) override {
        ws_->text(true);
        return write(asio::buffer(text.data(), text.size()));
    }

    std::optional<std::string> send_frame(std::uint32_t id, const char* data, std::size_t size) override {
        // Most significant byte first: id 258 gives the bytes 0, 0, 1, 2. The array may live on
        // the stack because write returns after the send has finished.
        const std::array<unsigned char, 4> prefix{static_cast<unsigned char>(id >> 24),
                                                  static_cast<unsigned char>(id >> 16),
                                                  static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
        ws_->binary(true);
        return write(std::array<asio::const_buffer, 2>{asio::buffer(prefix), asio::buffer(data, size)});
    }

    std::optional<std::string> send_ping(std::string_view payload) override {
        bool done = false;
        error_code result;
        const std::string_view part = payload.substr(0, websocket::ping_data::max_size_n);
        const websocket::ping_data data(beast::string_view(part.data(), part.size()));
        ws_->async_ping(data, [&](const error_code& ec) {
            done = true;
            result = ec;
        });
        // False keeps the acknowledgement of a ping from moving heard_; it still counts as
        // progress against the write limit.
        return wait_for_send(done, result, false);
    }

    void set_keep_going(std::function<bool()> keep_going) override { keep_going_ = std::move(keep_going); }

    Clock::time_point last_heard() override {
        // Picks up bytes that the kernel has received but no read has taken yet, so a relay that
        // is sending does not look silent.
        counters();
        return heard_;
    }

    void close() override {
        bool done = false;
        ws_->async_close(websocket::close_reason(websocket::close_code::none),
                         [&done](const error_code&) { done = true; });
        run_until(*io_, [&done] { return done; }, kCloseGrace);
        error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
        // Finishes the close and a read that may be pending. The close handler writes to the local
        // `done`, so it must not outlive this call.
        io_->restart();
        io_->run();
    }

private:
    // Gives the relay the close wait to end the connection after our close
    // message, then ends it from this side. With the receiving side shut
    // down the read sees the end of the stream and completes as if the relay
    // had ended it, with the reason it closed for.
    void finish_closing() {
        const auto done = [this] { return read_done_; };
        if (run_until(*io_, done, timings_.close_wait)) return;
        auto& socket = beast::get_lowest_layer(*ws_).socket();
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_receive, ignored);
        if (run_until(*io_, done, kCutOffWait)) return;
        socket.close(ignored);
        run_until(*io_, done, std::nullopt);
    }

    template <typename Buffers>
    std::optional<std::string> write(const Buffers& buffers) {
        bool done = false;
        error_code result;
        ws_->async_write(buffers, [&](const error_code& ec, std::size_t) {
            done = true;
            result = ec;
        });
        return wait_for_send(done, result, true);
    }

    // Runs the send until `done`. The relay's acknowledgements count as
    // progress; a send without progress for the write limit, or one that
    // `keep_going_` no longer wants, ends the connection. Acknowledgements
    // of an answer also count as hearing from the relay.
    std::optional<std::string> wait_for_send(bool& done, error_code& result, bool acks_are_heard) {
        // The limit starts again with each new acknowledgement, so a long message on a slow line
        // goes on as long as some of it gets through. Without kernel counts nothing restarts it,
        // and the whole send must fit into the limit.
        auto last_progress = Clock::now();
        std::uint64_t acknowledged = counted_.acknowledged;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                last_progress + timings_.relay_write - Clock::now());
            // Waits for the rest of the limit or one relay_read, whichever is shorter: with 5000
            // ms left and a relay_read of 2000 ms the slice is 2000 ms, with 300 ms left it is 300
            // ms. std::clamp needs relay_read to be at least the 1 ms floor.
            const auto slice = std::clamp(left, std::chrono::milliseconds(1), timings_.relay_read);
            if (run_until(*io_, [&done] { return done; }, slice)) break;
            const auto now = Clock::now();
            // Looked at before the limit below, so an acknowledgement that came during the last
            // slice still extends it.
            if (counters() && counted_.acknowledged > acknowledged) {
                acknowledged = counted_.acknowledged;
                last_progress = now;
                if (acks_are_heard) heard_ = now;
            }
            if (keep_going_ && !keep_going_()) {
                cut_off(done);
                return "stopped while sending to the relay";
            }
            if (now - last_progress >= timings_.relay_write) {
                cut_off(done);
                return "the relay took nothing for " + duration_text(timings_.relay_write);
            }
        }
        if (result) return result.message();
        return std::nullopt;
    }

    // Ends the connection under a send that is still on its way, and waits
    // for the send to finish with the error.
    void cut_off(const bool& done) {
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
        // The handler writes to `done` and `result` in the callers' frames, so it has to run
        // before they return. No limit is needed, as the closed socket makes the send fail.
        run_until(*io_, [&done] { return done; }, std::nullopt);
    }

    // Brings the kernel's counts up to date; a count of new bytes from the
    // relay is hearing from it.
    std::optional<TcpCounters> counters() {
        const auto counted = tcp_counters(beast::get_lowest_layer(*ws_).socket().native_handle());
        if (!counted) return std::nullopt;
        if (counted->received > counted_.received) heard_ = Clock::now();
        counted_ = *counted;
        return counted;
    }

    // Declared ahead of ws_ because members are destroyed in reverse order: the stream must go
    // while its context still exists.
    std::unique_ptr<asio::io_context> io_;
    std::shared_ptr<ssl::context> tls_;
    std::unique_ptr<websocket::stream<Stream>> ws_;
    beast::flat_buffer buffer_;
    TunnelTimings timings_;
    std::function<bool()> keep_going_;
    Clock::time_point heard_;
    TcpCounters counted_;
    bool read_pending_ = false;
    bool read_done_ = false;
    bool relay_closed_ = false;  // a close message came from the relay
    error_code read_error_;
};

// A host with a colon is an IPv6 address and needs brackets to set it apart from the port. The
// port is added when the address spelled it out: host h with a written port 8080 gives h:8080,
// without one just h.
std::string host_header(const RelayAddress& address) {
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    return address.port_written ? host + ":" + address.port : host;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// One connection attempt: either a connection, a redirect target, or an error.
struct Attempt {
    std::unique_ptr<RelayConnection> connection;
    std::string redirect;
    std::string error;
};

// Runs the lookup, the TCP connect, TLS for wss and the WebSocket upgrade as a chain of handlers,
// each starting the next on success and calling `fail` otherwise. The chain is over once `done` is
// set, by `fail` or by the finished upgrade. `tls` is used for a TlsStream alone and may be null
// for a plain one.
template <typename Stream>
Attempt attempt(const RelayAddress& address, const TunnelTimings& timings, std::shared_ptr<ssl::context> tls) {
    auto io = std::make_unique<asio::io_context>();
    std::unique_ptr<websocket::stream<Stream>> ws;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
        ws = std::make_unique<websocket::stream<Stream>>(*io, *tls);
        auto& tls_stream = ws->next_layer();
        if (!is_ip_literal(address.host) &&
            !SSL_set_tlsext_host_name(tls_stream.native_handle(), address.host.c_str())) {
            return {nullptr, "", "could not set the TLS server name"};
        }
        // Both checks must be in place before the handshake: verify_peer demands a valid
        // certificate chain, and the callback demands that the certificate is for this host.
        tls_stream.set_verify_mode(ssl::verify_peer);
        tls_stream.set_verify_callback(ssl::host_name_verification(address.host));
    } else {
        ws = std::make_unique<websocket::stream<Stream>>(*io);
    }
    // Switches off Beast's own handshake and idle timeouts and its keep-alive pings; the dial
    // limit below and the connection's own waits take their place.
    ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});

    tcp::resolver resolver(*io);
    websocket::response_type response;
    bool done = false;
    std::string failure;
    const auto fail = [&](std::string text) {
        done = true;
        failure = std::move(text);
    };
    const auto handshake = [&] {
        ws->async_handshake(response, host_header(address), address.target, [&](const error_code& ec) {
            if (ec == websocket::error::upgrade_declined) {
                fail("the relay declined the WebSocket upgrade (HTTP " + std::to_string(response.result_int()) + ")");
            } else if (ec) {
                fail("WebSocket handshake with the relay failed: " + ec.message());
            } else {
                done = true;
            }
        });
    };
    resolver.async_resolve(address.host, address.port, [&](const error_code& ec, tcp::resolver::results_type found) {
        if (ec) return fail("could not look up the relay host " + address.host + ": " + ec.message());
        auto& socket = beast::get_lowest_layer(*ws).socket();
        async_connect_close_on_exec(socket, found, [&](const error_code& ec2, const tcp::endpoint&) {
            if (ec2) return fail("could not connect to the relay: " + ec2.message());
            if constexpr (std::is_same_v<Stream, TlsStream>) {
                ws->next_layer().async_handshake(ssl::stream_base::client, [&](const error_code& ec3) {
                    if (ec3) return fail("TLS with the relay failed: " + ec3.message());
                    handshake();
                });
            } else {
                handshake();
            }
        });
    });

    // One limit covers the whole chain, lookup included. When it passes, the resolver and the
    // socket are stopped and the context is run dry, so that no handler is left to write to the
    // locals.
    if (!run_until(*io, [&done] { return done; }, timings.dial)) {
        resolver.cancel();
        error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
        io->restart();
        io->run();
        return {nullptr, "", "the relay did not complete the connection within " +
                                 std::to_string(timings.dial.count()) + " ms"};
    }
    // A redirect shows up as a declined upgrade, so it is a failure whose response has a status
    // from 300 to 399 and a Location. A failure before the HTTP answer has no Location and gives
    // the error text.
    if (!failure.empty()) {
        const unsigned status = response.result_int();
        const auto location = response.find(http::field::location);
        if (status >= 300 && status <= 399 && location != response.end() && !location->value().empty()) {
            error_code ignored;
            beast::get_lowest_layer(*ws).socket().close(ignored);
            io->restart();
            io->run();
            return {nullptr, std::string(location->value()), ""};
        }
        return {nullptr, "", failure};
    }
    // Moving the pointers leaves the context and the stream where they are on the heap, so the
    // stream's reference to its context stays good.
    return {std::make_unique<BeastRelayConnection<Stream>>(std::move(io), std::move(tls), std::move(ws), timings), "",
            ""};
}

// The address a redirect leads to: absolute (ws, wss, or http/https taken as
// ws/wss) or a path on the same host.
ParsedRelayAddress redirect_target(const RelayAddress& from, const std::string& location) {
    if (location.starts_with("/")) {
        RelayAddress next = from;
        next.target = location;
        return {next, ""};
    }
    const auto colon = location.find("://");
    const std::string scheme = colon == std::string::npos ? "" : ascii_lower(location.substr(0, colon));
    // substr(colon) keeps the "://", so just the scheme word is swapped. A location with neither a
    // scheme nor a leading slash fails in parse_relay_address, and dial_relay reports it as a bad
    // address.
    if (scheme == "http") return parse_relay_address("ws" + location.substr(colon));
    if (scheme == "https") return parse_relay_address("wss" + location.substr(colon));
    return parse_relay_address(location);
}

// A failure is told through `error` while the context is still returned, so the caller must look
// at `error` first. A trust file takes the place of the system's certificates instead of adding to
// them.
std::shared_ptr<ssl::context> tls_context(const TunnelTimings& timings, std::string& error) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    if (timings.trust_file) {
        context->load_verify_file(*timings.trust_file, ec);
    } else {
        context->set_default_verify_paths(ec);
    }
    if (ec) error = "could not load the trusted certificates: " + ec.message();
    return context;
}

}  // namespace

RelayDial dial_relay(std::string_view url, const TunnelTimings& timings) {
    ParsedRelayAddress parsed = parse_relay_address(url);
    std::shared_ptr<ssl::context> tls;
    // Each turn checks the current address before dialling it, so a redirect target passes the
    // same checks as the first address.
    for (int redirects = 0;; ++redirects) {
        if (!parsed.address) return {nullptr, "bad relay address: " + parsed.error};
        const RelayAddress& address = *parsed.address;
        if (!address.tls && !is_loopback_host(address.host)) {
            return {nullptr, "refusing plain ws to " + address.host +
                                 ": the account secret is only sent over wss (or to this computer)"};
        }
        Attempt result;
        if (address.tls) {
            if (!tls) {
                std::string error;
                tls = tls_context(timings, error);
                if (!error.empty()) return {nullptr, error};
            }
            result = attempt<TlsStream>(address, timings, tls);
        } else {
            result = attempt<PlainStream>(address, timings, nullptr);
        }
        if (result.connection) return {std::move(result.connection), ""};
        if (result.redirect.empty()) return {nullptr, result.error};
        if (redirects == kMaxRedirects) return {nullptr, "the relay redirected more than 3 times"};
        // `address` refers into `parsed`, so the target stays in a value of its own until the two
        // have been compared.
        ParsedRelayAddress next = redirect_target(address, result.redirect);
        // A wss relay may not lead to plain ws even on this computer, which the loopback check
        // above would let pass.
        if (next.address && address.tls && !next.address->tls) {
            return {nullptr, "the relay redirected from wss to plain ws; not followed"};
        }
        parsed = std::move(next);
    }
}

}  // namespace sv
