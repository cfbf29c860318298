/*
 * Downloads one body over HTTPS, in blocking style on top of asynchronous Asio calls. https_get
 * checks the address, lets an Exchange fetch it, and repeats with the new address while the reply
 * is a redirect. Each fetch opens its own TLS connection, sends a GET and reads the reply; the
 * fetches share one io_context, one TLS context and one deadline, so a redirect does not restart
 * the clock. Each network step goes through run_step, which pairs it with a timer. Failures travel
 * back as a text in Reply::error and end up in HttpsGetResult::error.
 */
#include "update/https_get.h"

#include <algorithm>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/asio_close_on_exec.h"
#include "update/web_address.h"

namespace sv {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUserAgent = "SolvarineTV/" SOLVARINE_VERSION;

// Runs one asynchronous step on the private io_context until it completes
// or its time runs out; then `cancel` aborts it and the step reports
// timed_out.
template <typename Start, typename Cancel>
error_code run_step(asio::io_context& ioc, Clock::time_point deadline, Start&& start, Cancel&& cancel) {
    // Holds until the step's handler stores its own code; would_block counts as a failure, so a
    // step that never reported can't pass for a success.
    error_code result = asio::error::would_block;
    bool timed_out = false;
    // The previous run() left the io_context stopped when it ran out of work; without restart()
    // the next run() would return at once and no handler would be called.
    ioc.restart();
    asio::steady_timer timer(ioc, deadline);
    timer.async_wait([&](error_code e) {
        // An error here means the step finished first and cancelled the timer, so there is nothing
        // to abort.
        if (e) return;
        timed_out = true;
        cancel();
    });
    // The handlers capture this function's locals by reference. That holds because run() returns
    // only when both have been called: whichever comes first cancels the other.
    std::forward<Start>(start)([&](error_code e) {
        result = e;
        timer.cancel();
    });
    ioc.run();
    // A step that completed just as the timer fired has no error in `result` and still counts as a
    // success; only an aborted or failed one is renamed to timed_out.
    if (timed_out && result) return asio::error::timed_out;
    return result;
}

// Other 3xx codes, such as 304, end as a plain HTTP error in https_get. The five are treated alike
// because each follow-up request is a GET anyway.
bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One of three outcomes: `error` is set, or the status is a redirect with its `location` (possibly
// empty), or it is another status, where `body` is filled only for 200.
struct Reply {
    unsigned status = 0;
    std::string location;  // of a redirect
    std::string body;      // of a 200 reply
    std::string error;
};

// Why the TLS handshake failed: the certificate check's own reason when the
// certificate was refused, else the TLS error.
std::string handshake_failure(ssl::stream<tcp::socket>& stream, const HttpsAddress& address, error_code ec) {
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK) {
        return "couldn't verify the certificate of " + address.host + " (" +
               X509_verify_cert_error_string(verify) + ")";
    }
    return "the secure connection to " + address.host_header() + " failed (" + ec.message() + ")";
}

class Exchange {
public:
    Exchange(const HttpsGetOptions& options, Clock::time_point deadline)
        : options_(options), deadline_(deadline), context_(ssl::context::tls_client) {
        // Both settings must be in place before a stream is created, as a connection takes them
        // over from the context. Without verify_peer an OpenSSL client completes the handshake
        // whatever certificate it is shown.
        context_.set_default_verify_paths();
        context_.set_verify_mode(ssl::verify_peer);
    }

    Reply fetch(const HttpsAddress& address) {
        Reply reply;
        ssl::stream<tcp::socket> stream(ioc_, context_);
        if (!connect(address, stream, reply)) return reply;
        if (!send_request(address, stream, reply)) return reply;
        read_reply(address, stream, reply);
        error_code ignored;
        // Closes the socket without a TLS shutdown, as nothing more is wanted from the server; for
        // the same reason an error is ignored. The early returns above leave the closing to the
        // stream's destructor.
        stream.lowest_layer().close(ignored);
        return reply;
    }

private:
    Clock::time_point step_deadline(std::chrono::milliseconds step) const {
        // With 15 s for a step and 10 s left of the whole fetch, the step gets 10 s. A deadline
        // already past makes the timer expire at once.
        return std::min(Clock::now() + step, deadline_);
    }

    std::string failure(const HttpsAddress& address, const char* doing, error_code ec) const {
        if (ec == asio::error::timed_out) return "the connection to " + address.host_header() + " timed out";
        return std::string(doing) + " " + address.host_header() + " (" + ec.message() + ")";
    }

    bool connect(const HttpsAddress& address, ssl::stream<tcp::socket>& stream, Reply& reply) {
        tcp::resolver resolver(ioc_);
        tcp::resolver::results_type endpoints;
        error_code ec = run_step(
            ioc_, step_deadline(options_.connect_timeout),
            [&](auto done) {
                resolver.async_resolve(address.host, std::to_string(address.port),
                                       [&, done](error_code e, tcp::resolver::results_type found) {
                                           endpoints = std::move(found);
                                           done(e);
                                       });
            },
            [&] { resolver.cancel(); });
        if (ec) {
            reply.error = failure(address, "couldn't find the address of", ec);
            return false;
        }

        ec = run_step(
            ioc_, step_deadline(options_.connect_timeout),
            [&](auto done) {
                async_connect_close_on_exec(stream.lowest_layer(), endpoints,
                                            [done](error_code e, const tcp::endpoint&) { done(e); });
            },
            [&] { stream.lowest_layer().cancel(); });
        if (ec) {
            reply.error = failure(address, "couldn't connect to", ec);
            return false;
        }

        // The certificate must chain to a trusted authority and name the
        // host: its DNS name, or its IP address for an address literal.
        SSL* ssl = stream.native_handle();
        // An IP literal is matched as an address and sent without SNI, which TLS does not allow
        // for literals. A DNS name is set twice: once for the certificate match, and once as SNI,
        // so that a server with several hosts can pick the right certificate. All of it must
        // precede the handshake.
        error_code parse_error;
        asio::ip::make_address(address.host, parse_error);
        const bool ip_literal = !parse_error;
        const bool named = ip_literal
                               ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.host.c_str()) == 1
                               : SSL_set1_host(ssl, address.host.c_str()) == 1 &&
                                     SSL_set_tlsext_host_name(ssl, address.host.c_str()) == 1;
        if (!named) {
            reply.error = "couldn't set up a secure connection to " + address.host_header();
            return false;
        }
        ec = run_step(
            ioc_, step_deadline(options_.connect_timeout),
            [&](auto done) { stream.async_handshake(ssl::stream_base::client, done); },
            [&] { stream.lowest_layer().cancel(); });
        if (ec) {
            reply.error = ec == asio::error::timed_out ? failure(address, "couldn't set up TLS with", ec)
                                                       : handshake_failure(stream, address, ec);
            return false;
        }
        return true;
    }

    bool send_request(const HttpsAddress& address, ssl::stream<tcp::socket>& stream, Reply& reply) {
        http::request<http::empty_body> request{http::verb::get, address.target, 11};
        request.set(http::field::host, address.host_header());
        request.set(http::field::user_agent, kUserAgent);
        request.set(http::field::accept, "*/*");
        request.set(http::field::connection, "close");
        // The request is a local that async_write refers to; it stays valid because run_step waits
        // for the write's handler.
        const error_code ec = run_step(
            ioc_, step_deadline(options_.stall_timeout),
            [&](auto done) {
                http::async_write(stream, request, [done](error_code e, std::size_t) { done(e); });
            },
            [&] { stream.lowest_layer().cancel(); });
        if (ec) reply.error = failure(address, "couldn't send the request to", ec);
        return !ec;
    }

    void read_reply(const HttpsAddress& address, ssl::stream<tcp::socket>& stream, Reply& reply) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(options_.body_limit);
        beast::flat_buffer buffer;
        error_code ec = run_step(
            ioc_, step_deadline(options_.stall_timeout),
            [&](auto done) {
                // Only the header is read at first, so the bodies of redirects and error replies
                // are never awaited. Bytes of the body that arrive along with it stay in `buffer`,
                // which the reads below must therefore go on using.
                http::async_read_header(stream, buffer, parser, [done](error_code e, std::size_t) { done(e); });
            },
            [&] { stream.lowest_layer().cancel(); });
        // A Content-Length above the limit is refused here, before the body is read.
        if (ec == http::error::body_limit) {
            reply.error = too_large();
            return;
        }
        if (ec) {
            reply.error = failure(address, "couldn't read the reply of", ec);
            return;
        }
        reply.status = parser.get().result_int();
        if (is_redirect(reply.status)) {
            reply.location = std::string(parser.get()[http::field::location]);
            return;
        }
        if (reply.status != 200) return;

        // The body arrives piece by piece; each piece has the stall time,
        // the whole body what is left of the fetch's time.
        while (!parser.is_done()) {
            ec = run_step(
                ioc_, step_deadline(options_.stall_timeout),
                [&](auto done) {
                    http::async_read_some(stream, buffer, parser, [done](error_code e, std::size_t) { done(e); });
                },
                [&] { stream.lowest_layer().cancel(); });
            if (ec == ssl::error::stream_truncated) {
                // A server that closes without a TLS goodbye; the end of the
                // connection may still be the end of the body.
                parser.put_eof(ec);
                // A body without a stated length ends with the connection, so put_eof completes
                // it. If 600 of 1000 announced bytes came, put_eof reports partial_message; the
                // assignment below gives each unfinished case that code, which the later check
                // turns into a message.
                if (!ec && parser.is_done()) break;
                ec = http::error::partial_message;
            }
            if (ec == http::error::body_limit) {
                reply.error = too_large();
                return;
            }
            if (ec == http::error::partial_message || ec == asio::error::eof || ec == http::error::end_of_stream) {
                reply.error = "the connection to " + address.host_header() + " closed before the whole " +
                              options_.what + " arrived";
                return;
            }
            if (ec) {
                reply.error = failure(address, "couldn't read the reply of", ec);
                return;
            }
        }
        reply.body = parser.release().body();
    }

    std::string too_large() const {
        return "the " + options_.what + " is larger than " + std::to_string(options_.body_limit) + " bytes";
    }

    // Held by reference: the caller's options must outlive the Exchange.
    const HttpsGetOptions& options_;
    Clock::time_point deadline_;
    asio::io_context ioc_;
    ssl::context context_;
};

}  // namespace

HttpsGetResult https_get(std::string_view url, const HttpsGetOptions& options) {
    HttpsGetResult result;
    try {
        Exchange exchange(options, Clock::now() + options.whole_timeout);
        std::string current(url);
        // With max_redirects at 5, up to six requests are made; a sixth redirect is the error.
        for (int redirects = 0;; ++redirects) {
            const auto address = parse_https_address(current);
            if (!address) {
                result.error = "the " + options.what + " address \"" + current + "\" is not an https:// address";
                return result;
            }
            Reply reply = exchange.fetch(*address);
            if (!reply.error.empty()) {
                result.error = std::move(reply.error);
                return result;
            }
            if (reply.status == 200) {
                result.body = std::move(reply.body);
                return result;
            }
            if (!is_redirect(reply.status)) {
                result.error = current + " answered HTTP " + std::to_string(reply.status);
                return result;
            }
            if (reply.location.empty()) {
                result.error = current + " answered a redirect without an address";
                return result;
            }
            if (redirects == options.max_redirects) {
                result.error = "too many redirects while fetching the " + options.what;
                return result;
            }
            // The new address passes through parse_https_address at the top of the loop, so a
            // redirect to plain http ends with an error there.
            current = resolve_location(current, reply.location);
        }
    } catch (const std::exception& e) {
        result.error = "couldn't fetch the " + options.what + " (" + e.what() + ")";
    }
    return result;
}

}  // namespace sv
