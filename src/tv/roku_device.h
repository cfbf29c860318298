#pragma once

#include <string>

namespace sv {

// Whether the companion channel is listed on a set: "installed", "missing"
// or "unknown" (the list could not be had).
enum class ChannelState { installed, missing, unknown };

// One known television, named by its IPv4 address text.
struct RokuDevice {
    std::string ip;
    std::string name;
    std::string model;
    ChannelState channelState = ChannelState::unknown;
    bool limited = false;

    bool operator==(const RokuDevice&) const = default;
};

}  // namespace sv
