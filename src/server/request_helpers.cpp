/*
 * Turns the raw parts of a request into values the routes can use. parse_query cuts the URL text
 * into pieces, next_query_pair splits each piece and decodes its value, and query_number later
 * reads numbers from those decoded pairs. The JSON lookups share body_string_field and differ only
 * in their keys. Input that can't be read gives a fallback, an empty text or nothing, so callers
 * choose the default.
 */
#include "server/request_helpers.h"

#include "util/ascii.h"

#include "util/utf8.h"

namespace sv {
namespace {

// Gives -1 for anything but a hexadecimal digit, so a caller must check for >= 0 before
// calculating with the result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


}  // namespace

QueryPair next_query_pair(std::string_view piece) {
    const auto eq = piece.find('=');
    // A piece without "=" still counts as a pair, with an empty value: "album" gives {"album",
    // ""}.
    if (eq == std::string_view::npos) return {std::string(piece), std::string()};
    return {std::string(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1))};
}

std::vector<QueryPair> parse_query(std::string_view url) {
    std::vector<QueryPair> pairs;
    const auto mark = url.find('?');
    if (mark == std::string_view::npos) return pairs;
    std::string_view rest = url.substr(mark + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        // Empty pieces are dropped, so "?a=1&&b=2" gives two pairs, not three.
        if (!piece.empty()) pairs.push_back(next_query_pair(piece));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return pairs;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For "%4a" this is 4 * 16 + 10 = 74, the letter J.
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Skips the two digits; the loop's own ++i then moves past the "%".
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Repaired only once all bytes are together, because one character may be spread over several
    // escapes: "%C3%A9" is valid as a pair, but neither byte is on its own.
    return repair_utf8(bytes);
}

std::uint64_t query_number(const std::vector<QueryPair>& query, std::string_view key,
                           std::uint64_t fallback) {
    for (const auto& [k, v] : query) {
        // The first pair with this key decides. When its value is no number the result is the
        // fallback, even if a later pair of the same name holds one.
        if (k != key) continue;
        std::string_view digits = v;
        // One leading "+" is allowed; a "+" written plainly in the URL has
        // already become a space when the value was decoded.
        if (!digits.empty() && (digits.front() == '+' || digits.front() == ' ')) digits.remove_prefix(1);
        if (digits.empty()) return fallback;
        std::uint64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return fallback;
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before multiplying. With n = 1844674407370955161 the digit 5
            // still fits and gives UINT64_MAX, while the digit 6 lowers the limit to
            // 1844674407370955160 and gives the fallback.
            if (n > (UINT64_MAX - d) / 10) return fallback;
            n = n * 10 + d;
        }
        return n;
    }
    return fallback;
}

std::optional<std::string> find_header(const HttpRequest& request, std::string_view name) {
    for (const auto& h : request.headers) {
        if (ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::string read_body_text(const HttpRequest& request) {
    if (!is_valid_utf8(request.body)) return {};
    return request.body;
}

std::optional<std::string> body_string_field(const Json& body,
                                             std::initializer_list<std::string_view> keys) {
    if (!body.is_object()) return std::nullopt;
    for (std::string_view key : keys) {
        const auto it = body.find(key);
        // A key whose value isn't a string is passed over: {"folder": 5, "path": "x"} gives "x"
        // when both keys are asked for. An empty string counts as found.
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> body_folder(Json body) {
    return body_string_field(body, {"folder", "folderPath", "path"});
}

std::optional<std::string> body_roku_ip(Json body) {
    return body_string_field(body, {"rokuIp", "ip", "roku"});
}

std::optional<std::string> body_folder_or_path(Json body) {
    return body_string_field(body, {"folder", "path"});
}

}  // namespace sv
