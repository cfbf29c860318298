#pragma once
// JSON forms of the known-TV records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tv/roku_device.h"
#include "util/json_text.h"

namespace sv {

// "installed", "missing" or "unknown".
std::string_view channel_state_text(ChannelState state);
std::optional<ChannelState> channel_state_from_text(std::string_view text);

// The record as a member of an assembled reply: keys in ascending byte order
// ("channelState", "ip", "limited", "model", "name").
Json roku_device_json(const RokuDevice& device);
Json roku_devices_json(const std::vector<RokuDevice>& devices);

// The list written on its own: an array of objects whose keys keep the
// record's field order ("ip", "name", "model", "channelState", "limited").
std::string roku_devices_field_order_text(const std::vector<RokuDevice>& devices);

}  // namespace sv
