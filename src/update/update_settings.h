#pragma once
// Where the update check looks for releases, the key a release must be
// signed with, where it is installed, and the limits of the fetches.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace sv {

// The version of this program, which the feed's release must exceed.
inline constexpr const char* kRunningVersion = SOLVARINE_VERSION;

struct UpdaterSettings {
    std::string feed_url;    // the "https://" address of the release manifest "latest.json"
    std::string public_key;  // base64 text of the minisign public key file releases are signed with
    // The program file a release replaces; empty means the running program.
    std::filesystem::path install_path;

    std::size_t manifest_limit = 1 << 20;     // bytes
    std::size_t download_limit = 256 << 20;   // bytes
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds stall_timeout{30'000};
    std::chrono::milliseconds manifest_timeout{60'000};
    std::chrono::milliseconds download_timeout{30 * 60'000};
};

// The settings this program was built with (the feed address and the public
// key are build settings), installing over the running program.
UpdaterSettings default_updater_settings();

}  // namespace sv
