/*
 * Turns a media id into a reply that carries an open file and a byte count, not the bytes
 * themselves. The id is cleaned, looked up in the registry and resolved to a path, whose size then
 * decides what a Range header means. Refusals follow that order: 400 for a bad id, 404 for an
 * unknown one or a file whose size cannot be read, 416 for a range the file cannot satisfy and 500
 * when the file cannot be opened.
 */
#include "server/file_streaming.h"

#include <algorithm>
#include <system_error>

#include "server/request_helpers.h"
#include "server/responses.h"

namespace sv {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view white_space = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(white_space);
    return text.substr(first, last - first + 1);
}

// An unsigned decimal number with one optional leading "+".
std::optional<std::uint64_t> read_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so a number above UINT64_MAX gives nothing instead of
        // wrapping round to a small one.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The byte range a "Range" value asks for, before it is checked against the
// file: first byte `a` and, when given, last byte `b`; `suffix` when the value
// names the last `b` bytes ("bytes=-N").
struct RequestedRange {
    std::uint64_t a = 0;
    std::optional<std::uint64_t> b;
    bool suffix = false;
};

// Gives nothing when the value is absent or does not start with exactly "bytes=", and serve_file
// then sends the whole file with 200. After that prefix any text yields a range, even none at all,
// which asks from byte 0.
std::optional<RequestedRange> parse_range(const HttpRequest& request) {
    const auto value = find_header(request, "Range");
    constexpr std::string_view unit = "bytes=";
    if (!value || !std::string_view(*value).starts_with(unit)) return std::nullopt;
    std::string_view asked = std::string_view(*value).substr(unit.size());

    RequestedRange range;
    const auto dash = asked.find('-');
    const std::string_view first = trim(asked.substr(0, dash));
    // An unreadable first number counts as 0, so "bytes=x-5" asks for bytes 0 to 5.
    range.a = read_number(first).value_or(0);
    if (dash != std::string_view::npos) {
        std::string_view second = asked.substr(dash + 1);
        // For "bytes=0-9,20-29" this leaves "9,20", which is no number, so the request is read as
        // open-ended from byte 0.
        second = second.substr(0, second.find('-'));
        range.b = read_number(trim(second));
        // "bytes=-N" asks for the last N bytes of the file.
        range.suffix = first.empty() && range.b.has_value();
    }
    return range;
}

HttpResponse not_satisfiable(std::uint64_t size) {
    HttpResponse response = text_response("Range not satisfiable", 416);
    add_header(response, make_header("Content-Range", "bytes */" + std::to_string(size)));
    return response;
}

HttpResponse file_reply(std::uint16_t status, const std::string& mime) {
    HttpResponse response;
    response.status = status;
    for (auto& h : cors_headers()) add_header(response, std::move(h));
    add_header(response, make_header("Content-Type", mime));
    add_header(response, make_header("Accept-Ranges", "bytes"));
    return response;
}

}  // namespace

std::optional<std::string> valid_media_id(std::string_view id) {
    const std::string_view cleaned = trim(id.substr(0, id.find('?')));
    if (cleaned.empty() || cleaned.size() > 128) return std::nullopt;
    if (!std::all_of(cleaned.begin(), cleaned.end(), is_id_char)) return std::nullopt;
    if (cleaned == "." || cleaned == "..") return std::nullopt;
    return std::string(cleaned);
}

HttpResponse serve_file(const HttpRequest& request, const Guarded<PrepRegistry>& registry,
                        std::string_view id_text) {
    const auto id = valid_media_id(id_text);
    if (!id) return text_response("Bad request", 400);

    // The entry is copied out, so nothing below refers into the registry after the read returns.
    const auto entry = registry.read([&](const PrepRegistry& entries) -> std::optional<PrepEntry> {
        const auto it = entries.find(*id);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    });
    if (!entry) return text_response("Not found", 404);

    const fs::path path = entry->prepared() ? *entry->prepared() : entry->source;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return text_response("Not found", 404);

    if (const auto range = parse_range(request)) {
        std::uint64_t a = range->a;
        std::uint64_t end = size == 0 ? 0 : size - 1;
        if (range->suffix) {
            if (size == 0 || *range->b == 0) return not_satisfiable(size);
            // In a file of 1000 bytes, "bytes=-200" starts at 800; "bytes=-5000" is cut to the
            // file's size and starts at 0.
            a = size - std::min(*range->b, size);
        } else {
            // An empty file is refused here, which also keeps size - 1 on the next line from
            // wrapping. A last byte past the end is no error: end then stays at the file's last
            // byte.
            if (size == 0 || a >= size || (range->b && *range->b < a)) return not_satisfiable(size);
            if (range->b && *range->b < size - 1) end = *range->b;
        }
        // The cap holds for suffix ranges too. "bytes=0-" on a 20 MiB file ends at 8388607, and
        // Content-Range tells the client how much is left to ask for.
        end = std::min(end, a + (max_range_bytes - 1));

        auto file = open_for_reading(path, a);
        if (!file) return text_response("Could not read file", 500);
        HttpResponse response = file_reply(206, entry->mime);
        add_header(response, make_header("Content-Range", "bytes " + std::to_string(a) + "-" +
                                                              std::to_string(end) + "/" +
                                                              std::to_string(size)));
        response.file = FileRegion{std::move(*file), end - a + 1};
        // Keeps Content-Length on the ranged reply; the connection would otherwise chunk a long
        // body for an HTTP/1.1 client.
        response.allow_chunked = false;
        return response;
    }

    auto file = open_for_reading(path, 0);
    if (!file) return text_response("Could not read file", 500);
    HttpResponse response = file_reply(200, entry->mime);
    response.file = FileRegion{std::move(*file), size};
    return response;
}

}  // namespace sv
