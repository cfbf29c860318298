#pragma once
// The routes of the local API that change state or act on the world: scans,
// folder suggestions, casting, TV access, remote settings, opening folders,
// media folders and albums.

#include <optional>

#include "server/http_types.h"
#include "server/route_context.h"

namespace sv {

// The answer of the action route at ctx.path; nothing when the path is not
// an action route.
std::optional<HttpResponse> answer_action_route(const RouteContext& ctx);

}  // namespace sv
