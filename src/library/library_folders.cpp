/*
 * Keeps the list of saved media folders and finds which folder to show in the file manager.
 * Folders are compared by their normalized key, while the list stores the path text itself. A
 * change runs in a fixed order: the list is written first, then the settings are saved, the
 * activity is logged and a scan is started, so that saving and scanning start from the new list.
 */
#include "library/library_folders.h"

#include "library/activity_log.h"
#include "library/scan.h"
#include "library/settings_file.h"
#include "platform/files.h"
#include "platform/web_links.h"
#include "util/number_format.h"

namespace sv {
namespace {

bool is_directory(const std::string& path) {
    const std::optional<FileInfo> info = file_info(path);
    return info && info->kind == EntryKind::folder;
}

// The system's final path name of a directory, or the text as given.
std::string canonical_text(const std::string& path) { return resolved_path(path).value_or(path); }

std::string open_failure(int code) { return "The system could not open that folder (code " + format_int(code) + ")"; }

}  // namespace

std::vector<std::string> folders_snapshot(const LibraryState& state) { return state.folders->snapshot(); }

// "/a/b/./" gives "b": the loop takes off "/", then "/.", then looks again for separators. For "/"
// nothing is left, and the text is returned as given.
std::string folder_display_name(std::string_view folder) {
    std::string_view rest = folder;
    // Trailing separators and "." components name no folder of their own.
    for (;;) {
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        if (rest == ".") break;
        if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/.") {
            rest.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty() || last == "..") return std::string(folder);
    return std::string(last);
}

AddFolderResult add_media_folder(LibraryState& state, std::string_view folder) {
    const std::string given(folder);
    if (!is_directory(given)) return {{}, "That folder doesn't exist: " + given};

    // Resolved first, so that a link and its target get the same key and are not both saved.
    const std::string canonical = canonical_text(given);
    const std::string key = normalize_folder(canonical);
    // Search and append share one write, so two calls adding the same folder at once cannot both
    // append it.
    const bool added = state.folders->write([&](std::vector<std::string>& folders) {
        for (const std::string& saved : folders) {
            if (normalize_folder(saved) == key) return false;
        }
        folders.push_back(canonical);
        return true;
    });
    if (!added) return {folders_snapshot(state), {}};

    save_config(state);
    log_activity(state, "folder", "Folder added: " + folder_display_name(given));
    start_scan(state);
    return {folders_snapshot(state), {}};
}

std::vector<std::string> remove_media_folder(LibraryState& state, std::string_view folder) {
    // The text is not resolved here, so a folder that has since been deleted can still be removed,
    // but a link to a saved folder matches only if its own text has the same key.
    const std::string key = normalize_folder(folder);
    state.folders->write([&](std::vector<std::string>& folders) {
        std::erase_if(folders, [&](const std::string& saved) { return normalize_folder(saved) == key; });
    });
    save_config(state);
    log_activity(state, "folder", "Folder removed: " + folder_display_name(folder));
    start_scan(state);
    return folders_snapshot(state);
}

// For anything but a directory the last component is cut off: "/a/b.jpg" gives "/a", "/b.jpg"
// gives "/", and "b.jpg" gives ".".
std::string folder_to_open(std::string_view path) {
    const std::string text(path);
    if (is_directory(text)) return text;
    std::string_view rest = path;
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(rest.substr(0, slash));
}

std::optional<std::string> open_in_explorer(std::string_view folder) {
    const std::string target = folder_to_open(folder);
    const std::optional<int> code = show_folder(target);
    // No code means that the folder was shown.
    if (!code) return std::nullopt;
    return open_failure(*code);
}

}  // namespace sv
