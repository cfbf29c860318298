#pragma once
// What the router learns about one request before it picks a route: who is
// asking, what they may see, and whether the request may act on the local-only
// routes.

#include <optional>
#include <string>

#include "library/access_filters.h"
#include "server/app_state.h"
#include "server/http_types.h"

namespace sv {

struct RouteContext {
    AppState& state;
    const HttpRequest& request;
    std::string path;            // the URL text up to the first "?"
    bool local = false;          // from this computer and not relayed by the tunnel
    std::string client_address;  // the peer's address text, empty when unknown
    std::optional<IdSet> filter; // what this request may see; nothing narrows nothing (made only
                                 // for the routes whose reply it narrows)
    bool album_given = false;    // the query named an album, found or not
};

// True when the request came through the relay tunnel: a loopback peer whose
// port the tunnel registered for one of its own connections.
bool is_relayed(const AppState& state, const HttpRequest& request);

// From this computer: a peer in 127.0.0.0/8 or ::1 that the tunnel did not relay.
bool is_local_client(const AppState& state, const HttpRequest& request);

// Local-only routes are refused to other web sites' pages: the Host header
// must name this server on loopback (127.0.0.1:PORT, localhost:PORT or
// [::1]:PORT) and an Origin header, when present, must be this server's.
bool same_site_request(const AppState& state, const HttpRequest& request);

}  // namespace sv
