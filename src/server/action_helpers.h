#pragma once
// Pieces the action routes share: reading the JSON body, small list helpers,
// the reply shapes, the server address sent to televisions and the checks of
// the local-only routes.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/app_state.h"
#include "server/http_types.h"
#include "server/route_context.h"
#include "util/json_text.h"

namespace sv {

// The body parsed as one JSON value; null when it is not JSON or nests too
// deeply or holds too many values (every key then counts as missing).
Json read_body_json(const HttpRequest& request);

// The string value of `first`, else of `second`; nothing when neither is a
// string.
std::optional<std::string> body_text_either(const Json& body, std::string_view first, std::string_view second);

// The string elements of a JSON array, in order; empty for anything else.
std::vector<std::string> json_text_list(const Json& value);

// The list at `key` of the body (string elements kept); empty when missing.
std::vector<std::string> body_text_list(const Json& body, std::string_view key);

// The first record whose `field` equals `text`, or its position.
template <typename Record>
const Record* find_equal_text(const std::vector<Record>& records, std::string Record::*field, std::string_view text) {
    for (const Record& record : records) {
        if (record.*field == text) return &record;
    }
    return nullptr;
}

template <typename Record>
std::optional<std::size_t> position_of_text(const std::vector<Record>& records, std::string Record::*field,
                                            std::string_view text) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].*field == text) return i;
    }
    return std::nullopt;
}

// Removes every element equal to `text`, keeping the order of the rest.
void remove_equal_text(std::vector<std::string>& list, std::string_view text);

// The folder given in the body (even an empty one), else the first saved
// media folder, else nothing.
std::optional<std::string> open_folder_target(const AppState& state, const std::optional<std::string>& given);

// "http://HOST:PORT" of this server, as televisions are told it.
std::string server_address(const AppState& state);

// The name of the known TV at this address text, else the text itself.
std::string tv_name(const AppState& state, std::string_view address);

// Whether a TV at this address text is in the known-TV list.
bool is_known_tv(const AppState& state, std::string_view address);

// {"message": text, "status": "error"} and {"status": "ok"} as replies.
HttpResponse error_reply(std::string_view message);
HttpResponse ok_reply(Json fields = Json::object());

// A local-only route may act: the client is on this computer, not relayed,
// and the request does not come from another web site's page.
bool may_use_local_route(const RouteContext& ctx);

// The plain-text 403 "Forbidden" of the local-only routes.
HttpResponse forbidden_reply();

// Drops "Access-Control-Allow-Origin" so that other web sites' pages can
// never read a local-only route's reply.
HttpResponse without_cross_origin(HttpResponse response);

}  // namespace sv
