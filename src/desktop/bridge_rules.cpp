#include "desktop/bridge_rules.h"

#include <optional>

#include <glib.h>

#include "util/ascii.h"

namespace sv {

namespace {

// The parts of an address that decide where it leads, parsed as a URL
// (never a prefix test). The scheme and host keep the case they were given.
struct AddressParts {
    std::string scheme;
    std::string host;
    int port = -1;  // -1 when the address gives none
};

std::optional<AddressParts> address_parts(std::string_view address) {
    const std::string text(address);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return std::nullopt;
    AddressParts parts;
    if (const char* scheme = g_uri_get_scheme(uri)) parts.scheme = scheme;
    if (const char* host = g_uri_get_host(uri)) parts.host = host;
    parts.port = g_uri_get_port(uri);
    g_uri_unref(uri);
    return parts;
}

// An http or https address naming a host, as a browser can show it.
bool is_web_address(std::string_view address) {
    const std::optional<AddressParts> parts = address_parts(address);
    return parts && (ascii_iequals(parts->scheme, "http") || ascii_iequals(parts->scheme, "https")) &&
           !parts->host.empty();
}

}  // namespace

bool is_dashboard_address(std::string_view address, std::uint16_t port) {
    const std::optional<AddressParts> parts = address_parts(address);
    return parts && ascii_iequals(parts->scheme, "http") &&
           (parts->host == "127.0.0.1" || ascii_iequals(parts->host, "localhost")) && parts->port == port;
}

bool bridge_call_allowed(std::string_view window_label, std::string_view page_address, std::uint16_t port,
                         bool own_server_listening) {
    if (window_label != kMainWindowLabel || !own_server_listening) return false;
    return is_dashboard_address(page_address, port);
}

NavigationVerdict navigation_verdict(std::string_view address, NavigationTarget target, bool user_gesture,
                                     std::uint16_t port) {
    if (is_dashboard_address(address, port)) {
        // The program has one window; our own pages never open another.
        return target == NavigationTarget::frame ? NavigationVerdict::load : NavigationVerdict::refuse;
    }
    if (user_gesture && is_web_address(address)) return NavigationVerdict::open_in_browser;
    return NavigationVerdict::refuse;
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file on another computer has no path here.
        const bool local = host == nullptr || *host == '\0' || ascii_iequals(host, "localhost") ||
                           g_strcmp0(host, g_get_host_name()) == 0;
        if (path != nullptr && local) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace sv
