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

// The read routes as the router's table calls them, one per path.
HttpResponse info_reply(const RouteContext& ctx);
HttpResponse files_reply(const RouteContext& ctx);
HttpResponse year_summary_reply(const RouteContext& ctx);
HttpResponse rokus_reply(const RouteContext& ctx);
HttpResponse albums_reply(const RouteContext& ctx);
HttpResponse access_reply(const RouteContext& ctx);
HttpResponse activity_reply(const RouteContext& ctx);
HttpResponse remote_settings_reply(const RouteContext& ctx);

// The views made once per published index, answered only when what they
// send is made already: these never make anything and never wait for
// whoever makes it. Nothing otherwise (or when the reply needs more work,
// such as a filtered view), and the route's reply above answers instead,
// with the very same bytes once made.
std::optional<HttpResponse> files_ready(const RouteContext& ctx);
std::optional<HttpResponse> year_summary_ready(const RouteContext& ctx);
std::optional<HttpResponse> group_page_ready(const RouteContext& ctx);
std::optional<HttpResponse> home_rows_ready(const RouteContext& ctx);

}  // namespace sv
