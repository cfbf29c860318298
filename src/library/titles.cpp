/*
 * Makes a title, a month group and a moment from a file name. The name loses its extension and is
 * lowered, then searched for a date, which takes precedence over the last-write time. A name that
 * looks like a camera counter, UUID, hash or bare number is titled by that moment; any other keeps
 * its own words. The text helpers are templates, so ASCII names are read in place as bytes and
 * other names as decoded code points. Calendar steps use floored division, which keeps moments
 * before 1970 on the right day.
 */
#include "library/titles.h"

#include <array>
#include <optional>
#include <type_traits>
#include <string_view>

#include "util/number_format.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {
namespace {

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
// Compared with the lowered name, so entries must be lower case. Their order does not matter:
// camera_name goes on to the next prefix when no digit follows, as with "dsc" for "dscn0042".
constexpr std::array<std::string_view, 20> kCameraPrefixes = {
    "pxl",   "img",     "vid",   "dsc",   "dscn",       "dcim",        "mov", "mvi",   "gopr",  "screenshot",
    "screen_shot", "scr", "photo", "video", "image", "file", "capture", "burst", "panorama", "wa"};
// "scr_" carries its underscore, so "scr_12" gets the screenshot title while "scr12" gets only the
// date.
constexpr std::array<std::string_view, 3> kScreenshotPrefixes = {"screenshot", "screen_shot", "scr_"};
constexpr std::string_view kScreenshotTitle = "Screenshot \xC2\xB7 ";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

constexpr std::int64_t kDay = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division rounds toward zero: -1 / 86400 is 0, and the step down makes it -1, the day
    // before 1970-01-01.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Taken from the remainder itself: a - floor_div(a, b) * b would overflow
// for the most negative times.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    // For -1 and 86400 the remainder is -1, which becomes 86399, the last second of the day
    // before.
    const std::int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The texts below are read as code points: an ASCII text straight from its
// bytes (no copy), any other text decoded first. Both give the same results.
template <typename Text>
char32_t code_at(const Text& s, std::size_t i) {
    // The unsigned step keeps a byte of 0x80 or more from being sign-extended to a huge code point
    // where char is signed.
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<typename Text::value_type>>(s[i]));
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// White space among the ASCII characters, by the same Unicode rule as the rest.
const std::array<bool, 128>& ascii_whitespace() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (char32_t c = 0; c < 128; ++c) t[c] = is_unicode_whitespace(c);
        return t;
    }();
    return table;
}

bool is_whitespace(char32_t c) { return c < 128 ? ascii_whitespace()[c] : is_unicode_whitespace(c); }

struct Civil {
    std::int64_t year, month, day;
};

// Inverse of the day count of civil_to_unix.
Civil civil_from_days(std::int64_t days) {
    // Counts days from 1 March of year 0, so that a leap day is the last day of its counting year.
    // Day 0 gives z = 719468, era 4, doe 135080, yoe 369 and doy 306, which is 1 January 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Five months in a row from March have 153 days, so this
    // division finds the month without a table; doy 306 gives 10, January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counting year that began the March before, hence the extra 1.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool valid_date(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year range sorts out most eight-digit numbers that are not dates. The day is not checked
    // against the month: 31 February passes, and civil_to_unix carries it on to 3 March, or 2
    // March in a leap year.
    return y >= 1990 && y <= 2100 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

template <typename Text>
std::int64_t digits_value(const Text& s, std::size_t at, std::size_t count) {
    std::int64_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v = v * 10 + static_cast<std::int64_t>(code_at(s, at + i) - U'0');
    return v;
}

// A run of exactly eight digits holding a plausible date, with an optional
// "_hhmmss" or "-hhmmss" after it.
template <typename Text>
std::optional<std::int64_t> compact_date(const Text& s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_digit(code_at(s, i))) {
            ++i;
            continue;
        }
        // The run is measured to its end first, so eight digits inside a longer number are not
        // taken for a date: "20230105101530" has fourteen and is passed over.
        std::size_t end = i;
        while (end < n && is_digit(code_at(s, end))) ++end;
        if (end - i == 8) {
            const std::int64_t y = digits_value(s, i, 4), m = digits_value(s, i + 4, 2), d = digits_value(s, i + 6, 2);
            if (valid_date(y, m, d)) {
                std::int64_t seconds = 0;
                // end < n is tested first, so n - (end + 1) cannot wrap below zero. In
                // "20230105_101530" the six digits after the mark add 36000 + 900 + 30 = 36930
                // seconds.
                if (end < n && (code_at(s, end) == U'_' || code_at(s, end) == U'-') && n - (end + 1) >= 6) {
                    bool all_digits = true;
                    for (std::size_t k = end + 1; k < end + 7; ++k) all_digits = all_digits && is_digit(code_at(s, k));
                    if (all_digits) {
                        const std::int64_t hh = digits_value(s, end + 1, 2), mm = digits_value(s, end + 3, 2),
                                           ss = digits_value(s, end + 5, 2);
                        // An impossible time such as "_256199" leaves seconds at 0, and the date
                        // still counts, as midnight.
                        if (hh <= 23 && mm <= 59 && ss <= 59) seconds = hh * 3600 + mm * 60 + ss;
                    }
                }
                return civil_to_unix(y, m, d) + seconds;
            }
        }
        // Jumps over the whole run, whether it had the wrong length or held no plausible date; a
        // later run may still match.
        i = end;
    }
    return std::nullopt;
}

// A decimal integer that may begin with "+" (the caller never passes "-").
template <typename Text>
std::optional<std::int64_t> parse_part(const Text& s, std::size_t at, std::size_t len) {
    std::size_t i = at;
    // Reads the character before looking at len, so at must lie inside the text and len must be at
    // least 1.
    if (code_at(s, i) == U'+') ++i;
    if (i == at + len) return std::nullopt;
    std::int64_t v = 0;
    for (; i < at + len; ++i) {
        if (!is_digit(code_at(s, i))) return std::nullopt;
        v = v * 10 + static_cast<std::int64_t>(code_at(s, i) - U'0');
    }
    return v;
}

// The first ten-character window of the form yyyy-mm-dd; midnight of it.
// Three parts of 4, 2 and 2 bytes between two dashes fill exactly ten
// characters, so every valid window is ASCII with its dashes at 4 and 7.
template <typename Text>
std::optional<std::int64_t> dashed_date(const Text& s) {
    if (s.size() < 10) return std::nullopt;
    // Nothing is asked of the characters around the window: "x2023-01-05b" fails at 0, where
    // position 4 holds "3", and matches at 1.
    for (std::size_t i = 0; i + 10 <= s.size(); ++i) {
        if (code_at(s, i + 4) != U'-' || code_at(s, i + 7) != U'-') continue;
        const auto y = parse_part(s, i, 4), m = parse_part(s, i + 5, 2), d = parse_part(s, i + 8, 2);
        if (y && m && d && valid_date(*y, *m, *d)) return civil_to_unix(*y, *m, *d);
    }
    return std::nullopt;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool camera_name(std::string_view lower) {
    for (std::string_view prefix : kCameraPrefixes) {
        // The name must be longer than the prefix, and a digit must follow after any separators:
        // "img_1234" matches, "image of a cat" does not.
        if (lower.size() <= prefix.size() || !starts_with(lower, prefix)) continue;
        std::size_t i = prefix.size();
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '-' || lower[i] == '_')) ++i;
        if (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') return true;
    }
    return false;
}

bool is_hex(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'f'); }

bool uuid_name(std::string_view lower) {
    // Only the first 36 characters are checked, so a UUID followed by more text, such as " (1)",
    // still counts.
    if (lower.size() < 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char32_t c = static_cast<unsigned char>(lower[i]);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != U'-') return false;
        } else if (!is_hex(c)) {
            return false;
        }
    }
    return true;
}

template <typename Text>
bool hash_name(const Text& lower) {
    // Separators count in neither total. At least 12 letters or digits are needed, nine tenths of
    // them hexadecimal: with 20, 18 pass (180 >= 180) and 17 fail (170 < 180). Whole numbers avoid
    // rounding.
    std::size_t alnum = 0, hex = 0;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char32_t c = code_at(lower, i);
        if (c < 0x80) {
            const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
            if (letter || is_digit(c)) ++alnum;
            if (is_hex(c)) ++hex;
        } else if (is_unicode_alphanumeric(c)) {
            ++alnum;
        }
    }
    return alnum >= 12 && hex * 10 >= alnum * 9;
}

template <typename Text>
bool numbers_only(const Text& stem) {
    if (stem.empty()) return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const char32_t c = code_at(stem, i);
        if (!is_digit(c) && c != U' ' && c != U'-' && c != U'.' && c != U'_') return false;
    }
    return true;
}

template <typename Text>
bool meaningless(std::string_view lower, const Text& lower_chars, const Text& stem) {
    // The prefix and UUID tests look for ASCII only and can work on bytes; hash_name needs code
    // points, so that a letter of several bytes counts once.
    return camera_name(lower) || uuid_name(lower) || hash_name(lower_chars) || numbers_only(stem);
}

}  // namespace

std::int64_t civil_to_unix(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year is taken to begin in March, as in civil_from_days. For 1 January 1970: yp 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0. The month must be 1 to
    // 12, since nothing here checks it.
    const std::int64_t yp = m <= 2 ? y - 1 : y;
    const std::int64_t era = floor_div(yp, 400);
    const std::int64_t yoe = yp - era * 400;
    const std::int64_t mp = m <= 2 ? m + 9 : m - 3;
    const std::int64_t doy = floor_div(153 * mp + 2, 5) + d - 1;
    const std::int64_t doe = yoe * 365 + floor_div(yoe, 4) - floor_div(yoe, 100) + doy;
    return (era * 146097 + doe - 719468) * kDay;
}

std::string date_time_text(std::int64_t t) {
    const std::int64_t days = floor_div(t, kDay);
    const Civil c = civil_from_days(days);
    // Day 0 was a Thursday, index 4 in kWeekdays. The floored remainder keeps earlier days in 0 to
    // 6: day -1 gives 3, Wednesday.
    const std::int64_t weekday = floor_mod(days + 4, 7);
    const std::int64_t secs = floor_mod(t, kDay);
    const std::int64_t hour = secs / 3600;
    const std::int64_t minute = (secs % 3600) / 60;
    // Hour 0 is shown as 12 (am), 12 stays 12 (pm) and 13 becomes 1.
    const std::int64_t hour12 = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    std::string out;
    out.reserve(40);
    out += kWeekdays[static_cast<std::size_t>(weekday)];
    out += ' ';
    out += format_int(c.day);
    out += ' ';
    out += kMonths[static_cast<std::size_t>(c.month - 1)];
    out += ' ';
    out += format_int(c.year);
    out += ", ";
    out += format_int(hour12);
    out += ':';
    if (minute < 10) out += '0';
    out += format_int(minute);
    out += hour < 12 ? "am" : "pm";
    return out;
}

std::string month_group(std::int64_t t) {
    const Civil c = civil_from_days(floor_div(t, kDay));
    std::string out = kMonths[static_cast<std::size_t>(c.month - 1)];
    out += ' ';
    out += format_int(c.year);
    return out;
}

std::string underscores_to_spaces(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Byte by byte works for UTF-8 too, because no byte of a longer character equals an ASCII
        // one.
        if (c == '_' || c == '-') c = ' ';
    }
    return out;
}

namespace {

// The word title of a text's code points into `joined` (a string of
// bytes for an ASCII text, of code points otherwise): "_" and "-" are spaces,
// runs of white space one space, none at either end.
template <typename Text, typename Out>
void join_into(const Text& chars, Out& joined) {
    joined.reserve(chars.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = code_at(chars, i);
        if (c == U'_' || c == U'-') c = U' ';
        if (is_whitespace(c)) {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing ones vanish: "__a--b_" becomes "a b".
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        joined += static_cast<typename Out::value_type>(c);
    }
}

// More than 42 characters are cut to 39, white space at the cut removed.
template <typename Out>
bool cut_long(Out& joined) {
    if (joined.size() <= 42) return false;
    // Counts elements of the string, so a byte string must be ASCII or the cut could split a
    // character. With the ellipsis the caller adds, 43 characters become at most 40.
    joined.resize(39);
    while (!joined.empty() && is_whitespace(code_at(joined, joined.size() - 1))) joined.pop_back();
    return true;
}

template <typename Text>
TitleParts title_parts(const Text& stem, std::string_view lower, const Text& lower_chars, std::string_view stem_text,
                       std::int64_t modified) {
    std::int64_t taken = modified;
    // The compact form is tried first and wins when a name holds both; without either, the
    // last-write time stands.
    if (auto found = compact_date(stem)) {
        taken = *found;
    } else if (auto dashed = dashed_date(stem)) {
        taken = *dashed;
    }

    TitleParts parts;
    parts.taken = taken;
    if (meaningless(lower, lower_chars, stem)) {
        if (taken > 0) {
            // The mark goes in front of the date: "Screenshot_20230105-101530" becomes "Screenshot
            // · Thursday 5 January 2023, 10:15am".
            for (std::string_view prefix : kScreenshotPrefixes) {
                if (starts_with(lower, prefix)) {
                    parts.title = kScreenshotTitle;
                    break;
                }
            }
            parts.title += date_time_text(taken);
            parts.group = month_group(taken);
        } else {
            // With no moment after 1970 began, even a meaningless name is better than a made-up
            // date, so its words are used.
            parts.title = join_words(stem_text);
            parts.group = "Undated";
        }
    } else {
        parts.title = join_words(stem_text);
        parts.group = taken >= 1 ? month_group(taken) : "Undated";
    }
    return parts;
}

}  // namespace

std::string join_words(std::string_view text) {
    if (is_ascii(text)) {
        std::string joined;
        join_into(text, joined);
        if (cut_long(joined)) joined += kEllipsis;
        return joined;
    }
    // Decoded so that the limit counts characters, not bytes. The ellipsis is UTF-8 bytes and can
    // be added only after encoding.
    const std::u32string chars = decode_utf8(text);
    std::u32string joined;
    join_into(chars, joined);
    const bool cut = cut_long(joined);
    std::string out = encode_utf8(joined);
    if (cut) out += kEllipsis;
    return out;
}

TitleParts friendly_title(std::string_view name, std::int64_t modified) {
    // Only the last dot ends the stem: "a.b.jpg" gives "a.b", and a name without a dot is used
    // whole.
    const std::size_t dot = name.rfind('.');
    const std::string_view stem_text = dot == std::string_view::npos ? name : name.substr(0, dot);
    if (is_ascii(stem_text)) {
        // Nearly every name: read in place, lowered on the stack when short.
        char small[64];
        std::string large;
        char* lowered = small;
        if (stem_text.size() > sizeof small) {
            large.resize(stem_text.size());
            lowered = large.data();
        }
        for (std::size_t i = 0; i < stem_text.size(); ++i) {
            const char c = stem_text[i];
            lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // A view of small or large, whichever was filled; both live until title_parts has returned
        // its own strings.
        const std::string_view lower(lowered, stem_text.size());
        return title_parts(stem_text, lower, lower, stem_text, modified);
    }
    const std::u32string stem = decode_utf8(stem_text);
    const std::string lower = unicode_lower(stem_text);
    // Decoded from the lowered text on its own, because lowering can change the length and
    // positions in stem need not match.
    const std::u32string lower_chars = decode_utf8(lower);
    return title_parts(std::u32string_view(stem), std::string_view(lower), std::u32string_view(lower_chars), stem_text,
                       modified);
}

}  // namespace sv
