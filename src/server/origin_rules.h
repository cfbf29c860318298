#pragma once
// Which host names the server answers to and which web pages may read its
// replies. A browser on this computer reaches the server like any local
// program, so a page of any web site could otherwise read the library: by
// its own DNS name pointed at 127.0.0.1 (DNS rebinding), or through the
// cross-origin permission of our replies.

#include <cstdint>
#include <string_view>

#include "server/http_types.h"

namespace sv {

// Whether the Host header names this server in a way no other web site can
// borrow: an IP address, "localhost", or this computer's own host name
// (also with ".local"), at any port. A request without a Host header passes.
bool host_is_ours(const HttpRequest& request, std::string_view own_host_name);

// Whether a page of the request's Origin may read the reply: no Origin, the
// opaque "null" origin (a page opened from a file), or a page from this
// computer: http or https on localhost, 127.0.0.1 or [::1] at any port, or
// on the LAN address `lan_host` at `port`.
bool origin_may_read(const HttpRequest& request, std::string_view lan_host, std::uint16_t port);

}  // namespace sv
