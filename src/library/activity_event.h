#pragma once

#include <cstdint>
#include <string>

namespace sv {

// One line of the activity log; kind is "folder", "tv" or "album".
struct ActivityEvent {
    std::int64_t at = 0;
    std::string kind;
    std::string text;

    bool operator==(const ActivityEvent&) const = default;
};

}  // namespace sv
