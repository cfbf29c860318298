/*
 * Small steps the action routes are built from: taking strings and lists out of a JSON body,
 * looking up televisions and folders in the shared state, and shaping the reply. Body readers turn
 * missing or wrongly typed input into an empty result instead of failing, so a route checks for
 * emptiness and picks its own error text.
 */
#include "server/action_helpers.h"

#include "library/library_folders.h"
#include "server/request_helpers.h"
#include "server/responses.h"
#include "util/number_format.h"

namespace sv {

Json read_body_json(const HttpRequest& request) {
    return parse_json_within(read_body_text(request));
}

std::optional<std::string> body_text_either(const Json& body, std::string_view first, std::string_view second) {
    return body_string_field(body, {first, second});
}

std::vector<std::string> json_text_list(const Json& value) {
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const Json& element : value) {
        // Elements of another type are skipped, not converted: ["a", 1, "b"] gives "a" and "b".
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::vector<std::string> body_text_list(const Json& body, std::string_view key) {
    if (!body.is_object()) return {};
    const auto it = body.find(key);
    if (it == body.end()) return {};
    return json_text_list(*it);
}

void remove_equal_text(std::vector<std::string>& list, std::string_view text) {
    // `text` must not view an element of `list` itself: the removal moves later strings over
    // earlier ones and would change the text being compared.
    std::erase_if(list, [&](const std::string& element) { return element == text; });
}

std::optional<std::string> open_folder_target(const AppState& state, const std::optional<std::string>& given) {
    if (given) return given;
    const std::vector<std::string> folders = folders_snapshot(state.library);
    if (folders.empty()) return std::nullopt;
    return folders.front();
}


std::string tv_name(const AppState& state, std::string_view address) {
    // The name is copied out while the list is still held for reading; the pointer into it must
    // not outlive this call.
    return state.tv.rokus->read([&](const std::vector<RokuDevice>& rokus) {
        const RokuDevice* tv = find_equal_text(rokus, &RokuDevice::ip, address);
        return tv != nullptr ? tv->name : std::string(address);
    });
}

bool is_known_tv(const AppState& state, std::string_view address) {
    return state.tv.rokus->read([&](const std::vector<RokuDevice>& rokus) {
        return find_equal_text(rokus, &RokuDevice::ip, address) != nullptr;
    });
}

bool may_use_local_route(const RouteContext& ctx) { return ctx.local && same_site_request(ctx.state, ctx.request); }

HttpResponse error_reply(std::string_view message) {
    return json_response(json_text(Json{{"message", std::string(message)}, {"status", "error"}}));
}

HttpResponse ok_reply(Json fields) {
    // A "status" among the given fields is overwritten.
    fields["status"] = "ok";
    return json_response(json_text(fields));
}


}  // namespace sv
