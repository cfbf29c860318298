/*
 * Derives the relay's address from the API base and takes relay addresses apart for dialling.
 * Parsing cuts the text into scheme, host, port and target, and gives either a complete address or
 * an error text, so a caller must test which one it got. The same parser serves the first address
 * and redirect targets. The loopback test decides where dial_relay accepts a connection without
 * TLS.
 */
#include "relay/relay_url.h"

#include "library/remote_settings_view.h"
#include "platform/address_text.h"
#include "util/ascii.h"

namespace sv {

std::string relay_url(std::string_view api_base) {
    const std::string_view base = api_base.empty() ? std::string_view(kDefaultApiBase) : api_base;
    // A base without a scheme gets ws, just as an http one does. For example, https with host
    // api.h gives wss, host relay.h and the path /tunnel.
    const std::string scheme = base.starts_with("https") ? "wss" : "ws";
    std::string_view rest = base;
    while (rest.starts_with("https://")) rest.remove_prefix(8);
    while (rest.starts_with("http://")) rest.remove_prefix(7);
    std::string host;
    if (rest.starts_with("api.")) {
        host = "relay." + std::string(rest.substr(4));
    } else {
        host = std::string(rest);
    }
    return scheme + "://" + host + "/tunnel";
}

namespace {

// Empty text is refused, which makes a host followed by a bare colon an invalid port.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

ParsedRelayAddress failure(std::string text) { return {std::nullopt, std::move(text)}; }

}  // namespace

ParsedRelayAddress parse_relay_address(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return failure("not a ws or wss address");
    const std::string scheme = ascii_lower(url.substr(0, colon));
    RelayAddress address;
    if (scheme == "wss") {
        address.tls = true;
    } else if (scheme != "ws") {
        return failure("unsupported scheme \"" + scheme + "\" (the relay needs a ws or wss address)");
    }
    std::string_view rest = url.substr(colon + 3);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The target must start with a slash to be usable in the upgrade request: "?a=1" becomes
    // "/?a=1", and no target at all becomes "/".
    address.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    if (authority.find('@') != std::string_view::npos) return failure("a relay address may not carry user information");

    std::string_view port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return failure("relay address has an unclosed IPv6 bracket");
        address.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return failure("relay address has text after its IPv6 host");
            port = after.substr(1);
            address.port_written = true;
        }
    } else {
        const auto last = authority.rfind(':');
        address.host = std::string(authority.substr(0, last));
        if (last != std::string_view::npos) {
            port = authority.substr(last + 1);
            address.port_written = true;
        }
    }
    if (address.host.empty()) return failure("relay address has no host");
    if (address.port_written) {
        // The digit and length checks come first, so std::stoul sees one to five digits and cannot
        // throw. 99999 gets that far and is then refused by the range check.
        if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) == 0 ||
            std::stoul(std::string(port)) > 65535) {
            return failure("relay address has an invalid port");
        }
        address.port = std::string(port);
    } else {
        address.port = address.tls ? "443" : "80";
    }
    return {std::move(address), ""};
}

// dial_relay sends the account secret over plain ws where this holds, so accepting more hosts here
// widens where it may travel unencrypted.
bool is_loopback_host(std::string_view host) {
    if (ascii_iequals(host, "localhost")) return true;
    return is_loopback_address_text(host);
}

}  // namespace sv
