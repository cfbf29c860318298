#pragma once
// The one state object of the media server: the library's state, the TV
// side's state, and what the server itself owns. Copies share every locked
// part and duplicate only the plain fields, which never change after start-up.

#include <cstdint>
#include <set>
#include <string>

#include "library/library_state.h"
#include "tv/tv_state.h"
#include "util/guarded.h"

namespace sv {

struct AppState {
    LibraryState library;
    TvState tv;

    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;

    // Local ports of the relay tunnel's own connections to this server, for
    // the life of each connection: a loopback request from one of them is a
    // remote client, whatever its headers say.
    Shared<std::set<std::uint16_t>> relayed_ports = make_shared_part<std::set<std::uint16_t>>();
};

// The server address ("http://" + host + ":" + port): handed to televisions
// when the channel opens, and reported to the pages.
inline std::string server_url(const AppState& state) { return "http://" + state.host + ":" + std::to_string(state.port); }

}  // namespace sv
