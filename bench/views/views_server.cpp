// Serves the synthetic 100,000-item index on 127.0.0.1 at the given port
// through the same server and router the program uses, for wrk to load.
// Usage: bench_views_server PORT

#include <cstdio>
#include <string>

#include "server/http_server.h"
#include "synthetic_index.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    sv::AppState state;
    state.index->replace(sv::bench::synthetic_index());
    state.port = static_cast<std::uint16_t>(std::stoul(argv[1]));
    sv::HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = state.port;
    return sv::run_media_http_server(state, options) ? 0 : 1;
}
