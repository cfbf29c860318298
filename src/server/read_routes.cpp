/*
 * Answers the JSON read routes. Small replies are built as Json values and turned into text by
 * json_reply, while the big library views go out as lists of shared text pieces. Four of those
 * views have one worker function with a CacheUse argument: the functions ending in "_ready" pass
 * ready_only and may come back with nothing, and the plain replies pass make, so both ways run the
 * same code and give the same bytes. Live values such as progress and folders are read anew for
 * each reply.
 */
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

// The value is JSON null, not an empty string, when no folder is configured.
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

// Out-of-range numbers are moved to the nearest bound, not refused: with bounds 1 and 500, limit=0
// gives 1 and limit=9999 gives 500. `low` must not exceed `high`, as std::clamp requires.
std::uint64_t clamped(const std::vector<QueryPair>& query, std::string_view key, std::uint64_t fallback,
                      std::uint64_t low, std::uint64_t high) {
    return std::clamp(query_number(query, key, fallback), low, high);
}

HttpResponse json_reply(const Json& value) { return json_response(json_text(value)); }

}  // namespace

Json server_info_json(const AppState& state) {
    // One snapshot serves "configured", "folder" and "folders", so the three agree even if the
    // folders change while the reply is built.
    const auto folders = folders_snapshot(state.library);
    return Json{
        {"builtAt", kBuiltAt},
        {"configured", !folders.empty()},
        {"fileCount", file_count(state.library)},
        {"ffmpeg", state.library.ffmpeg.has_value()},
        {"folder", first_folder(folders)},
        {"folders", folders},
        {"ip", state.host},
        {"name", kServerName},
        {"port", state.port},
        {"progress", progress_to_json(progress_snapshot(state.library))},
        {"remoteUrl", server_url(state) + "/remote"},
        {"rokus", roku_devices_json(rokus_snapshot(state.tv))},
        {"url", server_url(state)},
        {"version", SOLVARINE_VERSION},
    };
}

namespace {

// The four views made once per published index, as `use` allows; nothing
// when CacheUse::ready_only finds something still to be made.

std::optional<HttpResponse> files_reply_as(const AppState& state, CacheUse use) {
    // The item list is the bulk of the reply and is made once per published
    // index; it goes out shared, between the small live parts.
    const SnapshotPtr index = state.library.index->current();
    // The shape and the items both come from the one snapshot held in `index`, so groups and files
    // describe the same state of the library even if a newer index is published meanwhile.
    const IndexShape* shape = index->shape(use);
    const std::shared_ptr<const std::string>* items = index->items_json(use);
    if (!shape || !items) return std::nullopt;
    const auto folders = folders_snapshot(state.library);
    // This text continues the object that the "{\"files\":" piece opens below: each member brings
    // its own leading comma and the last line closes the brace. A new member has to follow the
    // same pattern or the joined pieces are no longer valid JSON.
    std::string rest = ",\"folder\":" + json_text(first_folder(folders));
    rest += ",\"folders\":" + json_text(Json(folders));
    // The summaries are JSON text already, so they are appended as they are; quoting them would
    // turn the groups into one string.
    rest += ",\"groups\":" + shape->group_summaries_json;
    rest += ",\"progress\":" + json_text(progress_to_json(progress_snapshot(state.library)));
    rest += ",\"server\":" + json_quote(kServerName);
    rest += ",\"serverUrl\":" + json_quote(server_url(state));
    rest += '}';
    HttpResponse response = json_response(std::string());
    // The order of the pieces is the order of the text. Copying the item pointer shares the long
    // list without copying its characters, and keeps it alive for as long as the reply needs it.
    response.shared_body = {std::make_shared<const std::string>("{\"files\":"), *items,
                            std::make_shared<const std::string>(std::move(rest))};
    return response;
}

// The whole body is one shared text, so the reply adds nothing to it. A null text means that the
// view is not ready under this `use`.
std::optional<HttpResponse> year_summary_as(const RouteContext& ctx, CacheUse use) {
    auto text = year_summary_shared(ctx.state.library, ctx.filter, use);
    if (!text) return std::nullopt;
    HttpResponse response = json_response(std::string());
    response.shared_body = {std::move(text)};
    return response;
}

std::optional<HttpResponse> group_page_as(const RouteContext& ctx, CacheUse use) {
    const auto query = parse_query(ctx.request.target);
    std::optional<std::string> key = first_value(query, "key");
    // An empty "key=" counts as missing, so "fileId" can still name the section. When both are
    // given, a non-empty key wins and the item is not looked up.
    if (!key || key->empty()) {
        key.reset();
        if (const auto file_id = first_value(query, "fileId")) {
            // Finding the item looks through the whole index.
            if (use == CacheUse::ready_only) return std::nullopt;
            key = group_of_item(ctx.state.library, *file_id);
        }
    }
    // This is answered under ready_only as well, since it needs nothing from the index. It covers
    // a request with neither parameter and an item whose lookup gives no group.
    if (!key || key->empty()) return json_reply(Json{{"message", "No section was given."}, {"status", "error"}});
    const std::uint64_t offset = query_number(query, "offset", 0);
    const std::uint64_t limit = clamped(query, "limit", 60, 1, 500);
    auto page = files_page_text(ctx.state.library, *key, offset, limit, ctx.filter, use);
    if (!page) return std::nullopt;
    HttpResponse response = json_response(std::string());
    response.shared_body = {std::move(page)};
    return response;
}

// The "Your Albums" row: one card per offered album that still exists;
// nothing when there is no card.
std::optional<std::string> album_row_text(const RouteContext& ctx, const std::vector<Album>& offered) {
    Json cards = Json::array();
    for (const Album& album : offered) {
        // An album without a card is left out, so "count" is the number of cards sent and can be
        // lower than the number of albums offered.
        if (auto card = album_item_json(ctx.state.library, album)) cards.push_back(std::move(*card));
    }
    if (cards.empty()) return std::nullopt;
    // Taken before `cards` is moved into the reply.
    const std::size_t count = cards.size();
    return json_text(Json{{"count", count}, {"items", std::move(cards)}, {"key", "albums"}, {"title", "Your Albums"}});
}

std::optional<HttpResponse> home_rows_as(const RouteContext& ctx, CacheUse use) {
    const auto query = parse_query(ctx.request.target);
    const std::uint64_t offset = query_number(query, "offset", 0);
    const std::uint64_t limit = clamped(query, "limit", 12, 1, 60);
    const std::uint64_t per_row = clamped(query, "perRow", 24, 1, 60);
    std::optional<std::string> albums;
    // The album row belongs to the first page only. Repeating it at a later offset would show it
    // twice to a client that appends pages, and a request that already names an album gets none.
    if (offset == 0 && !ctx.album_given) {
        // A local request is looked up with an empty client address in place of its own.
        const std::string client = ctx.local ? std::string() : ctx.client_address;
        const std::vector<Album> offered = visible_albums(ctx.state.library, client);
        // An album's card looks through the whole index for its members.
        if (use == CacheUse::ready_only && !offered.empty()) return std::nullopt;
        // Under ready_only this point is reached only with no albums offered, so the call returns
        // no row without looking at the index.
        albums = album_row_text(ctx, offered);
    }
    // A null pointer stands for "no album row"; the text itself stays in `albums` for the length
    // of the call.
    auto body = home_rows_body(ctx.state.library, offset, limit, per_row, ctx.filter, ctx.album_given,
                               albums ? &*albums : nullptr, unix_now(), use);
    // An empty list of pieces is taken as "not ready", never sent as an empty reply.
    if (body.empty()) return std::nullopt;
    HttpResponse response = json_response(std::string());
    response.shared_body = std::move(body);
    return response;
}

}  // namespace

// These three, like year_summary_reply, dereference the result without a test. A worker may
// therefore return nothing only under CacheUse::ready_only; a new early exit that ignores `use`
// would break them.
HttpResponse library_files_reply(const AppState& state) { return *files_reply_as(state, CacheUse::make); }
HttpResponse group_page_reply(const RouteContext& ctx) { return *group_page_as(ctx, CacheUse::make); }
HttpResponse home_rows_reply(const RouteContext& ctx) { return *home_rows_as(ctx, CacheUse::make); }

std::optional<HttpResponse> files_ready(const RouteContext& ctx) {
    return files_reply_as(ctx.state, CacheUse::ready_only);
}
std::optional<HttpResponse> year_summary_ready(const RouteContext& ctx) {
    return year_summary_as(ctx, CacheUse::ready_only);
}
std::optional<HttpResponse> group_page_ready(const RouteContext& ctx) {
    return group_page_as(ctx, CacheUse::ready_only);
}
std::optional<HttpResponse> home_rows_ready(const RouteContext& ctx) {
    return home_rows_as(ctx, CacheUse::ready_only);
}

HttpResponse search_reply(const RouteContext& ctx) {
    const auto query = parse_query(ctx.request.target);
    // A missing "q" is searched as the empty text and is not an error. The page size is capped at
    // 300 here, below the 500 of a group page.
    const std::string text = first_value(query, "q").value_or("");
    const std::uint64_t offset = query_number(query, "offset", 0);
    const std::uint64_t limit = clamped(query, "limit", 60, 1, 300);
    return json_response(search_items_text(ctx.state.library, text, offset, limit, ctx.filter));
}

Json rokus_json(const RouteContext& ctx) {
    auto devices = rokus_snapshot(ctx.state.tv);
    // A plain search of the whole URL text: any "refresh=1" asks for a pass.
    if (ctx.request.target.find("refresh=1") != std::string::npos || devices.empty()) {
        // An empty list also leads here, so a request made before any television is known runs the
        // pass itself and takes as long as the pass does. The fresh result replaces the snapshot
        // taken above.
        devices = refresh_rokus(ctx.state.tv, ctx.state.host);
    }
    return Json{{"rokus", roku_devices_json(devices)}, {"status", "ok"}};
}

Json album_list_json(const AppState& state) {
    // The index first, then the album list, both held while the list is built.
    return state.library.index->read([&](const LibrarySnapshot& items) {
        return state.library.albums->read([&](const std::vector<Album>& albums) { return albums_json(albums, items); });
    });
}

Json access_json(const AppState& state) {
    return state.library.tv_access->read([](const TvAccessMap& access) {
        // Starting from an object makes an empty map come out as {} and not as null. The value is
        // finished inside the callback, so no reference to the map has to outlive the read.
        Json records = Json::object();
        for (const auto& [address, record] : access) records[address] = tv_access_json(record);
        return Json{{"access", std::move(records)}};
    });
}

Json activity_json(const AppState& state) {
    return state.library.activity->read([](const std::vector<ActivityEvent>& events) {
        // As with the access records, an explicit array gives [] when there are no events. They
        // are listed in their stored order.
        Json list = Json::array();
        for (const auto& event : events) list.push_back(activity_event_json(event));
        return Json{{"events", std::move(list)}};
    });
}

HttpResponse info_reply(const RouteContext& ctx) { return json_reply(server_info_json(ctx.state)); }
HttpResponse files_reply(const RouteContext& ctx) { return library_files_reply(ctx.state); }
HttpResponse year_summary_reply(const RouteContext& ctx) { return *year_summary_as(ctx, CacheUse::make); }
HttpResponse rokus_reply(const RouteContext& ctx) { return json_reply(rokus_json(ctx)); }
HttpResponse albums_reply(const RouteContext& ctx) {
    return json_reply(Json{{"albums", album_list_json(ctx.state)}});
}
HttpResponse access_reply(const RouteContext& ctx) { return json_reply(access_json(ctx.state)); }
HttpResponse activity_reply(const RouteContext& ctx) { return json_reply(activity_json(ctx.state)); }
HttpResponse remote_settings_reply(const RouteContext& ctx) { return json_reply(remote_settings_json(ctx.state.library)); }

}  // namespace sv
