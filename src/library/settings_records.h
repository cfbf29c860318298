#pragma once
// The user's settings as they live in "config.json" and in memory.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sv {

struct Album {
    std::string id;
    std::string name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::int64_t created = 0;

    bool operator==(const Album&) const = default;
};

struct TvAccess {
    std::string mode = "all";
    std::vector<std::string> albums;
    std::vector<std::string> folders;

    bool operator==(const TvAccess&) const = default;
};

// Television address text to its access rules.
using TvAccessMap = std::map<std::string, TvAccess>;

struct RemoteConfig {
    std::string api;
    std::string accountId;
    std::string accountSecret;  // plain in memory, protected in the file
    bool sharing = false;
    std::string relay;
    std::string email;

    bool operator==(const RemoteConfig&) const = default;
};

// Whether an account is linked: it needs both its id and its secret. A
// secret that could not be opened on load (another user's or computer's key)
// leaves the id without a credential, so the account counts as not linked
// until the user signs in again.
inline bool account_linked(const RemoteConfig& remote) {
    return !remote.accountId.empty() && !remote.accountSecret.empty();
}

// The "accountSecret" text that config.json holds, what it opened to when it
// was loaded or written (empty when it would not open), and the account id
// stored with it.
struct StoredSecret {
    std::string text;
    std::string plain;
    std::string account_id;
};

struct DiskConfig {
    std::vector<std::string> media_folders;
    std::vector<Album> albums;
    TvAccessMap tv_access;
    RemoteConfig remote;

    bool operator==(const DiskConfig&) const = default;
};

}  // namespace sv
