#pragma once
// Chooses the answer to one request: the one entry point of the local HTTP
// API.

#include <string_view>

#include "server/app_state.h"
#include "server/http_types.h"
#include "server/route_context.h"

namespace sv {

// What the router knows of a request before it looks at the method or the
// path: its path, the client's kind and address, and the id filter of the
// client's access record and of the album the query names.
RouteContext route_context_for(AppState& state, const HttpRequest& request);

// Answers every request exactly once. The method matters only for OPTIONS
// (any letter case), which gets 204 on every path; everything else is
// routed by its path alone, compared byte for byte.
HttpResponse route_request(AppState& state, HttpRequest& request);

}  // namespace sv
