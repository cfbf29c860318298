#include "server/router.h"

#include "util/ascii.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "library/access_filters.h"
#include "server/action_route_parts.h"
#include "platform/environment.h"
#include "server/media_routes.h"
#include "server/origin_rules.h"
#include "server/page_routes.h"
#include "server/read_routes.h"
#include "server/request_helpers.h"
#include "server/responses.h"

namespace sv {
namespace {

std::optional<IdSet> intersect(std::optional<IdSet> a, std::optional<IdSet> b) {
    if (!a) return b;
    if (!b) return a;
    const IdSet& small = a->size() <= b->size() ? *a : *b;
    const IdSet& large = a->size() <= b->size() ? *b : *a;
    IdSet both;
    for (const auto& id : small) {
        if (large.count(id)) both.insert(id);
    }
    return both;
}

// Who may call a route.
enum class Callers {
    anyone,
    // This computer only, not through the relay, and not from another web
    // site's page: everyone else gets the route's refusal, and no reply of
    // the route is readable cross-origin.
    local_only,
};

enum class Match { exact, prefix };

struct Route {
    std::string_view path;
    Match match;
    Callers callers;
    HttpResponse (*answer)(const RouteContext&);
    HttpResponse (*refusal)();  // for local-only routes
    // The reply when it is made already (see read_routes.h); routes without
    // one are always answered by a worker.
    std::optional<HttpResponse> (*ready)(const RouteContext&) = nullptr;
    // The reply shows only what the caller may see (RouteContext::filter).
    // The filter walks the index, so it is worked out for these routes
    // alone: a picture or a stretch of a video must not wait on it.
    bool narrowed = false;
};

HttpResponse forbidden() { return text_response("Forbidden", 403); }

// The media id (or picture name) of a prefix route: the rest of the path,
// every repeated copy of the prefix removed.
template <const std::string_view& prefix>
std::string_view rest_of(const RouteContext& ctx) {
    return after_prefixes(ctx.path, prefix);
}

constexpr std::string_view kAssets = "/assets/";
constexpr std::string_view kThumbnails = "/thumbnails/";
constexpr std::string_view kDisplay = "/display/";
constexpr std::string_view kMedia = "/media/";

// Every route, in the order paths are matched; the first hit wins.
constexpr Route kRoutes[] = {
    {"/", Match::exact, Callers::anyone, [](const RouteContext&) { return dashboard_reply(); }, nullptr},
    {"/index.html", Match::exact, Callers::anyone, [](const RouteContext&) { return dashboard_reply(); }, nullptr},
    {"/dashboard.html", Match::exact, Callers::anyone, [](const RouteContext&) { return dashboard_reply(); }, nullptr},
    {kAssets, Match::prefix, Callers::anyone,
     [](const RouteContext& ctx) { return picture_reply(rest_of<kAssets>(ctx)); }, nullptr},
    {"/remote", Match::exact, Callers::anyone, [](const RouteContext&) { return remote_page_reply(); }, nullptr},
    {"/remote/", Match::exact, Callers::anyone, [](const RouteContext&) { return remote_page_reply(); }, nullptr},
    {"/remote/index.html", Match::exact, Callers::anyone, [](const RouteContext&) { return remote_page_reply(); },
     nullptr},
    {"/remote/qr.svg", Match::exact, Callers::anyone,
     [](const RouteContext& ctx) { return remote_qr_reply(ctx.state); }, nullptr},
    {"/favicon.ico", Match::exact, Callers::anyone, [](const RouteContext&) { return page_icon_reply(); }, nullptr},
    {"/api/info", Match::exact, Callers::anyone, info_reply, nullptr},
    {"/api/files", Match::exact, Callers::anyone, files_reply, nullptr, files_ready, true},
    {"/api/index", Match::exact, Callers::anyone, year_summary_reply, nullptr, year_summary_ready, true},
    {"/api/group", Match::exact, Callers::anyone, group_page_reply, nullptr, group_page_ready, true},
    {"/api/rows", Match::exact, Callers::anyone, home_rows_reply, nullptr, home_rows_ready, true},
    {"/api/search", Match::exact, Callers::anyone, search_reply, nullptr, nullptr, true},
    {"/api/rokus", Match::exact, Callers::anyone, rokus_reply, nullptr},
    {"/api/albums", Match::exact, Callers::anyone, albums_reply, nullptr},
    {"/api/access", Match::exact, Callers::anyone, access_reply, nullptr},
    {"/api/activity", Match::exact, Callers::anyone, activity_reply, nullptr},
    {"/api/remote", Match::exact, Callers::local_only, remote_settings_reply, forbidden},
    {"/api/rescan", Match::exact, Callers::anyone, answer_rescan, nullptr},
    {"/api/suggestions", Match::exact, Callers::anyone, answer_suggestions, nullptr},
    {"/api/cast", Match::exact, Callers::anyone, answer_cast, nullptr},
    {"/api/cast/file", Match::exact, Callers::anyone, answer_cast_file, nullptr},
    {"/api/access/set", Match::exact, Callers::local_only, answer_access_set, forbidden},
    {"/api/remote/set", Match::exact, Callers::local_only, answer_remote_set, forbidden},
    {"/api/open-folder", Match::exact, Callers::local_only, answer_open_folder, open_folder_refusal},
    {"/api/folders/add", Match::exact, Callers::local_only, answer_folders_add, forbidden},
    {"/api/folders/remove", Match::exact, Callers::local_only, answer_folders_remove, forbidden},
    {"/api/albums/save", Match::exact, Callers::anyone, answer_albums_save, nullptr},
    {"/api/albums/delete", Match::exact, Callers::anyone, answer_albums_delete, nullptr},
    {kThumbnails, Match::prefix, Callers::anyone,
     [](const RouteContext& ctx) { return thumbnail_reply(ctx, rest_of<kThumbnails>(ctx)); }, nullptr},
    {kDisplay, Match::prefix, Callers::anyone,
     [](const RouteContext& ctx) { return display_reply(ctx, rest_of<kDisplay>(ctx)); }, nullptr},
    {kMedia, Match::prefix, Callers::anyone,
     [](const RouteContext& ctx) { return media_reply(ctx, rest_of<kMedia>(ctx)); }, nullptr},
};

const Route* route_for(std::string_view path) {
    for (const Route& route : kRoutes) {
        if (route.match == Match::exact ? path == route.path : path.starts_with(route.path)) return &route;
    }
    return nullptr;
}

// A local-only reply must never be readable by another web site's page.
HttpResponse without_cross_origin(HttpResponse response) {
    std::erase_if(response.headers,
                  [](const HttpHeader& header) { return header.name == "Access-Control-Allow-Origin"; });
    return response;
}

std::optional<HttpResponse> without_cross_origin(std::optional<HttpResponse> response) {
    if (!response) return response;
    return without_cross_origin(std::move(*response));
}

// The route's own reply: with CacheUse::ready_only only from its ready
// answer, so nothing for a route without one.
std::optional<HttpResponse> run(const Route& route, const RouteContext& ctx, CacheUse use) {
    if (use == CacheUse::make) return route.answer(ctx);
    if (!route.ready) return std::nullopt;
    return route.ready(ctx);
}

std::optional<HttpResponse> answer(const Route& route, const RouteContext& ctx, CacheUse use) {
    if (route.callers == Callers::anyone) return run(route, ctx, use);
    if (!ctx.local || !same_site_request(ctx.state, ctx.request)) return without_cross_origin(route.refusal());
    return without_cross_origin(run(route, ctx, use));
}

// The reply by `route`, the route of the request's path (none: not found).
std::optional<HttpResponse> reply_for(const RouteContext& ctx, const Route* route, CacheUse use) {
    if (ascii_iequals(ctx.request.method, "OPTIONS")) return text_response("", 204);
    if (!route) return text_response("Not found", 404);
    return answer(*route, ctx, use);
}

// The URL text up to the first "?".
std::string_view path_of(const HttpRequest& request) {
    const std::string_view target = request.target;
    return target.substr(0, target.find('?'));
}

// What the router knows of a request before it answers it. A client whose
// view is narrowed (by its access record or by an album) needs its id filter
// worked out for the routes that read it, which CacheUse::ready_only never
// does: nothing then. `route` is the route of the request's path.
std::optional<RouteContext> context_for(AppState& state, const HttpRequest& request, const Route* route,
                                        CacheUse use) {
    const std::string_view target = request.target;
    RouteContext ctx{state, request, std::string(path_of(request)), is_local_client(state, request),
                     request.peer_address.value_or(""), std::nullopt, false};

    std::optional<std::string> album;
    for (const auto& [key, value] : parse_query(target)) {
        if (key != "album") continue;
        if (!value.empty()) album = value;
        break;  // only the first "album" pair counts
    }
    ctx.album_given = album.has_value();

    if (use == CacheUse::ready_only) {
        if (album || (!ctx.local && has_custom_access(state.library, ctx.client_address))) return std::nullopt;
        return ctx;
    }
    // Only routes whose reply is narrowed read the filter; OPTIONS never does.
    if (!route || !route->narrowed || ascii_iequals(request.method, "OPTIONS")) return ctx;
    std::optional<IdSet> visible;
    if (!ctx.local) visible = visibility_filter(state.library, ctx.client_address);
    std::optional<IdSet> in_album;
    if (album) in_album = album_filter(state.library, *album);
    ctx.filter = intersect(std::move(visible), std::move(in_album));
    return ctx;
}

std::optional<HttpResponse> routed(AppState& state, HttpRequest& request, CacheUse use) {
    // A page whose own DNS name points at this computer (DNS rebinding)
    // sends that name: it gets nothing, whatever it asks for.
    if (!host_is_ours(request, this_host_name())) return without_cross_origin(forbidden());
    const Route* route = route_for(path_of(request));
    const std::optional<RouteContext> ctx = context_for(state, request, route, use);
    if (!ctx) return std::nullopt;
    std::optional<HttpResponse> response = reply_for(*ctx, route, use);
    // Pages of other web sites get the reply, but their browser may not read it.
    if (response && !origin_may_read(request, state.host, state.port)) {
        response = without_cross_origin(std::move(*response));
    }
    return response;
}

}  // namespace

RouteContext route_context_for(AppState& state, const HttpRequest& request) {
    return *context_for(state, request, route_for(path_of(request)), CacheUse::make);
}

HttpResponse route_request(AppState& state, HttpRequest& request) { return *routed(state, request, CacheUse::make); }

std::optional<HttpResponse> ready_reply(AppState& state, HttpRequest& request) {
    return routed(state, request, CacheUse::ready_only);
}

}  // namespace sv
