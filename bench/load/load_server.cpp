// Serves a synthetic 10,000-item library and one file as the media id
// "film" on 127.0.0.1 at the given port, through the same server and router
// the program uses, for wrk to load.
// Usage: bench_load_server FILE PORT

#include <cstdio>
#include <string>

#include "server/http_server.h"
#include "synthetic_index.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE PORT\n", argv[0]);
        return 2;
    }
    sv::AppState state;
    state.library.index->replace(sv::bench::synthetic_index(10000));
    state.library.registry->write([&](sv::PrepRegistry& registry) {
        registry["film"] = {argv[1], "video/mp4", std::nullopt, std::nullopt};
    });
    state.port = static_cast<std::uint16_t>(std::stoul(argv[2]));
    sv::HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = state.port;
    return sv::run_media_http_server(state, options) ? 0 : 1;
}
