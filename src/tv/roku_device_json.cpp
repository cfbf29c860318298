/*
 * Writes known-TV records as JSON in two forms and maps the channel state to and from its text.
 * One form builds Json values for embedding in a larger reply; the other assembles the text by
 * hand to fix the key order. Both take the state's wording from channel_state_text, so they cannot
 * drift apart.
 */
#include "tv/roku_device_json.h"

namespace sv {

std::string_view channel_state_text(ChannelState state) {
    switch (state) {
        case ChannelState::installed:
            return "installed";
        case ChannelState::missing:
            return "missing";
        case ChannelState::unknown:
            // Leaves the switch so that a value outside the enumerators also ends up as "unknown".
            break;
    }
    return "unknown";
}

// The match is exact: "Installed" gives nothing, which differs from the valid state "unknown".
std::optional<ChannelState> channel_state_from_text(std::string_view text) {
    if (text == "installed") return ChannelState::installed;
    if (text == "missing") return ChannelState::missing;
    if (text == "unknown") return ChannelState::unknown;
    return std::nullopt;
}

Json roku_device_json(const RokuDevice& device) {
    Json object = Json::object();
    object["ip"] = device.ip;
    object["name"] = device.name;
    object["model"] = device.model;
    object["channelState"] = std::string(channel_state_text(device.channelState));
    object["limited"] = device.limited;
    return object;
}

Json roku_devices_json(const std::vector<RokuDevice>& devices) {
    Json array = Json::array();
    for (const auto& device : devices) array.push_back(roku_device_json(device));
    return array;
}

// An empty list gives "[]". A field added to the record must be added here and in
// roku_device_json.
std::string roku_devices_field_order_text(const std::vector<RokuDevice>& devices) {
    std::string text = "[";
    bool first = true;
    for (const auto& device : devices) {
        if (!first) text += ",";
        first = false;
        text += "{\"ip\":" + json_quote(device.ip);
        text += ",\"name\":" + json_quote(device.name);
        text += ",\"model\":" + json_quote(device.model);
        text += ",\"channelState\":" + json_quote(channel_state_text(device.channelState));
        text += std::string(",\"limited\":") + (device.limited ? "true" : "false");
        text += "}";
    }
    text += "]";
    return text;
}

}  // namespace sv
