/*
 * Two checks on request headers, one for Host and one for Origin. Both pass a request that lacks
 * the header, and both take the rest apart with split_authority, whose refusal counts as a no.
 * Hosts come back lower-cased, so the configured names are lower-cased too before they are
 * compared.
 */
#include "server/origin_rules.h"

#include <string>

#include "platform/address_text.h"
#include "server/request_helpers.h"
#include "util/ascii.h"

namespace sv {
namespace {

bool is_ipv4_literal(const std::string& text) { return ipv4_address_bytes(text).has_value(); }

bool is_ipv6_literal(const std::string& text) { return is_ipv6_address_text(text); }

// The host and port of an authority ("host", "host:port", "[v6]:port"),
// lower-cased; the port is empty when none is written. Nothing for a text
// that is no plain authority (user information, a path, a bad port).
struct Authority {
    std::string host;
    std::string port;
};

std::optional<Authority> split_authority(std::string_view text) {
    if (text.find_first_of("/@?#\\ \t") != std::string_view::npos) return std::nullopt;
    Authority out;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay part of the host, so IPv6 loopback is compared as "[::1]" below, and
        // host_is_ours strips them before it tests the literal.
        out.host = ascii_lower(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        // An IPv6 text without brackets does not get through: "::1" splits into an empty host and
        // the rest "::1", and ":1" is not all digits.
        const auto colon = text.find(':');
        out.host = ascii_lower(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (!rest.empty()) {
        // The size includes the colon, so 6 characters leave room for five digits.
        if (rest.front() != ':' || !is_ascii_digits(rest.substr(1)) || rest.size() > 6) return std::nullopt;
        out.port = std::string(rest.substr(1));
    }
    return out;
}

}  // namespace

bool host_is_ours(const HttpRequest& request, std::string_view own_host_name) {
    const auto header = find_header(request, "Host");
    if (!header || header->empty()) return true;
    const auto authority = split_authority(*header);
    if (!authority) return false;
    std::string host = authority->host;
    if (host.starts_with('[')) return host.ends_with(']') && is_ipv6_literal(host.substr(1, host.size() - 2));
    if (host.ends_with('.')) host.pop_back();  // "localhost." is the same name
    if (is_ipv4_literal(host) || host == "localhost") return true;
    const std::string own = ascii_lower(own_host_name);
    // Without the test for an empty own name, a Host of ":8080", whose host part is empty, would
    // match it.
    return !own.empty() && (host == own || host == own + ".local");
}

bool origin_may_read(const HttpRequest& request, std::string_view lan_host, std::uint16_t port) {
    const auto origin = find_header(request, "Origin");
    if (!origin || *origin == "null") return true;
    const std::string text = ascii_lower(*origin);
    // A view into `text`, which therefore has to stay alive and unchanged until the authority is
    // split.
    std::string_view rest = text;
    std::string default_port;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        default_port = "80";
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
        default_port = "443";
    } else {
        return false;
    }
    const auto authority = split_authority(rest);
    if (!authority) return false;
    const std::string& host = authority->host;
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
    const std::string origin_port = authority->port.empty() ? default_port : authority->port;
    return !lan_host.empty() && host == ascii_lower(lan_host) && origin_port == std::to_string(port);
}

}  // namespace sv
