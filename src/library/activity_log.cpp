/*
 * Stamps events with the wall clock in whole seconds and puts them at the front of the shared
 * list, so trimming the tail in the same write drops the oldest.
 */
#include "library/activity_log.h"

#include <chrono>
#include <string>

namespace sv {

void log_activity(LibraryState& state, std::string_view kind, std::string_view text) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0, not a negative time.
    ActivityEvent event{seconds < 0 ? 0 : static_cast<std::int64_t>(seconds), std::string(kind), std::string(text)};
    state.activity->write([&](std::vector<ActivityEvent>& events) {
        events.insert(events.begin(), std::move(event));
        if (events.size() > kActivityKept) events.resize(kActivityKept);
    });
}

Json activity_event_json(const ActivityEvent& event) {
    return Json{{"at", event.at}, {"kind", event.kind}, {"text", event.text}};
}

}  // namespace sv
