#pragma once
// The activity log: the newest 50 events, newest first, in memory only.

#include <cstddef>
#include <string_view>

#include "library/activity_event.h"
#include "library/library_state.h"
#include "util/json_text.h"

namespace sv {

inline constexpr std::size_t kActivityKept = 50;

// Prepends an event of `kind` ("folder", "tv" or "album") stamped now.
void log_activity(LibraryState& state, std::string_view kind, std::string_view text);

// {"at": ..., "kind": ..., "text": ...}
Json activity_event_json(const ActivityEvent& event);

}  // namespace sv
