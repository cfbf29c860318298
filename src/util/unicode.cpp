/*
 * Lower-cases, classifies and trims text with ICU's character data. Text goes in and out as UTF-8,
 * and the helpers of utf8.h replace invalid bytes before ICU or the trimming sees them.
 */
#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.h"

namespace sv {

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Plain ASCII needs no ICU: no letter in it depends on its neighbours.
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const std::string valid = repair_utf8(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale keeps the result the same for every user; Turkish rules, for one, would turn
    // "I" into a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_unicode_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_unicode_numeric(char32_t c) {
    // Goes by general category, so U+2167 (a Roman numeral) and U+00BD (one half) count as numbers
    // too.
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_unicode_alphanumeric(char32_t c) {
    return is_unicode_alphabetic(c) || is_unicode_numeric(c);
}

std::string unicode_trim(std::string_view text) {
    // Works on code points, so that a cut never falls inside a multi-byte character. Text of white
    // space alone ends with begin equal to end and gives an empty string.
    const std::u32string cps = decode_utf8(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_unicode_whitespace(cps[begin])) ++begin;
    while (end > begin && is_unicode_whitespace(cps[end - 1])) --end;
    return encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

}  // namespace sv
