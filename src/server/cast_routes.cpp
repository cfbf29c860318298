// Opening the companion channel on a TV and playing one file on it.

#include "library/files_page.h"
#include "library/activity_log.h"
#include "library/item_for_path.h"
#include "server/action_helpers.h"
#include "server/action_route_parts.h"
#include "server/request_helpers.h"
#include "tv/ecp_client.h"

namespace sv {
namespace {

// A client on another device may only reach televisions we found ourselves;
// otherwise it could make this computer send requests to any address.
constexpr std::string_view kUnknownTvMessage = "That TV isn't one Solvarine has found on this network.";

bool may_reach_tv(const RouteContext& ctx, std::string_view address) {
    return ctx.local || is_known_tv(ctx.state, address);
}

}  // namespace

HttpResponse answer_cast(const RouteContext& ctx) {
    const std::optional<std::string> address = body_roku_ip(read_body_json(ctx.request));
    if (!address) return error_reply("No Roku was specified.");
    if (!may_reach_tv(ctx, *address)) return error_reply(kUnknownTvMessage);

    const EcpOutcome outcome = launch_channel(*address, kCompanionChannelId, server_url(ctx.state));
    if (!outcome.ok()) return error_reply(*outcome.error);

    log_activity(ctx.state.library, "tv", "Solvarine opened on " + tv_name(ctx.state, *address));
    return ok_reply({{"message", "Solvarine is opening on " + *address}});
}

HttpResponse answer_cast_file(const RouteContext& ctx) {
    const Json body = read_body_json(ctx.request);
    const std::optional<std::string> address = body_text_either(body, "rokuIp", "ip");
    std::optional<std::string> file_id = body_text_either(body, "fileId", "id");
    const std::optional<std::string> path = body_text_either(body, "path", "filePath");

    if (!address) return error_reply("No TV was specified.");

    // A path names a file on this computer: only its own user, on our own
    // pages, may pick one (a page of another web site could otherwise put
    // any file into the library and read it back).
    const bool may_name_path = may_use_local_route(ctx);
    std::optional<PathItem> by_path;
    if (!file_id && path && may_name_path) {
        by_path = item_for_path(ctx.state.library, *path);
        if (by_path) file_id = by_path->id;
    }
    if (!file_id) {
        if (path && !may_name_path) return error_reply("Casting a file by path only works from this computer.");
        return error_reply("That file isn't a video or photo Solvarine can play.");
    }
    if (!may_reach_tv(ctx, *address)) return error_reply(kUnknownTvMessage);

    const EcpOutcome outcome = cast_file(*address, server_url(ctx.state), *file_id);
    if (!outcome.ok()) {
        // Nothing is playing the file, so it leaves the library again.
        if (by_path) retract_item_for_path(ctx.state.library, *by_path);
        return error_reply(*outcome.error);
    }

    const std::optional<std::string> name = name_of_item(ctx.state.library, *file_id);
    return ok_reply({{"fileId", *file_id}, {"name", name ? Json(*name) : Json()}});
}

}  // namespace sv
