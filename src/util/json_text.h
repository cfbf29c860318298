#pragma once
// JSON text output. nlohmann::json keeps object members in a std::map, so
// assembled objects come out with their keys in ascending byte order. The
// writers here never throw on invalid UTF-8: such bytes become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sv {

using Json = nlohmann::json;

// Compact JSON text of a value.
std::string json_text(const Json& value);

// A JSON string literal (with its quotation marks) for a text.
std::string json_quote(std::string_view text);

// Bounds for JSON that comes from other programs: how deeply arrays and
// objects may nest, and how many values (keys included) the text may hold.
struct JsonLimits {
    std::size_t max_depth = 64;
    std::size_t max_nodes = 500000;
};

// The JSON value of `text`; null when it is not JSON or goes beyond the
// limits. Parsing stops at the first value past a limit, so a hostile text
// costs no more memory than the limits allow.
Json parse_json_within(std::string_view text, JsonLimits limits = {});

}  // namespace sv
