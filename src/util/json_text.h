#pragma once
// JSON text output. nlohmann::json keeps object members in a std::map, so
// assembled objects come out with their keys in ascending byte order. The
// writers here never throw on invalid UTF-8: such bytes become U+FFFD.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sv {

using Json = nlohmann::json;

// Compact JSON text of a value.
std::string json_text(const Json& value);

// A JSON string literal (with its quotation marks) for a text.
std::string json_quote(std::string_view text);

}  // namespace sv
