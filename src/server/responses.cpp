/*
 * Builds replies and checks header texts. json_response and text_response both go through
 * reply_with, which sets the status and body, then adds the Content-Type and the shared headers.
 * make_header does the checking, while add_header takes a header as it is, so text from elsewhere
 * has to pass through make_header first.
 */
#include "server/responses.h"

#include "util/ascii.h"

#include <cstring>

namespace sv {
namespace {

bool is_token_char(unsigned char c) {
    // Leaves 0x21 to 0x7e for the separator test below. The parameter is unsigned so that bytes
    // from 0x80 up don't turn negative and slip under these limits.
    if (c <= 0x20 || c >= 0x7f) return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

bool valid_value(std::string_view value) {
    // An empty value passes, unlike an empty name.
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c >= 0x7f)) return false;
    }
    return true;
}

bool is_content_type(std::string_view name) { return ascii_iequals(name, "Content-Type"); }

HttpResponse reply_with(std::uint16_t status, std::string body, std::string_view content_type) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    add_header(response, make_header("Content-Type", content_type));
    for (auto& h : cors_headers()) add_header(response, std::move(h));
    return response;
}

}  // namespace

std::vector<HttpHeader> cors_headers() {
    return {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type, Range"},
        {"X-Content-Type-Options", "nosniff"},
    };
}

bool header_is_valid(std::string_view name, std::string_view value) {
    return valid_name(name) && valid_value(value);
}

HttpHeader make_header(std::string_view name, std::string_view value) {
    if (!header_is_valid(name, value)) return {"X-Ignored", "1"};
    return {std::string(name), std::string(value)};
}

void add_header(HttpResponse& response, HttpHeader header) {
    if (is_content_type(header.name)) {
        for (auto& existing : response.headers) {
            if (is_content_type(existing.name)) {
                // Overwrites in place, so a reply whose headers are added only through here holds
                // at most one Content-Type, and the last one given wins.
                existing = std::move(header);
                return;
            }
        }
    }
    response.headers.push_back(std::move(header));
}

HttpResponse json_response(std::string json) {
    return reply_with(200, std::move(json), "application/json; charset=utf-8");
}

HttpResponse text_response(std::string text, std::uint16_t status) {
    return reply_with(status, std::move(text), "text/plain; charset=UTF-8");
}

}  // namespace sv
