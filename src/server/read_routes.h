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

// The reply bodies, one per route.
Json server_info_json(const AppState& state);
Json library_files_json(const AppState& state);
Json group_page_json(const RouteContext& ctx);
Json home_rows_json(const RouteContext& ctx);
Json search_json(const RouteContext& ctx);
Json rokus_json(const RouteContext& ctx);
Json album_list_json(const AppState& state);
Json access_json(const AppState& state);
Json activity_json(const AppState& state);

// Puts the "Your Albums" row of `cards` in front of the rows of a home-rows
// reply and counts it in "extraRows". No cards: the reply stays as it is.
void add_album_row(Json& rows_reply, Json cards);

}  // namespace sv
