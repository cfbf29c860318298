#pragma once
// The action routes, one function each; the router's table picks among them
// by path and keeps the local-only ones to this computer.

#include "server/http_types.h"
#include "server/route_context.h"

namespace sv {

HttpResponse answer_rescan(const RouteContext& ctx);
HttpResponse answer_suggestions(const RouteContext& ctx);
HttpResponse answer_cast(const RouteContext& ctx);
HttpResponse answer_cast_file(const RouteContext& ctx);
HttpResponse answer_access_set(const RouteContext& ctx);
HttpResponse answer_remote_set(const RouteContext& ctx);
HttpResponse answer_open_folder(const RouteContext& ctx);
// What a caller that may not open folders gets: the route's JSON error.
HttpResponse open_folder_refusal();
HttpResponse answer_folders_add(const RouteContext& ctx);
HttpResponse answer_folders_remove(const RouteContext& ctx);
HttpResponse answer_albums_save(const RouteContext& ctx);
HttpResponse answer_albums_delete(const RouteContext& ctx);

}  // namespace sv
