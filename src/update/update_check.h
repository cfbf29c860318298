#pragma once
// The update check: reads the release feed and, when it offers a newer
// release, downloads it, verifies its signature and installs it at once.
// The program keeps running; the new version starts with the next launch.

#include <chrono>
#include <string>

#include "update/update_settings.h"
#include "util/json_text.h"

namespace sv {

// The automatic check runs this long after start.
inline constexpr std::chrono::milliseconds kUpdateCheckDelay{20'000};

// The end of one check: an answer (`result`, an update-result object with
// "status" "current", "error" or "installed") or a rejection text.
struct UpdateOutcome {
    Json result;
    std::string rejection;  // empty when answered
    bool ok() const { return rejection.empty(); }
};

// One whole check with the given settings; blocks until it ends, so the
// window runs it off its main thread. "current" carries the message
// "You're on the latest version." only when `notify_when_current` is on; a
// feed that cannot be read answers "error"; a release that cannot be
// downloaded, verified or installed rejects with "Couldn't install the
// update: {}"; settings that cannot be used reject with their own text.
UpdateOutcome update_and_report(const UpdaterSettings& settings, bool notify_when_current);

// Body of the update thread: waits `delay`, then checks with notify-when-
// current off and drops whatever comes of it (nothing is shown or logged).
void auto_update_check(const UpdaterSettings& settings, std::chrono::milliseconds delay);

}  // namespace sv
