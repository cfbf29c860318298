#include "server/read_routes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "library/access_filters.h"
#include "library/activity_log.h"
#include "library/library_folders.h"
#include "library/media_item_json.h"
#include "library/progress.h"
#include "library/remote_settings_view.h"
#include "library/settings_file.h"
#include "library/views.h"
#include "server/request_helpers.h"
#include "server/responses.h"
#include "tv/discovery.h"
#include "tv/roku_device_json.h"

namespace sv {
namespace {

// The build time of this release in Unix seconds, as the clients expect it.
constexpr const char* kBuiltAt = "1788454828";
constexpr const char* kServerName = "Solvarine TV";

std::string server_url(const AppState& state) {
    return "http://" + state.host + ":" + std::to_string(state.port);
}

Json first_folder(const std::vector<std::string>& folders) {
    return folders.empty() ? Json(nullptr) : Json(folders.front());
}

// The value of the first pair named `key`, if any.
std::optional<std::string> first_value(const std::vector<QueryPair>& query, std::string_view key) {
    for (const auto& [k, v] : query) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::uint64_t clamped(const std::vector<QueryPair>& query, std::string_view key, std::uint64_t fallback,
                      std::uint64_t low, std::uint64_t high) {
    return std::clamp(query_number(query, key, fallback), low, high);
}

HttpResponse json_reply(const Json& value) { return json_response(json_text(value)); }

// Local-only replies must never be readable by another web site's page.
HttpResponse same_origin_only(HttpResponse response) {
    std::erase_if(response.headers,
                  [](const HttpHeader& header) { return header.name == "Access-Control-Allow-Origin"; });
    return response;
}

HttpResponse remote_settings_reply(const RouteContext& ctx) {
    if (!ctx.local || !same_site_request(ctx.state, ctx.request)) {
        return same_origin_only(text_response("Forbidden", 403));
    }
    return same_origin_only(json_reply(remote_settings_json(ctx.state)));
}

}  // namespace

Json server_info_json(const AppState& state) {
    const auto folders = folders_snapshot(state);
    return Json{
        {"builtAt", kBuiltAt},
        {"configured", !folders.empty()},
        {"fileCount", file_count(state)},
        {"ffmpeg", state.ffmpeg.has_value()},
        {"folder", first_folder(folders)},
        {"folders", folders},
        {"ip", state.host},
        {"name", kServerName},
        {"port", state.port},
        {"progress", progress_to_json(progress_snapshot(state))},
        {"remoteUrl", server_url(state) + "/remote"},
        {"rokus", roku_devices_json(rokus_snapshot(state))},
        {"url", server_url(state)},
        {"version", SOLVARINE_VERSION},
    };
}

Json library_files_json(const AppState& state) {
    const auto folders = folders_snapshot(state);
    Json files = state.index->read([](const std::vector<MediaItem>& items) { return Json(items); });
    return Json{
        {"files", std::move(files)},
        {"folder", first_folder(folders)},
        {"folders", folders},
        {"groups", group_summaries(state)},
        {"progress", progress_to_json(progress_snapshot(state))},
        {"server", kServerName},
        {"serverUrl", server_url(state)},
    };
}

Json group_page_json(const RouteContext& ctx) {
    const auto query = parse_query(ctx.request.target);
    std::optional<std::string> key = first_value(query, "key");
    if (!key || key->empty()) {
        key.reset();
        if (const auto file_id = first_value(query, "fileId")) key = group_of_item(ctx.state, *file_id);
    }
    if (!key || key->empty()) return Json{{"message", "No section was given."}, {"status", "error"}};
    const std::uint64_t offset = query_number(query, "offset", 0);
    const std::uint64_t limit = clamped(query, "limit", 60, 1, 500);
    return files_page(ctx.state, *key, offset, limit, ctx.filter);
}

void add_album_row(Json& rows_reply, Json cards) {
    if (!cards.is_array() || cards.empty()) return;
    const std::size_t count = cards.size();
    Json row{{"count", count}, {"items", std::move(cards)}, {"key", "albums"}, {"title", "Your Albums"}};
    Json& rows = rows_reply["rows"];
    if (!rows.is_array()) rows = Json::array();
    rows.insert(rows.begin(), std::move(row));
    const Json extra = rows_reply.contains("extraRows") ? rows_reply["extraRows"] : Json();
    std::uint64_t before = 0;
    if (extra.is_number_unsigned()) {
        before = extra.get<std::uint64_t>();
    } else if (extra.is_number_integer() && extra.get<std::int64_t>() >= 0) {
        before = static_cast<std::uint64_t>(extra.get<std::int64_t>());
    }
    rows_reply["extraRows"] = before + 1;
}

Json home_rows_json(const RouteContext& ctx) {
    const auto query = parse_query(ctx.request.target);
    const std::uint64_t offset = query_number(query, "offset", 0);
    const std::uint64_t limit = clamped(query, "limit", 12, 1, 60);
    const std::uint64_t per_row = clamped(query, "perRow", 24, 1, 60);
    Json reply = home_rows(ctx.state, offset, limit, per_row, ctx.filter, ctx.album_given);
    if (offset == 0 && !ctx.album_given) {
        const std::string client = ctx.local ? std::string() : ctx.client_address;
        Json cards = Json::array();
        for (const Album& album : visible_albums(ctx.state, client)) {
            if (auto card = album_item_json(ctx.state, album)) cards.push_back(std::move(*card));
        }
        add_album_row(reply, std::move(cards));
    }
    return reply;
}

Json search_json(const RouteContext& ctx) {
    const auto query = parse_query(ctx.request.target);
    const std::string text = first_value(query, "q").value_or("");
    const std::uint64_t offset = query_number(query, "offset", 0);
    const std::uint64_t limit = clamped(query, "limit", 60, 1, 300);
    return search_items(ctx.state, text, offset, limit, ctx.filter);
}

Json rokus_json(const RouteContext& ctx) {
    auto devices = rokus_snapshot(ctx.state);
    // A plain search of the whole URL text: any "refresh=1" asks for a pass.
    if (ctx.request.target.find("refresh=1") != std::string::npos || devices.empty()) {
        devices = refresh_rokus(ctx.state);
    }
    return Json{{"rokus", roku_devices_json(devices)}, {"status", "ok"}};
}

Json album_list_json(const AppState& state) {
    // The index first, then the album list, both held while the list is built.
    return state.index->read([&](const std::vector<MediaItem>& items) {
        return state.albums->read([&](const std::vector<Album>& albums) { return albums_json(albums, items); });
    });
}

Json access_json(const AppState& state) {
    return state.tv_access->read([](const TvAccessMap& access) {
        Json records = Json::object();
        for (const auto& [address, record] : access) records[address] = tv_access_json(record);
        return Json{{"access", std::move(records)}};
    });
}

Json activity_json(const AppState& state) {
    return state.activity->read([](const std::vector<ActivityEvent>& events) {
        Json list = Json::array();
        for (const auto& event : events) list.push_back(activity_event_json(event));
        return Json{{"events", std::move(list)}};
    });
}

std::optional<HttpResponse> answer_read_route(const RouteContext& ctx) {
    const std::string& path = ctx.path;
    if (path == "/api/info") return json_reply(server_info_json(ctx.state));
    if (path == "/api/files") return json_reply(library_files_json(ctx.state));
    if (path == "/api/index") return json_reply(year_summary(ctx.state, ctx.filter));
    if (path == "/api/group") return json_reply(group_page_json(ctx));
    if (path == "/api/rows") return json_reply(home_rows_json(ctx));
    if (path == "/api/search") return json_reply(search_json(ctx));
    if (path == "/api/rokus") return json_reply(rokus_json(ctx));
    if (path == "/api/albums") return json_reply(Json{{"albums", album_list_json(ctx.state)}});
    if (path == "/api/access") return json_reply(access_json(ctx.state));
    if (path == "/api/activity") return json_reply(activity_json(ctx.state));
    if (path == "/api/remote") return remote_settings_reply(ctx);
    return std::nullopt;
}

}  // namespace sv
