// Scans, folder suggestions, opening a folder and the media folder list.

#include "library/folder_suggestions.h"
#include "library/library_folders.h"
#include "library/progress.h"
#include "library/scan.h"
#include "platform/files.h"
#include "server/action_helpers.h"
#include "server/action_route_parts.h"
#include "server/request_helpers.h"

namespace sv {
namespace {

enum class PathKind { missing, directory, other };

PathKind path_kind(const std::string& path) {
    const std::optional<FileInfo> info = file_info(path);
    if (!info) return PathKind::missing;
    return info->kind == EntryKind::folder ? PathKind::directory : PathKind::other;
}

// The folder that opening `target` shows: the target when it is a directory,
// the folder that holds it when it is a file (a file is never launched),
// nothing when it is not on this computer.
std::optional<std::string> folder_shown_for(const std::string& target) {
    switch (path_kind(target)) {
        case PathKind::directory:
            return target;
        case PathKind::other: {
            std::string parent = folder_to_open(target);
            if (path_kind(parent) == PathKind::directory) return parent;
            return std::nullopt;
        }
        case PathKind::missing:
            break;
    }
    return std::nullopt;
}

}  // namespace

HttpResponse answer_rescan(const RouteContext& ctx) {
    // Counted first, so the number is the index's before the new scan
    // publishes anything.
    const std::uint64_t count = file_count(ctx.state.library);
    start_scan(ctx.state.library);
    return ok_reply({{"scanning", true}, {"totalFiles", count}});
}

HttpResponse answer_suggestions(const RouteContext&) {
    Json list = Json::array();
    for (const SuggestedFolder& folder : suggest_folders()) list.push_back(suggested_folder_json(folder));
    return ok_reply({{"suggestions", std::move(list)}});
}

HttpResponse answer_open_folder(const RouteContext& ctx) {
    // The router has refused every caller but this computer's own user
    // before the body is parsed.
    const std::optional<std::string> given = body_folder_or_path(read_body_json(ctx.request));
    const std::optional<std::string> target = open_folder_target(ctx.state, given);
    if (!target) return error_reply("No folders have been added yet.");
    const std::optional<std::string> shown = folder_shown_for(*target);
    if (!shown) return error_reply("That folder is no longer on this computer: " + *target);
    if (const auto failure = open_in_explorer(*shown)) return error_reply(*failure);
    return ok_reply({{"folder", *shown}});
}

HttpResponse open_folder_refusal() { return error_reply("Opening a folder only works from this computer."); }

HttpResponse answer_folders_add(const RouteContext& ctx) {
    const std::optional<std::string> folder = body_folder(read_body_json(ctx.request));
    if (!folder) return error_reply("No folder was provided.");
    AddFolderResult result = add_media_folder(ctx.state.library, *folder);
    if (!result.ok()) return error_reply(result.error);
    return ok_reply({{"folders", std::move(result.folders)}});
}

HttpResponse answer_folders_remove(const RouteContext& ctx) {
    const std::optional<std::string> folder = body_folder(read_body_json(ctx.request));
    std::vector<std::string> folders =
        folder ? remove_media_folder(ctx.state.library, *folder) : folders_snapshot(ctx.state.library);
    return ok_reply({{"folders", std::move(folders)}});
}

}  // namespace sv
