#include "platform/web_links.h"

#include <gio/gio.h>

namespace sv {

std::optional<std::string> open_web_link(std::string_view url) {
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return std::nullopt;
    std::string message = error != nullptr && error->message != nullptr ? error->message : "The link could not be opened.";
    if (error != nullptr) g_error_free(error);
    return message;
}

}  // namespace sv
