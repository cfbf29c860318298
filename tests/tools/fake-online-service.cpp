// A stand-in for the online service on loopback, for tests of the relay
// tunnel and of the dashboard: its relay (WebSocket, ws or wss) and its HTTPS
// API for signing in and linking televisions, on one port.
//
// Usage: fake-online-service [--tls CERT KEY] [--port N] [--hello auto|manual]
//                            [--account ID SECRET] [--login-code CODE]
//                            [--tv-code CODE] [--bodies full|count]
//
// Talks JSON lines. On standard output, first
//   {"event":"listening","port":P,"api":"http(s)://127.0.0.1:P","relay":"ws(s)://127.0.0.1:P/tunnel"}
// then one line per thing that happens:
//   {"event":"connected","target":T}         a relay session was accepted
//   {"event":"text","data":S,"bodyBytes":N}  a text message (N: frame bytes since the previous text)
//   {"event":"frame","id":I,"size":N,"data":B64}   a binary message (with --bodies count
//                                            frames are only counted, into the next text's bodyBytes)
//   {"event":"pong","data":S}                a pong
//   {"event":"ping","data":S}                a ping (answered with a pong)
//   {"event":"closed","code":C}              the program closed the session (C: its code, or null)
//   {"event":"ended","reason":S}             the session's connection ended otherwise
//   {"event":"api","path":P,"body":J}        an API call
//   {"event":"answering","path":P,"with":W}  the answer command below took effect
//   {"event":"error","message":S}            a command that could not be done
// On standard input, commands for the newest relay session, one per line:
//   {"text":S}  {"ping":S}  {"close":true}  {"drop":true}
// and for the API: {"answer":{"path":P,"with":W}} makes later calls to P
// answer as W says: "normal", "silence" (never answers), "redirect" (307 to
// "/caught" followed by P, which is answered like any unknown path),
// "failure" (status 500 with the usual reply) or "no-secret" (the usual
// reply without "accountSecret").
// End of input ends the program.
//
// Relay paths: "/tunnel" (or any other) accepts; "/r/N" answers a redirect
// to "/r/N-1" (N > 0); "/go/URL" redirects to URL; "/stall" reads the
// handshake and never answers. With --hello auto (the default) a "hello"
// with the configured account is answered "ready", another "denied".
// API: POST /v1/auth/request, /v1/auth/verify, /v1/auth/device,
// /v1/codes/claim, /v1/tvs/list, /v1/tvs/revoke, with CORS for pages.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using Json = nlohmann::json;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct Options {
    bool tls = false;
    std::string cert, key;
    unsigned short port = 0;
    bool auto_hello = true;
    std::string account_id = "acct-1", account_secret = "secret-1";
    std::string login_code = "123456", tv_code = "ABC123";
    bool full_bodies = true;
};

Options options;

void emit(const Json& event) {
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(n >> s) & 63]);
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// What a relay session offers to the command reader.
class SessionControl {
public:
    virtual ~SessionControl() = default;
    virtual void send_text(std::string text) = 0;
    virtual void ping(std::string payload) = 0;
    virtual void close() = 0;
    virtual void drop() = 0;
};
std::shared_ptr<SessionControl> current_session;

// ---- the API ----

struct TvRecord {
    std::string id, name;
};
std::vector<TvRecord> linked_tvs;
int next_tv = 1;
// How calls to a path are answered when not "normal" (the answer command).
std::map<std::string, std::string> answer_with;

bool credential_ok(const Json& body) {
    return body.value("accountId", "") == options.account_id && body.value("accountSecret", "") == options.account_secret;
}

std::pair<http::status, Json> api_answer(const std::string& path, const Json& body) {
    const auto error = [](http::status status, const char* text) { return std::pair{status, Json{{"error", text}}}; };
    if (path == "/v1/auth/request") {
        if (body.value("email", "").find('@') == std::string::npos) {
            return error(http::status::bad_request, "That email address doesn't look right.");
        }
        return {http::status::ok, Json{{"sent", true}}};
    }
    if (path == "/v1/auth/verify") {
        if (body.value("code", "") != options.login_code) return error(http::status::unauthorized, "That code has expired.");
        return {http::status::ok, Json{{"session", "session-" + body.value("email", "")}}};
    }
    if (path == "/v1/auth/device") {
        if (body.value("session", "").empty()) return error(http::status::unauthorized, "Not signed in.");
        return {http::status::ok, Json{{"accountId", options.account_id}, {"accountSecret", options.account_secret}}};
    }
    if (!credential_ok(body)) return error(http::status::unauthorized, "Unknown account.");
    if (path == "/v1/codes/claim") {
        if (body.value("code", "") != options.tv_code) return error(http::status::ok, "That code has expired.");
        const std::string name = "Lake House TV";
        linked_tvs.push_back({"tv-" + std::to_string(next_tv++), name});
        return {http::status::ok, Json{{"status", "linked"}, {"tvName", name}}};
    }
    if (path == "/v1/tvs/list") {
        Json tvs = Json::array();
        for (const auto& tv : linked_tvs) tvs.push_back({{"tvId", tv.id}, {"name", tv.name}});
        return {http::status::ok, Json{{"tvs", tvs}}};
    }
    if (path == "/v1/tvs/revoke") {
        const std::string id = body.value("tvId", "");
        std::erase_if(linked_tvs, [&](const TvRecord& tv) { return tv.id == id; });
        return {http::status::ok, Json::object()};
    }
    return error(http::status::not_found, "No such call.");
}

// Reports an API call; gives its body (an empty object when it is not one).
Json record_call(const http::request<http::string_body>& request) {
    Json body = Json::parse(request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) body = Json::object();
    emit({{"event", "api"}, {"path", std::string(request.target())}, {"body", body}});
    return body;
}

http::response<http::string_body> api_response(const http::request<http::string_body>& request) {
    http::response<http::string_body> response;
    response.version(11);
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "POST, OPTIONS");
    response.set("Access-Control-Allow-Headers", "content-type");
    if (request.method() == http::verb::options) {
        response.result(http::status::no_content);
        return response;
    }
    const std::string path(request.target());
    const Json body = record_call(request);
    auto [status, answer] = request.method() == http::verb::post
                                ? api_answer(path, body)
                                : std::pair{http::status::method_not_allowed, Json{{"error", "Use POST."}}};
    const auto how = answer_with.find(path);
    if (how != answer_with.end() && how->second == "failure") status = http::status::internal_server_error;
    if (how != answer_with.end() && how->second == "no-secret") answer.erase("accountSecret");
    response.result(status);
    response.set(http::field::content_type, "application/json");
    response.body() = answer.dump();
    response.prepare_payload();
    return response;
}

// ---- the relay ----

// One relay session: a WebSocket the program dialled, read until it ends.
// Everything runs on the one I/O thread.
template <typename Stream>
class RelaySession : public SessionControl, public std::enable_shared_from_this<RelaySession<Stream>> {
public:
    explicit RelaySession(Stream stream) : ws_(std::move(stream)) {}

    void start(http::request<http::string_body> request) {
        request_ = std::move(request);
        ws_.read_message_max(1 << 20);
        ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) self->on_accept();
        });
    }

    void send_text(std::string text) override { push({Job::text, std::move(text)}); }
    void ping(std::string payload) override { push({Job::ping, std::move(payload)}); }
    void close() override { push({Job::close, {}}); }
    void drop() override { beast::get_lowest_layer(ws_).close(); }

private:
    struct Job {
        enum Kind { text, ping, close } kind;
        std::string data;
    };

    void on_accept() {
        current_session = this->shared_from_this();
        emit({{"event", "connected"}, {"target", std::string(request_.target())}});
        ws_.control_callback([](websocket::frame_type kind, beast::string_view payload) {
            // A close is reported when the read ends, with its code.
            if (kind == websocket::frame_type::pong) emit({{"event", "pong"}, {"data", std::string(payload)}});
            if (kind == websocket::frame_type::ping) emit({{"event", "ping"}, {"data", std::string(payload)}});
        });
        read_next();
    }

    void read_next() {
        buffer_.clear();
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec == websocket::error::closed) {
            const auto& reason = ws_.reason();
            emit({{"event", "closed"}, {"code", reason.code == websocket::close_code::none ? Json() : Json(reason.code)}});
            return end();
        }
        if (ec) {
            emit({{"event", "ended"}, {"reason", ec.message()}});
            return end();
        }
        if (!ws_.got_text()) {
            // Counted in place: a relay that copied every frame would be
            // slower than the tunnel it measures.
            const auto* bytes = static_cast<const unsigned char*>(buffer_.data().data());
            const std::size_t total = buffer_.size();
            const std::size_t size = total < 4 ? 0 : total - 4;
            std::uint32_t id = 0;
            for (std::size_t i = 0; i < 4 && i < total; ++i) id = (id << 8) | bytes[i];
            body_bytes_ += size;
            if (options.full_bodies) {
                emit({{"event", "frame"},
                      {"id", id},
                      {"size", size},
                      {"data", base64(std::string_view(reinterpret_cast<const char*>(bytes) + (total - size), size))}});
            }
            return read_next();
        }
        const std::string data = beast::buffers_to_string(buffer_.data());
        emit({{"event", "text"}, {"data", data}, {"bodyBytes", body_bytes_}});
        body_bytes_ = 0;
        if (options.auto_hello) {
            const Json message = Json::parse(data, nullptr, false);
            try {
                if (message.is_object() && message.value("t", "") == "hello") {
                    send_text(credential_ok(message) ? R"({"t":"ready"})" : R"({"t":"denied"})");
                }
            } catch (const Json::exception&) {
                return;  // a hello with fields of the wrong kind: this session reads no more
            }
        }
        read_next();
    }

    void end() {
        if (current_session.get() == this) current_session.reset();
    }

    // Writes go one at a time, whoever asks for them.
    void push(Job job) {
        queue_.push_back(std::move(job));
        if (writing_) return;
        writing_ = true;
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->write_next(); });
    }

    void write_next() {
        if (queue_.empty()) {
            writing_ = false;
            return;
        }
        current_ = std::move(queue_.front());
        queue_.pop_front();
        const auto done = [self = this->shared_from_this()](beast::error_code ec, auto&&...) {
            if (ec) emit({{"event", "error"}, {"message", ec.message()}});
            self->write_next();
        };
        try {
            switch (current_.kind) {
            case Job::text:
                ws_.text(true);
                ws_.async_write(asio::buffer(current_.data), done);
                break;
            case Job::ping:
                ws_.async_ping(websocket::ping_data(current_.data.c_str()), done);
                break;
            case Job::close:
                ws_.async_close(websocket::close_code::normal, done);
                break;
            }
        } catch (const std::exception& e) {
            emit({{"event", "error"}, {"message", e.what()}});
            asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->write_next(); });
        }
    }

    websocket::stream<Stream> ws_;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
    std::uint64_t body_bytes_ = 0;
    std::deque<Job> queue_;
    Job current_;
    bool writing_ = false;
};

// One accepted connection: API calls (kept alive as the client asks) until a
// WebSocket upgrade, which becomes a relay session, a redirect or a stall.
template <typename Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    explicit Connection(Stream stream) : stream_(std::move(stream)), stall_(stream_.get_executor()) {}

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec) self->read_request();
            });
        } else {
            read_request();
        }
    }

private:
    void read_request() {
        request_ = {};
        http::async_read(stream_, buffer_, request_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            try {
                self->on_request();
            } catch (const std::exception&) {
                // A request the fake cannot take (a bad "/r/N", a body
                // field of the wrong kind) ends its connection.
            }
        });
    }

    void on_request() {
        const std::string target(request_.target());
        if (websocket::is_upgrade(request_)) {
            if (target.starts_with("/stall")) {
                stall_.expires_after(std::chrono::hours(24));
                stall_.async_wait([self = this->shared_from_this()](beast::error_code) {});
                return;
            }
            std::string location;
            if (target.starts_with("/go/")) location = target.substr(4);
            if (target.starts_with("/r/") && target != "/r/0") {
                location = "/r/" + std::to_string(std::stoi(target.substr(3)) - 1);
            }
            if (location.empty()) {
                std::make_shared<RelaySession<Stream>>(std::move(stream_))->start(std::move(request_));
                return;
            }
            response_ = {http::status::found, 11};
            response_.set(http::field::location, location);
            response_.prepare_payload();
            http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code, std::size_t) {});
            return;
        }
        const auto how = answer_with.find(target);
        const bool preflight = request_.method() == http::verb::options;
        if (!preflight && how != answer_with.end() && how->second == "silence") {
            record_call(request_);
            stall_.expires_after(std::chrono::hours(24));
            stall_.async_wait([self = this->shared_from_this()](beast::error_code) {});
            return;
        }
        if (!preflight && how != answer_with.end() && how->second == "redirect") {
            record_call(request_);
            response_ = {http::status::temporary_redirect, 11};
            response_.set(http::field::location, "/caught" + target);
            response_.set("Access-Control-Allow-Origin", "*");
            response_.prepare_payload();
        } else {
            response_ = api_response(request_);
        }
        response_.keep_alive(request_.keep_alive());
        http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec && self->request_.keep_alive()) self->read_request();
        });
    }

    Stream stream_;
    asio::steady_timer stall_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
};

void accept_next(tcp::acceptor& acceptor, ssl::context* tls) {
    acceptor.async_accept([&acceptor, tls](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        if (tls) {
            std::make_shared<Connection<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), *tls))->start();
        } else {
            std::make_shared<Connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)))->start();
        }
        accept_next(acceptor, tls);
    });
}

void run_command(const std::string& line) {
    const Json command = Json::parse(line, nullptr, false);
    if (!command.is_object()) return emit({{"event", "error"}, {"message", "not a JSON object: " + line}});
    if (command.contains("answer")) {
        const std::string path = command["answer"].value("path", "");
        const std::string with = command["answer"].value("with", "normal");
        if (with == "normal") {
            answer_with.erase(path);
        } else {
            answer_with[path] = with;
        }
        return emit({{"event", "answering"}, {"path", path}, {"with", with}});
    }
    if (!current_session) return emit({{"event", "error"}, {"message", "no relay session"}});
    if (command.contains("text")) current_session->send_text(command["text"].get<std::string>());
    if (command.contains("ping")) current_session->ping(command["ping"].get<std::string>());
    if (command.contains("close")) current_session->close();
    if (command.contains("drop")) current_session->drop();
}

bool parse_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--tls") {
            options.tls = true;
            options.cert = value();
            options.key = value();
        } else if (flag == "--port") {
            options.port = static_cast<unsigned short>(std::stoul(value()));
        } else if (flag == "--hello") {
            options.auto_hello = value() == "auto";
        } else if (flag == "--account") {
            options.account_id = value();
            options.account_secret = value();
        } else if (flag == "--login-code") {
            options.login_code = value();
        } else if (flag == "--tv-code") {
            options.tv_code = value();
        } else if (flag == "--bodies") {
            options.full_bodies = value() == "full";
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_options(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--tls CERT KEY] [--port N] [--hello auto|manual] [--account ID SECRET] "
                             "[--login-code CODE] [--tv-code CODE] [--bodies full|count]\n", argv[0]);
        return 2;
    }
    asio::io_context io;
    std::unique_ptr<ssl::context> tls;
    if (options.tls) {
        tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        tls->use_certificate_chain_file(options.cert);
        tls->use_private_key_file(options.key, ssl::context::pem);
    }
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port));
    const auto port = acceptor.local_endpoint().port();
    const std::string secure = options.tls ? "s" : "";
    emit({{"event", "listening"},
          {"port", port},
          {"api", "http" + secure + "://127.0.0.1:" + std::to_string(port)},
          {"relay", "ws" + secure + "://127.0.0.1:" + std::to_string(port) + "/tunnel"}});
    accept_next(acceptor, tls.get());

    std::thread([&io] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty()) asio::post(io, [line] { run_command(line); });
        }
        asio::post(io, [&io] { io.stop(); });
    }).detach();
    io.run();
    // The session holds a socket of `io`: it goes before `io` does.
    current_session.reset();
    return 0;
}
