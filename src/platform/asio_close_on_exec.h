#pragma once
// Asio sockets that no child process inherits. Asio opens its sockets with
// plain socket() and connects to a list of addresses by opening a fresh
// socket for each, so these open the socket themselves, close-on-exec, and
// hand it to Asio. Include only where Asio is used already.

#include <iterator>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "platform/close_on_exec.h"

namespace sv {

// Opens `socket` (closed) for `protocol`, close-on-exec; `ec` tells why not.
template <typename Socket, typename Protocol>
void open_close_on_exec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
    const NewDescriptor made = open_socket_close_on_exec(protocol.family(), protocol.type(), protocol.protocol());
    if (made.fd < 0) {
        ec.assign(made.error, boost::system::system_category());
        return;
    }
    socket.assign(protocol, made.fd, ec);
    if (ec) close_descriptor(made.fd);
}

namespace detail {

template <typename Socket, typename Iterator, typename Handler>
void connect_from(Socket& socket, Iterator next, Iterator end, Handler handler) {
    using Endpoint = typename Socket::endpoint_type;
    for (;;) {
        boost::system::error_code ec;
        socket.close(ec);
        if (next == end) {
            // Only an empty list ends here: a failed address reports its own error.
            boost::asio::post(socket.get_executor(), [handler = std::move(handler)]() mutable {
                handler(boost::system::error_code(boost::asio::error::not_found), Endpoint());
            });
            return;
        }
        const Endpoint endpoint = *next;
        open_close_on_exec(socket, endpoint.protocol(), ec);
        if (ec) {
            if (std::next(next) == end) {
                boost::asio::post(socket.get_executor(), [handler = std::move(handler), ec]() mutable {
                    handler(ec, Endpoint());
                });
                return;
            }
            ++next;
            continue;
        }
        socket.async_connect(endpoint, [&socket, next, end, endpoint,
                                        handler = std::move(handler)](const boost::system::error_code& error) mutable {
            if (!error) return handler(error, endpoint);
            // A closed socket means the caller gave up on the connection.
            if (!socket.is_open()) {
                return handler(boost::system::error_code(boost::asio::error::operation_aborted), Endpoint());
            }
            if (std::next(next) == end) return handler(error, Endpoint());
            connect_from(socket, std::next(next), end, std::move(handler));
        });
        return;
    }
}

}  // namespace detail

// Like boost::asio::async_connect over a list of addresses (a resolver's
// results): tries them in order, each on a fresh close-on-exec socket, until
// one connects. The handler gets (error, endpoint): the last address's error
// when none connected, not_found for an empty list, operation_aborted when
// the socket was closed meanwhile.
template <typename Socket, typename Endpoints, typename Handler>
void async_connect_close_on_exec(Socket& socket, const Endpoints& endpoints, Handler handler) {
    detail::connect_from(socket, endpoints.begin(), endpoints.end(), std::move(handler));
}

}  // namespace sv
