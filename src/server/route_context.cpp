/*
 * Decides how far a request may be trusted, from its peer address, its peer port and its Host and
 * Origin headers. is_local_client builds on is_relayed, because relayed requests also arrive from
 * a loopback address and only the registered port tells them apart.
 */
#include "server/route_context.h"

#include "platform/address_text.h"
#include "server/request_helpers.h"
#include "util/ascii.h"

namespace sv {

bool is_relayed(const AppState& state, const HttpRequest& request) {
    if (!request.peer_address || !is_loopback_address_text(*request.peer_address)) return false;
    return state.relayed_ports->read([&](const auto& ports) { return ports.count(request.peer_port) > 0; });
}

bool is_local_client(const AppState& state, const HttpRequest& request) {
    return request.peer_address && is_loopback_address_text(*request.peer_address) && !is_relayed(state, request);
}

bool same_site_request(const AppState& state, const HttpRequest& request) {
    const std::string port = std::to_string(state.port);
    const auto host = find_header(request, "Host");
    if (!host) return false;
    const std::string h = ascii_lower(*host);
    // The port must be written out: with port 8080, "LOCALHOST:8080" passes but "localhost" alone
    // doesn't.
    if (h != "127.0.0.1:" + port && h != "localhost:" + port && h != "[::1]:" + port) return false;
    const auto origin = find_header(request, "Origin");
    // Without an Origin header the Host check alone decides.
    if (!origin) return true;
    const std::string o = ascii_lower(*origin);
    return o == "http://127.0.0.1:" + port || o == "http://localhost:" + port;
}

}  // namespace sv
