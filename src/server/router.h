#pragma once
// Chooses the answer to one request: the one entry point of the local HTTP
// API.

#include <optional>
#include <string_view>

#include "server/app_state.h"
#include "server/http_types.h"
#include "server/route_context.h"

namespace sv {

// What the router knows of a request before it looks at the method or the
// path: its path, the client's kind and address, and the id filter of the
// client's access record and of the album the query names.
RouteContext route_context_for(AppState& state, const HttpRequest& request);

// Answers every request exactly once. A Host header that is a DNS name
// other than ours gets 403 on every path. The method matters only for
// OPTIONS (any letter case), which gets 204 on every path; everything else
// is routed by its path alone, compared byte for byte. A reply to a page of
// another web site goes without "Access-Control-Allow-Origin".
HttpResponse route_request(AppState& state, HttpRequest& request);

// The reply route_request would give, byte for byte, when it can be given at
// once: a view of the published index whose text is made already (for a
// client that sees the whole index), or a reply that needs nothing (a
// refusal, OPTIONS, an unknown path). Never makes anything, never waits for
// whoever makes it, takes only short locks; nothing when route_request must
// answer.
std::optional<HttpResponse> ready_reply(AppState& state, HttpRequest& request);

}  // namespace sv
