/*
 * Checks, repairs, decodes and encodes UTF-8. The reading functions all step through the text with
 * decode_one(), which consumes at least one byte and so guarantees that their loops end. Writing
 * goes through append_utf8(), which puts U+FFFD in place of values that cannot be encoded.
 */
#include "util/utf8.h"

namespace sv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i]. On success returns the length consumed
// and sets cp; on failure returns the length of the maximal invalid subpart
// (at least 1) and sets cp to U+FFFD.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise
    // admit overlong forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0 and C1 (overlong forms only) and F5 upwards cannot start a
        // character.
        cp = kReplacement;
        return 1;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= text.size()) break;
        const unsigned char b = byte(i + k);
        const unsigned char min = (k == 1) ? lo : 0x80;
        const unsigned char max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max) break;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The byte that did not fit is not consumed: E2 82 41 returns 2, and the next call reads 41 as
    // "A".
    if (k <= need) {
        cp = kReplacement;
        return k;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = decode_one(text, i, cp);
        // U+FFFD may also stand in the text itself, as EF BF BD, which is valid. The bytes are
        // compared because a broken four-byte sequence can have length 3 too.
        if (cp == kReplacement && !(n == 3 && text.substr(i, 3) == "\xEF\xBF\xBD")) return false;
        i += n;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = decode_one(text, i, cp);
        // A U+FFFD already in the text takes this branch as well and comes out unchanged.
        if (cp == kReplacement) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += decode_one(text, i, cp);
        out.push_back(cp);
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives C3 A9: the upper bits 3 go into the lead byte, the lower six, 0x29, into
        // the next.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Surrogates are not characters and have no UTF-8 form; the replacement also takes three
        // bytes, so this branch still fits.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) append_utf8(out, cp);
    return out;
}

}  // namespace sv
