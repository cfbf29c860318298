#pragma once
// Building replies: text and JSON replies, the headers every reply carries,
// and headers that can never break a reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_types.h"

namespace sv {

// The four headers every reply carries: the cross-origin permissions and
// "X-Content-Type-Options: nosniff".
std::vector<HttpHeader> cors_headers();

// A header from a name and a value. A name that is not a plain HTTP token,
// or a value with anything outside printable ASCII (line breaks included),
// gives "X-Ignored: 1" instead, so a reply never fails on a bad header and
// nobody can smuggle extra header lines into it.
HttpHeader make_header(std::string_view name, std::string_view value);

// Whether a name is a plain HTTP token and a value printable ASCII (or tab).
bool header_is_valid(std::string_view name, std::string_view value);

// Appends a header; a "Content-Type" replaces an existing one in its place.
void add_header(HttpResponse& response, HttpHeader header);

// Status 200, the given JSON text, "application/json; charset=utf-8".
HttpResponse json_response(std::string json);

// The given status and text, "text/plain; charset=UTF-8".
HttpResponse text_response(std::string text, std::uint16_t status);

}  // namespace sv
