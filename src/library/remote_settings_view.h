#pragma once
// The remote-access settings as the dashboard sees them.

#include "library/library_state.h"
#include "util/json_text.h"

namespace sv {

// Base address of the online service's API when the settings name none.
inline constexpr const char* kDefaultApiBase = "https://api.solvarine.tv";

// {"accountId", "accountSecret", "api", "email", "linkedAccount", "sharing"};
// "api" falls back to the default base; "linkedAccount" is account_linked;
// the relay address is not shown.
Json remote_settings_json(const LibraryState& state);

}  // namespace sv
