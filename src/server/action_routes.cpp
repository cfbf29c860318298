/*
 * Maps a request path to the function that answers it, by searching one fixed table. The whole
 * path must be equal, so "/api/cast" does not catch "/api/cast/file" and the order of the entries
 * does not matter. A path without an entry gives nothing, which leaves the reply to the caller.
 */
#include "server/action_routes.h"

#include <string_view>

#include "server/action_route_parts.h"

namespace sv {
namespace {

struct ActionRoute {
    std::string_view path;
    HttpResponse (*answer)(const RouteContext&);
};

constexpr ActionRoute kActionRoutes[] = {
    {"/api/rescan", answer_rescan},
    {"/api/suggestions", answer_suggestions},
    {"/api/cast", answer_cast},
    {"/api/cast/file", answer_cast_file},
    {"/api/access/set", answer_access_set},
    {"/api/remote/set", answer_remote_set},
    {"/api/open-folder", answer_open_folder},
    {"/api/folders/add", answer_folders_add},
    {"/api/folders/remove", answer_folders_remove},
    {"/api/albums/save", answer_albums_save},
    {"/api/albums/delete", answer_albums_delete},
};

}  // namespace

std::optional<HttpResponse> answer_action_route(const RouteContext& ctx) {
    for (const ActionRoute& route : kActionRoutes) {
        if (route.path == ctx.path) return route.answer(ctx);
    }
    return std::nullopt;
}

}  // namespace sv
