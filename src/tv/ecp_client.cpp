/*
 * Carries out blocking HTTP exchanges with a set, one connection each, and picks single values out
 * of the replies by substring search. ecp_request is the core: it turns the address text into an
 * endpoint, connects, writes the request, reads until the peer closes or a limit is hit, and
 * passes the text to ecp_reply_body. The query, launch and cast calls are built on it, while
 * tcp_port_open uses just the connecting half. Each exchange has its own io_context and stream, so
 * concurrent calls share nothing.
 */
#include "tv/ecp_client.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "platform/asio_close_on_exec.h"
#include "tv/ipv4_text.h"
#include "tv/tcp_probe.h"
#include "tv/xml_text.h"
#include "util/utf8.h"

namespace sv {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The socket address of a set: a dotted IPv4 address, or an IPv6 address in
// brackets, with the given port. Host names are never looked up.
std::optional<tcp::endpoint> tv_endpoint(std::string_view address, std::uint16_t port) {
    if (const auto v4 = parse_dotted_ipv4(address)) return tcp::endpoint(asio::ip::address_v4(*v4), port);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        const std::string inner(address.substr(1, address.size() - 2));
        // The IPv6 parser would accept a zone suffix such as "fe80::1%eth0", so it is refused
        // beforehand.
        if (inner.find('%') != std::string::npos) return std::nullopt;
        error_code ec;
        const auto v6 = asio::ip::make_address_v6(inner, ec);
        if (ec) return std::nullopt;
        return tcp::endpoint(v6, port);
    }
    return std::nullopt;
}

// Runs one asynchronous step on the caller's io_context until it completes
// or the stream's expiry cancels it.
template <typename Start>
error_code run_step(asio::io_context& ioc, Start&& start) {
    // Stays in place if the completion handler never runs, so an unfinished step counts as an
    // error and not as success.
    error_code result = asio::error::would_block;
    // A context whose run() has returned for lack of work stays stopped. Without the restart, the
    // next step's run() would return at once with its handler uncalled.
    ioc.restart();
    std::forward<Start>(start)(result);
    // Returns once no work is left, so the handlers may safely hold references to the caller's
    // local variables.
    ioc.run();
    return result;
}

bool connect_with_timeout(asio::io_context& ioc, beast::tcp_stream& stream, const tcp::endpoint& endpoint,
                          std::chrono::milliseconds timeout) {
    error_code open_error;
    // The socket is opened here through the platform helper; async_connect then uses the open
    // socket instead of making one itself.
    open_close_on_exec(stream.socket(), endpoint.protocol(), open_error);
    if (open_error) return false;
    const error_code ec = run_step(ioc, [&](error_code& out) {
        // The expiry applies to operations started after it is set, so it has to come before
        // async_connect.
        stream.expires_after(timeout);
        stream.async_connect(endpoint, [&out](error_code e) { out = e; });
    });
    return !ec;
}

// Errors are dropped because shutdown fails on a socket that never connected, as after a refused
// probe, and the close must still follow.
void close_quietly(beast::tcp_stream& stream) {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
}

}  // namespace

// Method and path go in unescaped, so callers must encode them first. "Connection: close" matters
// to the reader in ecp_request, which looks at no length header and takes the closing of the
// connection as the end of the reply.
std::string ecp_request_text(std::string_view address, std::string_view method, std::string_view path,
                             std::uint16_t port) {
    std::string text;
    text.reserve(method.size() + path.size() + address.size() + 80);
    text.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    text.append("Host: ").append(address).append(":").append(std::to_string(port)).append("\r\n");
    text.append("Connection: close\r\n");
    text.append("Content-Length: 0\r\n");
    text.append("\r\n");
    return text;
}

std::optional<std::string> ecp_reply_body(std::string_view reply) {
    if (reply.empty()) return std::nullopt;
    std::string_view status = reply;
    const std::size_t lf = reply.find('\n');
    if (lf != std::string_view::npos) {
        status = reply.substr(0, lf);
        if (!status.empty() && status.back() == '\r') status.remove_suffix(1);
    }
    if (status.find(" 200") == std::string_view::npos && status.find(" 204") == std::string_view::npos) {
        return std::nullopt;
    }
    // For "HTTP/1.1 200 OK\r\n\r\nabc" the blank line is found at 15 and the body starts at 19,
    // giving "abc".
    const std::size_t blank = reply.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::string(reply);
    return std::string(reply.substr(blank + 4));
}

std::optional<std::string> ecp_request(std::string_view address, std::string_view method, std::string_view path,
                                       std::uint16_t port) {
    return ecp_request(address, method, path, port, EcpTimeouts{});
}

std::optional<std::string> ecp_request(std::string_view address, std::string_view method, std::string_view path,
                                       std::uint16_t port, const EcpTimeouts& timeouts) {
    try {
        // Checked before any socket exists, so an unusable address costs no network traffic.
        const auto endpoint = tv_endpoint(address, port);
        if (!endpoint) return std::nullopt;

        asio::io_context ioc;
        beast::tcp_stream stream(ioc);
        if (!connect_with_timeout(ioc, stream, *endpoint, timeouts.connect)) return std::nullopt;

        const std::string request = ecp_request_text(address, method, path, port);
        const error_code write_error = run_step(ioc, [&](error_code& out) {
            stream.expires_after(timeouts.write);
            asio::async_write(stream, asio::buffer(request), [&out](error_code e, std::size_t) { out = e; });
        });
        if (write_error) {
            close_quietly(stream);
            return std::nullopt;
        }

        // Read until the set closes the connection or the limit is reached;
        // an error, a stall of one read or the end of the whole reading time
        // ends the reading quietly.
        std::string reply(kEcpReplyLimit, '\0');
        // Counts the valid bytes at the front of the full-size buffer; the rest is cut off after
        // the loop.
        std::size_t received = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeouts.whole_reply;
        while (received < kEcpReplyLimit) {
            // Worked out afresh before each read, so slow trickles cannot extend the total. With
            // the default timeouts, a read starting 18 s in may wait 2 s, not 5.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left also ends the loop.
            if (left.count() <= 0) break;
            std::size_t got = 0;
            const error_code read_error = run_step(ioc, [&](error_code& out) {
                stream.expires_after(std::min(timeouts.read, left));
                stream.async_read_some(asio::buffer(reply.data() + received, kEcpReplyLimit - received),
                                       [&out, &got](error_code e, std::size_t n) {
                                           out = e;
                                           got = n;
                                       });
            });
            // Added before the error is looked at, so the count covers whatever the last read
            // delivered. A normal close by the set also arrives here as an error.
            received += got;
            if (read_error) break;
        }
        close_quietly(stream);
        reply.resize(received);
        // A connection that closed without sending a byte gives an empty text here, which
        // ecp_reply_body turns into no result.
        return ecp_reply_body(repair_utf8(reply));
    } catch (...) {
        return std::nullopt;
    }
}

// Refusal, timeout and unusable address all give false. The stream is closed on both outcomes of
// the connect.
bool tcp_port_open(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) {
    try {
        const auto endpoint = tv_endpoint(address, port);
        if (!endpoint) return false;
        asio::io_context ioc;
        beast::tcp_stream stream(ioc);
        const bool open = connect_with_timeout(ioc, stream, *endpoint, timeout);
        close_quietly(stream);
        return open;
    } catch (...) {
        return false;
    }
}

// The space in "<app " keeps "<apps>" from matching, and an app element without attributes gives
// nothing. In `<app id="dev">` the id is found at 5, the value starts at 9 and the quote at 12
// ends it, giving "dev".
std::optional<std::string> active_app_id_in(std::string_view body) {
    const std::size_t app = body.find("<app ");
    if (app == std::string_view::npos) return std::nullopt;
    constexpr std::string_view id_start = "id=\"";
    const std::size_t id = body.find(id_start, app);
    if (id == std::string_view::npos) return std::nullopt;
    const std::size_t value = id + id_start.size();
    const std::size_t quote = body.find('"', value);
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(value, quote - value));
}

std::optional<std::string> channel_version_in(std::string_view body, std::string_view channel_id) {
    // Both quotes belong to the search text, so looking for "dev" does not stop at an entry whose
    // id is "dev2".
    const std::string entry = "id=\"" + std::string(channel_id) + "\"";
    const std::size_t at = body.find(entry);
    if (at == std::string_view::npos) return std::nullopt;
    constexpr std::string_view version_start = "version=\"";
    const std::size_t version = body.find(version_start, at);
    if (version == std::string_view::npos) return std::nullopt;
    const std::size_t value = version + version_start.size();
    const std::size_t quote = body.find('"', value);
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(value, quote - value));
}

std::optional<std::string> query_active_app(std::string_view address, std::uint16_t port) {
    const auto body = ecp_request(address, "GET", "/query/active-app", port);
    if (!body) return std::nullopt;
    return active_app_id_in(*body);
}

EcpOutcome launch_channel(std::string_view address, std::string_view channel_id, std::string_view server_url,
                          std::uint16_t port) {
    // An absent answer never equals an id, so a failed query falls through to the launch attempt.
    if (query_active_app(address, port) == channel_id) return {};
    // Encoding keeps the colon, slashes and any "&" of the server address inside the one query
    // value.
    const std::string path = "/launch/" + std::string(channel_id) + "?serverUrl=" + percent_encode(server_url);
    // Only the presence of a body is tested: an accepted request with an empty body is still a
    // success.
    if (!ecp_request(address, "POST", path, port)) {
        return {"Couldn't open Solvarine on that Roku. Make sure the channel is installed on " +
                std::string(address) + "."};
    }
    return {};
}

EcpOutcome cast_file(std::string_view address, std::string_view server_url, std::string_view media_id,
                     std::uint16_t port) {
    const std::string query = "contentId=" + percent_encode(media_id) +
                              "&mediaType=video&serverUrl=" + percent_encode(server_url);
    // A failed query counts as not running and so leads to a launch.
    const bool running = query_active_app(address, port) == kCompanionChannelId;
    // Both paths carry the same query, so the item is described identically either way. Media id
    // "a b" on a running channel gives "/input?contentId=a%20b&mediaType=video&serverUrl=" and the
    // encoded address.
    const std::string path =
        running ? "/input?" + query : "/launch/" + std::string(kCompanionChannelId) + "?" + query;
    if (!ecp_request(address, "POST", path, port)) {
        return {"Couldn't reach the Roku at " + std::string(address) + "."};
    }
    return {};
}

// Nothing comes back both when the set cannot be asked and when the channel is not listed; callers
// cannot tell these apart from the result.
std::optional<std::string> query_channel_version(std::string_view address, std::uint16_t port) {
    const auto body = ecp_request(address, "GET", "/query/apps", port);
    if (!body) return std::nullopt;
    return channel_version_in(*body, kCompanionChannelId);
}

}  // namespace sv
