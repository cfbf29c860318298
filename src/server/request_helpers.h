#pragma once
// Reading requests: the query of the URL, percent decoding, number
// parameters, headers, the body as text and single fields of a JSON body.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http_types.h"
#include "util/json_text.h"

namespace sv {

using QueryPair = std::pair<std::string, std::string>;

// The pairs of the query after the first "?" of the URL text, in order.
// Keys are taken literally; values are percent-decoded.
std::vector<QueryPair> parse_query(std::string_view url);

// One "key=value" piece of a query.
QueryPair next_query_pair(std::string_view piece);

// "+" becomes a space and "%XX" the byte XX; a "%" without two hexadecimal
// digits after it is kept. The result is valid UTF-8 (bad sequences become
// U+FFFD).
std::string percent_decode(std::string_view text);

// The value of the first pair named `key` as an unsigned decimal number;
// `fallback` when that pair is missing or its value is not such a number.
std::uint64_t query_number(const std::vector<QueryPair>& query, std::string_view key,
                           std::uint64_t fallback);

// The value of the first header with this name, compared without regard to
// ASCII letter case.
std::optional<std::string> find_header(const HttpRequest& request, std::string_view name);

// The whole body as text; empty when it is not valid UTF-8.
std::string read_body_text(const HttpRequest& request);

// The first of `keys` whose value in the JSON object `body` is a string.
std::optional<std::string> body_string_field(const Json& body,
                                             std::initializer_list<std::string_view> keys);

std::optional<std::string> body_folder(Json body);
std::optional<std::string> body_roku_ip(Json body);
std::optional<std::string> body_folder_or_path(Json body);

}  // namespace sv
