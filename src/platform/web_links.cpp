/*
 * Passes addresses to GIO's default-handler launcher and turns a failure into a returned text or
 * code, copied out before the GError is freed.
 */
#include "platform/web_links.h"

#include <gio/gio.h>

#include "platform/files.h"

namespace sv {

std::optional<std::string> open_web_link(std::string_view url) {
    // GIO needs a zero-terminated string, which a view does not promise.
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return std::nullopt;
    std::string message = error != nullptr && error->message != nullptr ? error->message : "The link could not be opened.";
    if (error != nullptr) g_error_free(error);
    return message;
}

std::optional<int> show_folder(const std::filesystem::path& folder) {
    const std::optional<FileInfo> info = file_info(folder);
    if (!info || info->kind != EntryKind::folder) return G_IO_ERROR_NOT_FOUND;
    // GIO builds the address so that characters such as spaces are escaped. The GFile and the
    // address text are both ours to release.
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (launched) return std::nullopt;
    const int code = error != nullptr ? error->code : 0;
    if (error != nullptr) g_error_free(error);
    return code;
}

}  // namespace sv
