// Serves the synthetic index (100,000 items unless given) on 127.0.0.1 at
// the given port through the same server and router the program uses, for
// wrk to load. Prints the memory the index takes once it is published.
// Usage: bench_views_server PORT [ITEMS]

#include <cstdio>
#include <fstream>
#include <string>

#include "server/http_server.h"
#include "synthetic_index.h"

namespace {

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PORT [ITEMS]\n", argv[0]);
        return 2;
    }
    const std::size_t count = argc == 3 ? std::stoul(argv[2]) : sv::bench::kItems;
    sv::AppState state;
    const long before = resident_kb();
    state.library.index->replace(sv::bench::synthetic_index(count));
    std::printf("index of %zu items: %.0f bytes per item resident\n", count,
                1024.0 * static_cast<double>(resident_kb() - before) / static_cast<double>(count));
    std::fflush(stdout);
    state.port = static_cast<std::uint16_t>(std::stoul(argv[1]));
    sv::HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = state.port;
    return sv::run_media_http_server(state, options) ? 0 : 1;
}
