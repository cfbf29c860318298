#pragma once
// The relay protocol's text messages: the request the relay hands over, and
// the messages this program writes (compact JSON, keys in byte order).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_text.h"

namespace sv {

// A "req" message as this program reads it, with the fallbacks applied.
struct RelayedRequest {
    std::uint32_t id = 0;
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // ascending byte order of names
};

RelayedRequest read_relayed_request(const Json& message);

// The type "t" of a text message; nothing when it is not JSON (a text nested
// too deeply or holding too many values counts as not JSON), not an object
// or has no text "t".
struct RelayText {
    std::string type;
    Json message;
};
std::optional<RelayText> parse_relay_text(std::string_view text);

std::string hello_message(std::string_view account_id, std::string_view account_secret);
std::string head_message(std::uint32_t id, std::uint16_t status, const std::map<std::string, std::string>& headers);
std::string end_message(std::uint32_t id);
std::string err_message(std::uint32_t id);

}  // namespace sv
