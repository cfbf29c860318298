// Test helper: saves settings in a loop until it is killed, alternating
// between a small and a large version so that a kill lands mid-save.
// Usage: config_saver DATA_FOLDER

#include <cstdio>
#include <string>

#include "library/settings_file.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sv::LibraryState state;
    state.config_path = std::filesystem::path(argv[1]) / "config.json";

    std::vector<sv::Album> large;
    for (int i = 0; i < 3000; ++i) {
        large.push_back(sv::Album{"id" + std::to_string(i), "Album " + std::to_string(i), {"/f"}, {"a", "b"}, i});
    }
    for (unsigned round = 0;; ++round) {
        state.albums->replace(round % 2 ? large : std::vector<sv::Album>{});
        sv::save_config(state);
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
