#pragma once
// The saved media folders: adding and removing them, their display names,
// copies of the list, and opening a folder in the desktop's file manager.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/folder_key.h"
#include "library/library_state.h"

namespace sv {

// The folder list after an add, or the sentence that says why it failed.
struct AddFolderResult {
    std::vector<std::string> folders;
    std::string error;  // empty on success

    bool ok() const { return error.empty(); }
};

// Saves an existing directory (canonical path) at the end of the list, then
// saves the settings, logs "Folder added: {}" and starts a scan. A folder
// whose key is already saved leaves everything unchanged.
AddFolderResult add_media_folder(LibraryState& state, std::string_view folder);

// Removes every saved folder with the same key as `folder`, then saves the
// settings, logs "Folder removed: {}" and starts a scan (even when nothing
// matched). Answers the list after removal.
std::vector<std::string> remove_media_folder(LibraryState& state, std::string_view folder);

// The last component of a folder path, trailing "/" ignored; the whole text
// when the path has no last name ("/", or a path ending in "..").
std::string folder_display_name(std::string_view folder);

// A copy of the saved folder list.
std::vector<std::string> folders_snapshot(const LibraryState& state);

// The folder that opening `path` shows: the path itself for a directory,
// its parent folder for anything else (a file is never launched).
std::string folder_to_open(std::string_view path);

// Opens the folder in the desktop's file manager (for a file: its parent
// folder). Nothing on success, else "The system could not open that folder
// (code {})".
std::optional<std::string> open_in_explorer(std::string_view folder);

}  // namespace sv
