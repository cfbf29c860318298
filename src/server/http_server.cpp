#include "server/http_server.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "library/picture_work.h"
#include "platform/asio_close_on_exec.h"
#include "platform/environment.h"
#include "platform/open_file.h"
#include "server/connection_limits.h"
#include "server/responses.h"
#include "server/router.h"
#include "util/log.h"

namespace sv {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint64_t chunking_threshold = 32768;
constexpr std::size_t header_limit = 16 * 1024;
// Bytes one connection may send with sendfile before letting the other
// connections of its I/O thread have a turn.
constexpr std::uint64_t sendfile_slice = 4 * 1024 * 1024;
// How long a closing connection waits for the client's unread bytes to drain,
// so the reply is not lost to a reset.
constexpr std::chrono::milliseconds linger_time{2000};

std::string text_of(beast::string_view view) { return std::string(view.data(), view.size()); }

bool iequals(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

bool framing_header(std::string_view name) {
    return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
           iequals(name, "Connection");
}

std::string hex(std::uint64_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[n % 16]);
        n /= 16;
    } while (n != 0);
    return text;
}

std::string status_line(std::uint16_t status) {
    std::string reason = text_of(http::obsolete_reason(static_cast<http::status>(status)));
    if (reason.empty() || reason.front() == '<') reason = "Unknown";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

}  // namespace

unsigned http_worker_count(std::optional<unsigned> logical_processors) {
    if (!logical_processors) return 12;
    const std::uint64_t n = static_cast<std::uint64_t>(*logical_processors) * 3;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(n, 8, 32));
}

class HttpServer {
public:
    HttpServer(HttpServerOptions options, unsigned io_threads, AppState state)
        : options_(std::move(options)),
          state_(std::move(state)),
          limits_({options_.max_connections, options_.max_connections_per_address, options_.loopback_reserve}) {
        if (!options_.ready && !options_.handler) options_.ready = ready_reply;
        // One event loop per I/O thread; each connection stays on one loop,
        // so its handlers never run concurrently and never hop threads.
        for (unsigned i = 0; i < std::max(io_threads, 1u); ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
            guards_.emplace_back(contexts_.back()->get_executor());
        }
        acceptor_.emplace(*contexts_.front());
        accept_retry_.emplace(*contexts_.front());
        park_timer_.emplace(*contexts_.front());
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer() {
        stop();
        // Pending requests own connections, whose sockets must go before
        // the I/O context does.
        std::lock_guard lock(mutex_);
        queue_.clear();
        parked_.clear();
    }

    // The address to listen on; the error's message when it cannot be resolved.
    std::optional<std::string> resolve() {
        error_code ec;
        tcp::resolver resolver(*contexts_.front());
        const auto results = resolver.resolve(options_.address, std::to_string(options_.port),
                                              tcp::resolver::passive, ec);
        if (ec) return ec.message();
        if (results.empty()) return std::string("no address");
        endpoint_ = results.begin()->endpoint();
        return std::nullopt;
    }

    // Binds and listens on the resolved address; the error's message on
    // failure, with the socket closed again for the next try.
    std::optional<std::string> bind() {
        error_code ec;
        open_close_on_exec(*acceptor_, endpoint_.protocol(), ec);
        if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_->bind(endpoint_, ec);
        if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acceptor_->native_non_blocking(true, ec);
        if (ec) {
            error_code ignored;
            acceptor_->close(ignored);
            return ec.message();
        }
        port_ = acceptor_->local_endpoint(ec).port();
        return std::nullopt;
    }

    void start_io() {
        accept();
        for (auto& context : contexts_) {
            io_threads_.emplace_back([context = context.get()] {
                // sendfile to a client that has gone would raise SIGPIPE.
                ignore_broken_pipe_on_this_thread();
                context->run();
            });
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        if (turn_watcher_) stop_watching_picture_turns(state_.library, turn_watcher_);
        ready_.notify_all();
        for (auto& context : contexts_) context->stop();
        for (auto& t : io_threads_) {
            if (t.joinable()) t.join();
        }
        error_code ec;
        acceptor_->close(ec);
    }

    void enqueue(PendingRequest pending) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            queue_.push_back(std::move(pending));
        }
        ready_.notify_one();
    }

    std::optional<PendingRequest> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return std::nullopt;
        PendingRequest pending = std::move(queue_.front());
        queue_.pop_front();
        return pending;
    }

    // How many times a picture turn has come free.
    std::uint64_t turns_freed() {
        std::lock_guard lock(mutex_);
        return turns_freed_;
    }

    void watch_turns(std::uint64_t watcher) { turn_watcher_ = watcher; }

    // Holds a request back, without a worker, until a picture turn comes
    // free or `deadline` passes. When a turn has come free since the request
    // was taken (`seen`), it goes back to the workers at once, since nobody
    // would tell it again.
    void park(PendingRequest pending, std::chrono::steady_clock::time_point deadline, std::uint64_t seen);

    // A parked request whose client has gone is dropped.
    void forget_parked(const HttpConnection* connection) {
        std::vector<ParkedRequest> gone;  // let go of after the lock
        std::lock_guard lock(mutex_);
        for (auto it = parked_.begin(); it != parked_.end();) {
            if (it->pending.connection.get() == connection) {
                gone.push_back(std::move(*it));
                it = parked_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A picture turn is free: every parked request is answered again, the
    // longest waiting first.
    void turn_freed() {
        {
            std::lock_guard lock(mutex_);
            ++turns_freed_;
            if (stopped_) return;
            for (ParkedRequest& parked : parked_) queue_.push_back(std::move(parked.pending));
            parked_.clear();
        }
        ready_.notify_all();
    }

    // The reply to send at once, if the ready handler has one. A handler
    // that fails leaves the request to a worker, which reports the failure.
    std::optional<HttpResponse> answer_at_once(HttpRequest& request) {
        if (!options_.ready) return std::nullopt;
        try {
            return options_.ready(state_, request);
        } catch (...) {
            return std::nullopt;
        }
    }

    const HttpServerOptions& options() const { return options_; }
    std::uint16_t port() const { return port_; }
    void note_bind_retry() { bind_retried_ = true; }
    bool bind_retried() const { return bind_retried_; }
    void connection_closed(const std::string& address) { limits_.release(address); }

private:
    // Connections are taken with accept4, close-on-exec from the start, when
    // the listening socket says one is waiting.
    void accept() {
        acceptor_->async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
            if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
            if (!ec) {
                const NewDescriptor made = accept_close_on_exec(acceptor_->native_handle());
                if (made.fd >= 0) {
                    asio::io_context& context = *contexts_[next_context_++ % contexts_.size()];
                    tcp::socket socket(context);
                    socket.assign(endpoint_.protocol(), made.fd, ec);
                    if (ec) {
                        close_descriptor(made.fd);
                    } else {
                        on_accept(std::move(socket));
                    }
                    return accept();
                }
                ec.assign(made.error, boost::system::system_category());
                // Nothing waiting after all, or a client that left before
                // it was taken: wait for the next one.
                if (ec == asio::error::would_block || ec == asio::error::try_again ||
                    ec == asio::error::connection_aborted || ec == boost::system::errc::protocol_error) {
                    return accept();
                }
            }
            // Out of descriptors or memory: try again shortly instead of
            // spinning on the same error.
            accept_retry_->expires_after(std::chrono::milliseconds(100));
            accept_retry_->async_wait([this](error_code wait_error) {
                if (!wait_error) accept();
            });
        });
    }

    void on_accept(tcp::socket socket);

    // Sets the park timer for the earliest deadline of the parked requests;
    // runs on the first I/O thread, as the timer's handler does.
    void arm_park_timer() {
        std::optional<std::chrono::steady_clock::time_point> earliest;
        {
            std::lock_guard lock(mutex_);
            for (const ParkedRequest& parked : parked_) {
                if (!earliest || parked.deadline < *earliest) earliest = parked.deadline;
            }
        }
        if (!earliest) {
            park_timer_->cancel();
            return;
        }
        park_timer_->expires_at(*earliest);
        park_timer_->async_wait([this](error_code ec) {
            if (!ec) wake_expired();
        });
    }

    // Parked requests whose wait is over go back to the workers, to be
    // answered with what is ready.
    void wake_expired() {
        const auto now = std::chrono::steady_clock::now();
        bool woke = false;
        {
            std::lock_guard lock(mutex_);
            for (auto it = parked_.begin(); it != parked_.end();) {
                if (it->deadline > now) {
                    ++it;
                    continue;
                }
                it->pending.request.wait_over = true;
                queue_.push_back(std::move(it->pending));
                it = parked_.erase(it);
                woke = true;
            }
        }
        if (woke) ready_.notify_all();
        arm_park_timer();
    }

    struct ParkedRequest {
        PendingRequest pending;
        std::chrono::steady_clock::time_point deadline;
    };

    HttpServerOptions options_;
    AppState state_;  // for the ready handler, shared by the I/O threads
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PendingRequest> queue_;
    // Requests waiting for a picture turn, in the order they came; at most
    // one per connection, so the connection limits bound them.
    std::vector<ParkedRequest> parked_;
    std::uint64_t turns_freed_ = 0;
    std::uint64_t turn_watcher_ = 0;
    bool stopped_ = false;
    ConnectionLimits limits_;
    std::uint16_t port_ = 0;
    bool bind_retried_ = false;
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::size_t next_context_ = 0;
    tcp::endpoint endpoint_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> accept_retry_;
    std::optional<asio::steady_timer> park_timer_;
    std::vector<std::thread> io_threads_;
};

// Every handler of one connection runs on the connection's own event loop.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(HttpServer& server, tcp::socket socket, std::string peer)
        : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), peer_(std::move(peer)) {}
    ~HttpConnection() { server_.connection_closed(peer_); }

    void start() {
        error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        socket_.native_non_blocking(true, ec);
        read_header();
    }

    // Writes a reply; runs on the connection's event loop.
    void deliver(HttpResponse response);

    // While its request is held back, a client that has gone (its
    // connection reset) is noticed: the connection closes and the request
    // is dropped. A client that only shut down its sending side, as some
    // clients and proxies do once the request is out, still reads: it gets
    // its answers, and the connection closes after them. (A client that
    // closed without a reset looks the same until a write to it fails.)
    void watch_while_parked() {
        if (watching_ || !socket_.is_open()) return;
        watching_ = true;
        const std::uint64_t generation = ++watch_generation_;
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), generation](error_code ec) {
            if (generation != self->watch_generation_) return;
            self->watching_ = false;
            if (ec) return;
            char byte = 0;
            error_code peek_error;
            self->socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_error);
            if (peek_error == asio::error::would_block || peek_error == asio::error::try_again) {
                return self->watch_while_parked();
            }
            // The client sends its next request already, or has said all it
            // will say: what it sent is read once this one is answered.
            if (!peek_error || peek_error == asio::error::eof) return;
            self->close();
            self->server_.forget_parked(self.get());
        });
    }

    tcp::socket::executor_type executor() { return socket_.get_executor(); }

private:
    void arm(std::chrono::milliseconds timeout) { arm_until(std::chrono::steady_clock::now() + timeout); }

    void arm_until(std::chrono::steady_clock::time_point deadline) {
        const std::uint64_t generation = ++timer_generation_;
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
            if (!ec && generation == self->timer_generation_) self->close();
        });
    }

    void disarm() {
        ++timer_generation_;
        timer_.cancel();
    }

    void close() {
        disarm();
        error_code ec;
        socket_.close(ec);
    }

    void stop_watching() {
        if (!watching_) return;
        watching_ = false;
        ++watch_generation_;
        error_code ec;
        socket_.cancel(ec);
    }

    void read_header() {
        parser_.emplace();
        parser_->header_limit(header_limit);
        parser_->body_limit(server_.options().body_limit);
        arm(server_.options().header_timeout);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, std::size_t) {
                                    self->on_header(ec);
                                });
    }

    void on_header(error_code ec) {
        disarm();
        if (ec == http::error::header_limit) return refuse("Request header too large", 431);
        if (ec) return on_read_error(ec);

        const auto& request = parser_->get();
        // With two Host headers, two parties could each read a different
        // one; HTTP/1.1 asks for a 400.
        if (request.count(http::field::host) > 1) return refuse("Bad request", 400);
        keep_alive_ = request.keep_alive();
        head_only_ = request.method() == http::verb::head;
        version_ = request.version();
        const auto length = parser_->content_length();
        if (length && *length > server_.options().body_limit) {
            return refuse("Request body too large", 413);
        }
        if (parser_->is_done()) return dispatch();

        // The whole body must arrive within the body time, however slowly
        // its bytes keep coming.
        body_deadline_ = std::chrono::steady_clock::now() + server_.options().body_timeout;
        const auto expect = request.find(http::field::expect);
        if (version_ >= 11 && expect != request.end() && iequals(text_of(expect->value()), "100-continue")) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            arm(server_.options().write_timeout);
            asio::async_write(socket_, asio::buffer(out_),
                              [self = shared_from_this()](error_code ec, std::size_t) {
                                  self->disarm();
                                  if (ec) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        arm_until(body_deadline_);
        http::async_read_some(socket_, buffer_, *parser_,
                              [self = shared_from_this()](error_code ec, std::size_t) {
                                  self->on_body(ec);
                              });
    }

    void on_body(error_code ec) {
        disarm();
        if (ec) return on_read_error(ec);
        if (parser_->is_done()) return dispatch();
        read_body();
    }

    // A request that breaks HTTP's rules (a bad header line, a bad chunk
    // size) gets a 400 and one that is too large a 413; a connection that
    // ended or failed is closed.
    void on_read_error(error_code ec) {
        if (ec == http::error::body_limit) return refuse("Request body too large", 413);
        if (ec.category() == error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse("Bad request", 400);
        }
        close();
    }

    void dispatch() {
        auto message = parser_->release();
        parser_.reset();
        PendingRequest pending;
        HttpRequest& request = pending.request;
        request.method = text_of(message.method_string());
        request.target = text_of(message.target());
        request.version = message.version();
        error_code ec;
        const auto peer = socket_.remote_endpoint(ec);
        if (!ec) {
            request.peer_address = peer.address().to_string();
            request.peer_port = peer.port();
        }
        for (const auto& field : message) {
            request.headers.push_back({text_of(field.name_string()), text_of(field.value())});
        }
        request.body = std::move(message.body());
        if (auto ready = server_.answer_at_once(request)) return deliver(std::move(*ready));
        pending.connection = shared_from_this();
        server_.enqueue(std::move(pending));
    }

    // Answers a request that is not read to its end, then closes.
    void refuse(std::string text, std::uint16_t status) {
        keep_alive_ = false;
        head_only_ = false;
        unread_input_ = true;
        deliver(text_response(std::move(text), status));
    }

    void write_out(void (HttpConnection::*next)()) {
        arm(server_.options().write_timeout);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), next](error_code ec, std::size_t) {
                              self->disarm();
                              if (ec) return self->close();
                              ((*self).*next)();
                          });
    }

    // Writes the header, the body and the tail in one go, then finishes.
    void write_gathered() {
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(shared_body_.size() + 3);
        buffers.push_back(asio::buffer(out_));
        if (shared_body_.empty()) {
            buffers.push_back(asio::buffer(body_));
        } else {
            for (const auto& part : shared_body_) buffers.push_back(asio::buffer(*part));
        }
        if (!tail_.empty()) buffers.push_back(asio::buffer(tail_));
        arm(server_.options().write_timeout);
        asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
            self->disarm();
            std::string().swap(self->body_);
            self->shared_body_.clear();  // lets go of the shared texts at once
            if (ec) return self->close();
            self->finish();
        });
    }

    void send_file() {
        std::uint64_t sent_now = 0;
        while (file_left_ > 0) {
            if (sent_now >= sendfile_slice) {
                asio::post(socket_.get_executor(), [self = shared_from_this()] { self->send_file(); });
                return;
            }
            const std::size_t want = static_cast<std::size_t>(std::min(file_left_, sendfile_slice));
            const FileSend part = send_file_part(socket_.native_handle(), file_->file, want);
            if (part.status == SendStatus::sent) {
                file_left_ -= part.bytes;
                sent_now += part.bytes;
                continue;
            }
            if (part.status == SendStatus::would_block) {
                arm(server_.options().write_timeout);
                socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
                    self->disarm();
                    if (ec) return self->close();
                    self->send_file();
                });
                return;
            }
            // The file ended early (it shrank) or the client went away: the
            // reply cannot be completed, so the connection ends.
            return close();
        }
        file_.reset();
        if (tail_.empty()) return finish();
        out_ = std::move(tail_);
        tail_.clear();
        write_out(&HttpConnection::finish);
    }

    void set_cork(bool on) {
        if (corked_ == on) return;
        corked_ = on;
        set_tcp_cork(socket_.native_handle(), on);
    }

    void finish() {
        set_cork(false);
        if (keep_alive_) return read_header();
        if (unread_input_) return linger();
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        close();
    }

    // Stops sending and reads what the client still sends until it closes
    // (or a short time passes): closing with unread input would reset the
    // connection and could destroy the reply before the client reads it.
    void linger() {
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        arm(linger_time);
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

    HttpServer& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::string peer_;  // the client's address text, as the limits count it
    std::chrono::steady_clock::time_point body_deadline_;
    std::uint64_t timer_generation_ = 0;
    bool watching_ = false;  // for the client closing while its request is parked
    std::uint64_t watch_generation_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    bool head_only_ = false;
    bool unread_input_ = false;
    bool corked_ = false;  // the client may still be sending a refused request
    unsigned version_ = 11;
    std::string out_;
    std::string tail_;
    std::string body_;
    std::vector<std::shared_ptr<const std::string>> shared_body_;
    std::optional<FileRegion> file_;
    std::uint64_t file_left_ = 0;
    char scratch_[4096];
};

void HttpServer::on_accept(tcp::socket socket) {
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    const std::string address = ec ? std::string() : peer.address().to_string();
    if (ec || !limits_.admit(address, peer.address().is_loopback())) {
        socket.close(ec);
        return;
    }
    auto connection = std::make_shared<HttpConnection>(*this, std::move(socket), address);
    // The connection starts on its own event loop, which runs all of its handlers.
    asio::post(connection->executor(), [connection] { connection->start(); });
}

void HttpConnection::deliver(HttpResponse response) {
    if (!socket_.is_open()) return;
    stop_watching();
    const std::uint16_t status = response.status;
    const bool bodyless = (status >= 100 && status < 200) || status == 204 || status == 304;
    const std::uint64_t length = response.file ? response.file->length : body_length(response);
    const bool chunked = !bodyless && response.allow_chunked && version_ >= 11 && length >= chunking_threshold;

    out_ = status_line(status);
    for (const auto& h : response.headers) {
        if (framing_header(h.name)) continue;
        // A header that was not built with make_header gets the same check,
        // so no reply can carry a line break into its header.
        if (!header_is_valid(h.name, h.value)) {
            out_ += "X-Ignored: 1\r\n";
            continue;
        }
        out_ += h.name;
        out_ += ": ";
        out_ += h.value;
        out_ += "\r\n";
    }
    if (!bodyless) {
        out_ += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                        : "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (!keep_alive_) {
        out_ += "Connection: close\r\n";
    } else if (version_ < 11) {
        out_ += "Connection: keep-alive\r\n";
    }
    out_ += "\r\n";

    tail_.clear();
    file_.reset();
    if (bodyless || head_only_) return write_out(&HttpConnection::finish);

    // A body of known length goes out as one chunk when chunked.
    if (chunked) out_ += hex(length) + "\r\n";
    if (response.file) {
        // Corked, the header and the file go out in full-sized segments; the
        // cork comes off when the reply is complete.
        set_cork(true);
        file_ = std::move(response.file);
        file_left_ = length;
        if (chunked) tail_ = "\r\n0\r\n\r\n";
        return write_out(&HttpConnection::send_file);
    }
    // The body goes out from where it is, after the header: a shared body
    // is written straight from the cache that holds it.
    body_ = std::move(response.body);
    shared_body_ = std::move(response.shared_body);
    if (chunked) tail_ = "\r\n0\r\n\r\n";
    write_gathered();
}

void HttpServer::park(PendingRequest pending, std::chrono::steady_clock::time_point deadline, std::uint64_t seen) {
    pending.request.wait_deadline = deadline;
    const std::shared_ptr<HttpConnection> connection = pending.connection;
    std::optional<PendingRequest> dropped;  // let go of after the lock
    bool parked = false;
    {
        const bool over = deadline <= std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (stopped_) {
            dropped = std::move(pending);
        } else if (turns_freed_ != seen || over) {
            pending.request.wait_over = over;
            queue_.push_back(std::move(pending));
        } else {
            parked_.push_back({std::move(pending), deadline});
            parked = true;
        }
    }
    if (dropped) return;
    if (!parked) return ready_.notify_one();
    asio::post(*contexts_.front(), [this] { arm_park_timer(); });
    if (connection) asio::post(connection->executor(), [connection] { connection->watch_while_parked(); });
}

std::optional<PendingRequest> next_request(HttpServer& server) { return server.next(); }

void respond(PendingRequest& pending, HttpResponse response) {
    auto connection = std::move(pending.connection);
    if (!connection) return;
    auto reply = std::make_shared<HttpResponse>(std::move(response));
    asio::post(connection->executor(), [connection, reply] { connection->deliver(std::move(*reply)); });
}

void http_worker_loop(HttpWorkerContext context) {
    const RequestHandler& handler = context.server->options().handler;
    while (auto pending = next_request(*context.server)) {
        const std::uint64_t turns_seen = context.server->turns_freed();
        HttpResponse response;
        try {
            response = handler ? handler(context.state, pending->request)
                               : route_request(context.state, pending->request);
        } catch (const std::exception& e) {
            log_line(std::string("[media] request failed: ") + e.what());
            response = text_response("Internal server error", 500);
        } catch (...) {
            log_line("[media] request failed");
            response = text_response("Internal server error", 500);
        }
        if (response.park_until && !pending->request.wait_over) {
            context.server->park(std::move(*pending), *response.park_until, turns_seen);
            continue;
        }
        respond(*pending, std::move(response));
    }
}

RunningHttpServer::RunningHttpServer(std::shared_ptr<HttpServer> server, std::vector<std::thread> workers)
    : server_(std::move(server)), workers_(std::move(workers)) {}

RunningHttpServer::~RunningHttpServer() {
    stop();
    wait();
}

std::uint16_t RunningHttpServer::port() const { return server_->port(); }

bool RunningHttpServer::waited_for_port() const { return server_->bind_retried(); }

void RunningHttpServer::stop() { server_->stop(); }

void RunningHttpServer::wait() {
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
}

std::unique_ptr<RunningHttpServer> start_http_server(AppState state, HttpServerOptions options) {
    const std::string host_part =
        options.address.find(':') != std::string::npos ? "[" + options.address + "]" : options.address;
    const std::string address_text = host_part + ":" + std::to_string(options.port);

    const auto processors = logical_processor_count();
    const unsigned workers = options.workers ? options.workers : http_worker_count(processors);
    const unsigned io_threads = options.io_threads ? options.io_threads
                                                   : std::clamp(processors.value_or(4), 2u, 16u);
    // A request for a picture that is not made yet holds its worker while
    // the picture is rendered: half the workers at most, so the other routes
    // and pictures already made always find a free one.
    limit_picture_requests(state.library, workers / 2, options.picture_wait);

    const auto retry_for = options.bind_retry_for;
    const auto retry_every = std::max(options.bind_retry_every, std::chrono::milliseconds(1));
    auto server = std::make_shared<HttpServer>(std::move(options), io_threads, state);
    std::optional<std::string> error = server->resolve();
    if (!error) {
        // A copy of the program that is just ending, or a child process it
        // left behind, may hold the port a little longer: try again for a
        // while before giving up.
        const auto give_up = std::chrono::steady_clock::now() + retry_for;
        while ((error = server->bind()) && std::chrono::steady_clock::now() + retry_every <= give_up) {
            std::this_thread::sleep_for(retry_every);
            server->note_bind_retry();
        }
    }
    if (error) {
        log_line("[media] could not bind " + address_text + " \u2014 " + *error);
        log_line("[media] another Solvarine server is probably already running");
        return nullptr;
    }
    // A request held back for a picture turn is answered again when one
    // comes free.
    server->watch_turns(watch_picture_turns(state.library, [weak = std::weak_ptr<HttpServer>(server)] {
        if (const auto running = weak.lock()) running->turn_freed();
    }));
    server->start_io();
    log_line("[media] serving on http://" + state.host + ":" + std::to_string(server->port()));

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        // std::thread throws when a thread cannot be started: fatal here.
        threads.emplace_back(http_worker_loop, HttpWorkerContext{state, server});
    }
    return std::make_unique<RunningHttpServer>(std::move(server), std::move(threads));
}

bool run_media_http_server(AppState state, HttpServerOptions options) {
    auto server = start_http_server(std::move(state), std::move(options));
    if (!server) return false;
    server->wait();
    return true;
}

void start_media_http_server(AppState state) {
    std::thread([state = std::move(state)]() mutable {
        HttpServerOptions options;
        options.port = state.port;
        run_media_http_server(std::move(state), std::move(options));
    }).detach();
}

}  // namespace sv
