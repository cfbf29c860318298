#pragma once
// HTTPS addresses of the release feed: splitting them into host, port and
// request target, and following the "Location" of a redirect.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

struct HttpsAddress {
    std::string host;  // a name, a dotted IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 443;
    std::string target;  // path and query, at least "/"
    bool ipv6 = false;

    // The "Host" header's value: the host (IPv6 in brackets), with ":port"
    // unless the port is 443.
    std::string host_header() const;
};

// Splits an "https://" address (the scheme in any letter case). Addresses
// with another scheme, user information, an empty host or a bad port give
// nothing. A "#fragment" is dropped.
std::optional<HttpsAddress> parse_https_address(std::string_view url);

// The address a redirect leads to: `location` as given when it is absolute
// ("scheme://..."), else resolved against `base`: "//host/path" keeps the
// scheme, "/path" the scheme and host, and a relative path replaces the
// last segment of the base's path.
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace sv
