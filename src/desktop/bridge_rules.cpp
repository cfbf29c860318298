#include "desktop/bridge_rules.h"

#include <glib.h>

#include "util/ascii.h"

namespace sv {

bool bridge_call_allowed(std::string_view window_label, std::string_view page_address, std::uint16_t port,
                         bool own_server_listening) {
    if (window_label != kMainWindowLabel || !own_server_listening) return false;
    const std::string text(page_address);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool allowed = scheme != nullptr && ascii_iequals(scheme, "http") && host != nullptr &&
                         (std::string_view(host) == "127.0.0.1" || ascii_iequals(host, "localhost")) &&
                         g_uri_get_port(uri) == static_cast<gint>(port);
    g_uri_unref(uri);
    return allowed;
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
