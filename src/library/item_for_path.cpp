/*
 * Gives a media file named by its path an id and, when it is new, a registry entry and an index
 * item, so that it can be used without a scan. The registry decides who is first: only the call
 * that inserts the entry goes on to build and append the item. The `added` flag carries that
 * outcome to retract_item_for_path, which undoes both steps.
 */
#include "library/item_for_path.h"

#include <filesystem>

#include "library/media_id.h"
#include "library/media_types.h"
#include "library/titles.h"
#include "platform/files.h"
#include "util/utf8.h"

namespace sv {
namespace fs = std::filesystem;

std::optional<PathItem> item_for_path(LibraryState& state, std::string_view path_text) {
    const std::string path_string(path_text);
    // Links are followed; only a regular file counts (not a folder, FIFO or device).
    const std::optional<FileInfo> info = file_info(path_string);
    if (!info || info->kind != EntryKind::file) return std::nullopt;

    const fs::path path(path_string);
    const std::string file_name = path.filename().string();
    const auto ext = file_extension(file_name);
    if (!ext) return std::nullopt;
    const MediaKind kind = media_kind(*ext);
    if (kind == MediaKind::none) return std::nullopt;

    const std::string id = media_id(path_text);
    const std::string mime = mime_for_ext(*ext);

    // Look up and insert in one step, so two calls for the same new path add
    // one item between them.
    const bool added = state.registry->write([&](PrepRegistry& registry) {
        if (registry.contains(id)) return false;
        registry.emplace(id, PrepEntry{path.string(), mime, std::nullopt, std::nullopt});
        return true;
    });
    // The id was registered before, so the index is left alone, and `added` stays false to keep a
    // later retract from removing someone else's item.
    if (!added) return PathItem{id, false};

    const fs::path parent = path.parent_path();
    const std::string parent_name = parent.filename().string();

    MediaItem item;
    item.id = id;
    item.name = repair_utf8(file_name);
    // A modification time before 1970 is passed as 0.
    const TitleParts parts = friendly_title(item.name, info->modified.seconds < 0 ? 0 : info->modified.seconds);
    item.title = parts.title;
    item.taken = parts.taken;
    item.group = parts.group;
    item.path = repair_utf8(path_text);
    // The indexed path uses "/" throughout, while the registry entry keeps the separators of the
    // path as given.
    for (char& c : item.path) {
        if (c == '\\') c = '/';
    }
    item.type = media_kind_text(kind);
    item.ext = *ext;
    item.mime = mime;
    item.rotation = 0;
    item.size = info->size;
    item.sizeLabel = size_label(item.size);
    // A file directly under "/", such as "/a.jpg", has a parent without a name, and so does a bare
    // file name.
    item.folder = parent_name.empty() ? "Root" : repair_utf8(parent_name);
    item.rootFolder = repair_utf8(parent.string());
    item.has_url = true;
    item.has_display_url = kind == MediaKind::photo;
    item.has_thumb_url = false;
    item.state = Readiness::ready;
    item.prepared = false;

    // Comes after the registry write has finished, so for a moment the id is registered while the
    // index has no item for it.
    state.index->append(std::move(item));
    return PathItem{id, true};
}

void retract_item_for_path(LibraryState& state, const PathItem& item) {
    if (!item.added) return;
    // Without this the path would still count as registered, and the next item_for_path would add
    // no item for it.
    state.registry->write([&](PrepRegistry& registry) { registry.erase(item.id); });
    state.index->write([&](std::vector<MediaItem>& index) {
        std::erase_if(index, [&](const MediaItem& indexed) { return indexed.id == item.id; });
    });
}

}  // namespace sv
