#include "server/router.h"

#include "util/ascii.h"

#include <string>

#include "library/access_filters.h"
#include "platform/environment.h"
#include "server/action_helpers.h"
#include "server/action_routes.h"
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

HttpResponse route_path(const RouteContext& ctx) {
    const std::string_view path = ctx.path;
    if (path == "/" || path == "/index.html" || path == "/dashboard.html") return dashboard_reply();
    constexpr std::string_view assets = "/assets/";
    if (path.size() >= assets.size() && path.starts_with(assets)) {
        return picture_reply(after_prefixes(path, assets));
    }
    if (path == "/remote" || path == "/remote/" || path == "/remote/index.html") return remote_page_reply();
    if (path == "/remote/qr.svg") return remote_qr_reply(ctx.state);
    if (auto reply = answer_read_route(ctx)) return std::move(*reply);
    if (auto reply = answer_action_route(ctx)) return std::move(*reply);
    constexpr std::string_view thumbnails = "/thumbnails/", display = "/display/", media = "/media/";
    if (path.starts_with(thumbnails)) return thumbnail_reply(ctx, after_prefixes(path, thumbnails));
    if (path.starts_with(display)) return display_reply(ctx, after_prefixes(path, display));
    if (path.starts_with(media)) return media_reply(ctx, after_prefixes(path, media));
    return text_response("Not found", 404);
}

}  // namespace

RouteContext route_context_for(AppState& state, const HttpRequest& request) {
    const std::string_view target = request.target;
    RouteContext ctx{state, request, std::string(target.substr(0, target.find('?'))),
                     is_local_client(state, request), request.peer_address.value_or(""), std::nullopt, false};

    std::optional<std::string> album;
    for (const auto& [key, value] : parse_query(target)) {
        if (key != "album") continue;
        if (!value.empty()) album = value;
        break;  // only the first "album" pair counts
    }
    ctx.album_given = album.has_value();

    // Worked out for every request, before the method or the path is looked at.
    std::optional<IdSet> visible;
    if (!ctx.local) visible = visibility_filter(state, ctx.client_address);
    std::optional<IdSet> in_album;
    if (album) in_album = album_filter(state, *album);
    ctx.filter = intersect(std::move(visible), std::move(in_album));
    return ctx;
}

HttpResponse route_request(AppState& state, HttpRequest& request) {
    // A page whose own DNS name points at this computer (DNS rebinding)
    // sends that name: it gets nothing, whatever it asks for.
    if (!host_is_ours(request, this_host_name())) return forbidden_reply();
    const RouteContext ctx = route_context_for(state, request);
    HttpResponse response = ascii_iequals(request.method, "OPTIONS") ? text_response("", 204) : route_path(ctx);
    // Pages of other web sites get the reply, but their browser may not read it.
    if (!origin_may_read(request, state.host, state.port)) response = without_cross_origin(std::move(response));
    return response;
}

}  // namespace sv
