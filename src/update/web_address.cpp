#include "update/web_address.h"

#include <charconv>

#include "util/ascii.h"

namespace sv {
namespace {

constexpr std::string_view kHttps = "https://";

// The "scheme://authority" part of an absolute address, or nothing.
std::optional<std::string_view> origin_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const std::size_t path_start = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, path_start);
}

bool has_scheme(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : text.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string HttpsAddress::host_header() const {
    std::string text = ipv6 ? "[" + host + "]" : host;
    if (port != 443) text += ":" + std::to_string(port);
    return text;
}

std::optional<HttpsAddress> parse_https_address(std::string_view url) {
    if (url.size() < kHttps.size() || !ascii_iequals(url.substr(0, kHttps.size()), kHttps)) return std::nullopt;
    url.remove_prefix(kHttps.size());
    url = url.substr(0, url.find('#'));

    const std::size_t authority_end = url.find_first_of("/?");
    const std::string_view authority = url.substr(0, authority_end);
    HttpsAddress address;
    address.target = authority_end == std::string_view::npos ? "/" : std::string(url.substr(authority_end));
    if (address.target.front() == '?') address.target.insert(0, "/");
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    // Brackets come first because an IPv6 address has colons of its own, which the branch below
    // would take for the start of a port.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
        address.ipv6 = true;
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    address.host = ascii_lower(host);
    // An empty port, as in "host:", keeps 443.
    if (!port.empty()) {
        unsigned number = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The end check refuses trailing text such as "80x", and the range is checked before the
        // value is narrowed to 16 bits.
        if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(number);
    }
    return address;
}

std::string resolve_location(std::string_view base, std::string_view location) {
    if (has_scheme(location)) return std::string(location);
    const auto origin = origin_of(base);
    if (!origin) return std::string(location);
    if (location.starts_with("//")) {
        return std::string(origin->substr(0, origin->find("://") + 1)) + std::string(location);
    }
    if (location.starts_with('/')) return std::string(*origin) + std::string(location);

    // A relative path: beside the base's last path segment.
    std::string_view path = base.substr(origin->size());
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "/" : path.substr(0, slash + 1);
    return std::string(*origin) + std::string(folder) + std::string(location);
}

}  // namespace sv
