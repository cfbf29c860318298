#pragma once
// The JSON routes of the local API that only read: server information, the
// library and its views, the televisions, albums, access records, the
// activity log and the remote-access settings.

#include <optional>
#include <string_view>

#include "server/http_types.h"
#include "server/route_context.h"
#include "util/json_text.h"

namespace sv {

// The reply of the read route at ctx.path; nothing when the path is not one.
std::optional<HttpResponse> answer_read_route(const RouteContext& ctx);

// The replies, one per route. The library views are written as text
// straight from the published index; the small ones are built as values.
Json server_info_json(const AppState& state);
HttpResponse library_files_reply(const AppState& state);
HttpResponse group_page_reply(const RouteContext& ctx);
HttpResponse home_rows_reply(const RouteContext& ctx);
HttpResponse search_reply(const RouteContext& ctx);
Json rokus_json(const RouteContext& ctx);
Json album_list_json(const AppState& state);
Json access_json(const AppState& state);
Json activity_json(const AppState& state);

}  // namespace sv
