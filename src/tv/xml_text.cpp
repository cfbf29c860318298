/*
 * Provides two small text helpers: taking the content of a simple XML element, and encoding a
 * value for a URL query.
 */
#include "tv/xml_text.h"

#include "util/unicode.h"

namespace sv {

std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
    // The bracket directly follows the name, so an opening tag with attributes is not found.
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t inner = start + open.size();
    // Searching from the inner text on ignores a stray closing tag before the opening one.
    const std::size_t end = text.find(close, inner);
    if (end == std::string_view::npos) return std::nullopt;
    return unicode_trim(text.substr(inner, end - inner));
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside the hex
        // table. As unsigned, "/" (0x2F) becomes "%2F".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace sv
