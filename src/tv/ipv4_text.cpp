/*
 * Converts between dotted IPv4 text and its four bytes, refusing any text that is not exactly one
 * address.
 */
#include "tv/ipv4_text.h"

namespace sv {

std::optional<std::array<unsigned char, 4>> parse_dotted_ipv4(std::string_view text) {
    std::array<unsigned char, 4> bytes{};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping at three digits keeps the value at 999 or less; a fourth digit then fails the
        // dot or end check.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        // A lone "0" passes, while "01" and "256" are refused.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return bytes;
}

std::string dotted_ipv4_text(const std::array<unsigned char, 4>& bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

}  // namespace sv
