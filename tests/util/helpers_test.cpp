#include <gtest/gtest.h>

#include <clocale>

#include "util/json_text.h"
#include "util/number_format.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace sv {
namespace {

TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                 // cut short at the end
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                     // truncated three-byte form: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // emoji stays
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));  // a real U+FFFD is valid
}

TEST(Unicode, LowerCaseUsesFullMappingAndFinalSigma) {
    EXPECT_EQ(unicode_lower("ABC"), "abc");
    EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    // ΟΔΟΣ: the last sigma becomes final sigma ς, the others σ.
    EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
    EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");  // ΣΑ: not final
    // İ lower-cases to i followed by a combining dot (full mapping, two code points).
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(unicode_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, WhiteSpaceLettersAndTrim) {
    EXPECT_TRUE(is_unicode_whitespace(U'\u3000'));
    EXPECT_TRUE(is_unicode_whitespace(U'\u00A0'));
    EXPECT_FALSE(is_unicode_whitespace(U'\u200B'));  // zero width space is not white space
    EXPECT_TRUE(is_unicode_alphanumeric(U'\u00E9'));
    EXPECT_TRUE(is_unicode_alphanumeric(U'\u0663'));  // Arabic-Indic three
    EXPECT_TRUE(is_unicode_alphanumeric(U'\u2167'));  // Roman numeral eight (Nl)
    EXPECT_FALSE(is_unicode_alphanumeric(U'_'));
    EXPECT_EQ(unicode_trim("\u3000 trip\u00A0\n"), "trip");
    EXPECT_EQ(unicode_trim(" \t "), "");
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
    // A locale with a decimal comma must not change our output.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(format_fixed(1.25, 1), "1.2");  // ties go to even
    EXPECT_EQ(format_fixed(2.5, 0), "2");
    EXPECT_EQ(format_int(-9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(format_uint(18446744073709551615ULL), "18446744073709551615");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonText, SortsKeysByBytesAndNeverThrowsOnBadUtf8) {
    Json object = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}};
    EXPECT_EQ(json_text(object), "{\"B\":3,\"a\":2,\"b\":1,\"\xC3\xA9\":4}");
    EXPECT_EQ(json_quote("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
    EXPECT_EQ(json_quote("line\n\"q\"\x01"), "\"line\\n\\\"q\\\"\\u0001\"");
}

TEST(JsonText, ParsingStopsAtTheDepthAndNodeLimits) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        JsonLimits limits;
        bool parsed;
    };
    const Case cases[] = {
        {nested(64), {}, true},
        {nested(65), {}, false},
        {"{\"a\":" + nested(63) + "}", {}, true},
        {"{\"a\":" + nested(64) + "}", {}, false},
        // What an attacker sends: megabytes of "[" that never close.
        {std::string(16 << 20, '['), {}, false},
        // Keys count as values: {"a":1,"b":[2]} holds six.
        {R"({"a":1,"b":[2]})", {64, 6}, true},
        {R"({"a":1,"b":[2]})", {64, 5}, false},
        {"[1,2,", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const Json value = parse_json_within(c.text, c.limits);
        EXPECT_EQ(!value.is_null(), c.parsed);
    }
    EXPECT_EQ(parse_json_within(R"({"a":[1,{"b":"c"}]})"), Json::parse(R"({"a":[1,{"b":"c"}]})"));
}

}  // namespace
}  // namespace sv

#include "util/guarded.h"

namespace sv {
namespace {

TEST(GuardedDeathTest, WriterThatFailsEndsTheProgram) {
    Guarded<int> value(1);
    EXPECT_DEATH(value.write([](int&) -> int { throw std::runtime_error("half-written"); }),
                 "failed while changing shared state \\(half-written\\)");
    EXPECT_EQ(value.read([](const int& v) { return v; }), 1);
}

}  // namespace
}  // namespace sv
