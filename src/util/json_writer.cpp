#include "util/json_writer.h"

#include <charconv>

#include "util/json_text.h"
#include "util/utf8.h"

namespace sv {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Escapes valid UTF-8 the way json_text() does: the two quoting characters,
// the short escapes for five control characters, \u00XX for the others
// below 0x20; every other byte as it is.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

template <typename T>
void append_number(std::string& out, T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    if (!is_ascii(text) && !is_valid_utf8(text)) {
        // Rare: the general writer knows how invalid bytes are replaced.
        out += json_quote(text);
        return;
    }
    out += '"';
    append_escaped(out, text);
    out += '"';
}

void append_json_number(std::string& out, std::uint64_t value) { append_number(out, value); }
void append_json_number(std::string& out, std::int64_t value) { append_number(out, value); }

}  // namespace sv
