// The local-only settings routes: a TV's access and the remote-access
// settings.

#include "library/activity_log.h"
#include "library/remote_settings_view.h"
#include "library/settings_file.h"
#include "server/action_helpers.h"
#include "server/action_route_parts.h"
#include "server/request_helpers.h"
#include "server/responses.h"

namespace sv {
namespace {

constexpr std::string_view kSecretNotStoredText =
    "The account's secret couldn't be stored safely on this computer, so nothing was changed. Make sure "
    "Solvarine TV's data folder can be written to, then try again.";

// Changes the setting only when the key holds a string. An empty string counts and clears the
// setting; a missing key or another type leaves it as it was.
void set_text_if_given(const Json& body, std::string_view key, std::string& setting) {
    if (const auto value = body_string_field(body, {key})) setting = *value;
}

}  // namespace

HttpResponse answer_access_set(const RouteContext& ctx) {
    const Json body = read_body_json(ctx.request);
    const std::string ip = body_string_field(body, {"ip"}).value_or("");
    // A body without a mode is treated as "all", which removes the TV's record below.
    const std::string mode = body_string_field(body, {"mode"}).value_or("all");
    if (ip.empty()) return error_reply("No TV was given.");

    const std::string name = tv_name(ctx.state, ip);
    // The mode is copied, not moved, because the callback below still compares it.
    TvAccess access{mode, body_text_list(body, "albums"), body_text_list(body, "folders")};
    ctx.state.library.tv_access->write([&](TvAccessMap& map) {
        if (mode == "all") {
            // "all" is stored as the absence of a record, so the lists sent along with it are
            // dropped.
            map.erase(ip);
        } else {
            map[ip] = std::move(access);
        }
    });
    save_config(ctx.state.library);
    log_activity(ctx.state.library, "tv", "Sharing updated for " + name);
    return ok_reply();
}

// Applies the given settings, saves them and answers with the settings as they then stand. When a
// changed secret can't be stored, the whole change is taken back, not just the secret.
HttpResponse answer_remote_set(const RouteContext& ctx) {
    const Json body = read_body_json(ctx.request);
    RemoteConfig before;
    RemoteConfig after;
    ctx.state.library.remote->write([&](RemoteConfig& remote) {
        // Both copies are taken inside the one write, so they differ by this request's changes
        // alone.
        before = remote;
        set_text_if_given(body, "api", remote.api);
        set_text_if_given(body, "accountId", remote.accountId);
        set_text_if_given(body, "accountSecret", remote.accountSecret);
        set_text_if_given(body, "relay", remote.relay);
        set_text_if_given(body, "email", remote.email);
        if (body.is_object()) {
            const auto sharing = body.find("sharing");
            if (sharing != body.end() && sharing->is_boolean()) remote.sharing = sharing->get<bool>();
        }
        after = remote;
    });
    // A secret that couldn't be stored matters only if this request changed it; otherwise the
    // request goes on to the normal reply.
    if (save_config(ctx.state.library) == SecretSave::not_stored && after.accountSecret != before.accountSecret) {
        // The file still holds the secret it had: so does memory, or the
        // account would seem linked until the next start.
        ctx.state.library.remote->write([&](RemoteConfig& remote) {
            // Restores only while the settings are still exactly what this request left. If
            // another request has changed them in between, putting the old copy back would wipe
            // out that change.
            if (remote == after) remote = before;
        });
        (void)save_config(ctx.state.library);
        return error_reply(kSecretNotStoredText);
    }
    return json_response(json_text(remote_settings_json(ctx.state.library)));
}

}  // namespace sv
