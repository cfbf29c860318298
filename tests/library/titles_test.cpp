/*
 * Checks how file names and modification times become titles, month groups and taken times, along
 * with the date and text helpers beneath them. The table's times are written as UTC text and
 * converted by the C library, so the code under test does not supply its own expected values. One
 * table drives friendly_title from name to result; the later tests take the clock text, the
 * calendar arithmetic and the word joining separately, mostly at their limits. The tests share
 * only constant data and can run in any order.
 */
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "library/titles.h"
#include "util/utf8.h"

namespace sv {
namespace {

// Unix seconds of a UTC "YYYY-MM-DD hh:mm:ss" text, through the C library
// (an implementation independent of ours); "0" stays 0.
std::int64_t utc(const std::string& text) {
    if (text == "0") return 0;
    // strptime fills in only the fields its format names, so the others must start at zero.
    std::tm tm{};
    // EXPECT rather than ASSERT, because ASSERT_* returns without a value and does not compile in
    // a function that returns one. After a failed parse a number is therefore still returned, and
    // the message shows the bad text.
    EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone and shift the
    // expected values.
    return static_cast<std::int64_t>(timegm(&tm));
}

// One row: name and modified go in, the other three are expected back. Both times are text for
// utc(), where "0" means that no time is known.
struct TitleCase {
    const char* name;
    const char* modified;
    const char* title;
    const char* group;
    const char* taken;
};

// A date in the name beats the modified time, and a time of day counts only if it is valid: 256000
// and 126000 both fall back to midnight. Years outside the accepted range are passed over, so
// IMG_21010101_20230105 takes its second date. Descriptive names keep their words as title while
// group and taken still come from the date: "Birthday 20230231" rolls 31 February over to 3 March.
// With neither a date nor a modified time, the group is "Undated" and taken is 0.
const TitleCase kWorkedExamples[] = {
    {"IMG_20230105_101500.jpg", "0", "Thursday 5 January 2023, 10:15am", "January 2023", "2023-01-05 10:15:00"},
    {"PXL_20230105_101500123.jpg", "0", "Thursday 5 January 2023, 10:15am", "January 2023", "2023-01-05 10:15:00"},
    {"IMG-20230105-WA0001.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"IMG_20230105_1015.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"IMG_20230105_256000.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"Screenshot_20230105-221530.png", "0", "Screenshot \xC2\xB7 Thursday 5 January 2023, 10:15pm", "January 2023",
     "2023-01-05 22:15:30"},
    {"Screenshot 2023-01-05 at 10.15.00.png", "0", "Screenshot \xC2\xB7 Thursday 5 January 2023, 12:00am",
     "January 2023", "2023-01-05 00:00:00"},
    {"scr_0001.png", "2023-11-14 22:13:20", "Screenshot \xC2\xB7 Tuesday 14 November 2023, 10:13pm", "November 2023",
     "2023-11-14 22:13:20"},
    {"IMG_20230701_120000.jpg", "0", "Saturday 1 July 2023, 12:00pm", "July 2023", "2023-07-01 12:00:00"},
    {"DSC01234.JPG", "0", "DSC01234", "Undated", "0"},
    {"DSC01234.JPG", "2023-01-05 10:35:00", "Thursday 5 January 2023, 10:35am", "January 2023", "2023-01-05 10:35:00"},
    {"IMG_19891231.jpg", "2023-11-14 22:13:20", "Tuesday 14 November 2023, 10:13pm", "November 2023",
     "2023-11-14 22:13:20"},
    {"IMG_21010101_20230105.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"Birthday 20230231.jpg", "0", "Birthday 20230231", "March 2023", "2023-03-03 00:00:00"},
    {"summer_holiday-beach.jpg", "2023-01-05 10:35:00", "summer holiday beach", "January 2023", "2023-01-05 10:35:00"},
    {"summer_holiday-beach.jpg", "0", "summer holiday beach", "Undated", "0"},
    {"Screenshot (12).png", "2023-11-14 22:13:20", "Screenshot (12)", "November 2023", "2023-11-14 22:13:20"},
    {"Burst_Cover.jpg", "0", "Burst Cover", "Undated", "0"},
    {"video.mp4", "2023-11-14 22:13:20", "video", "November 2023", "2023-11-14 22:13:20"},
    {"my.holiday.photo.jpg", "2023-11-14 22:13:20", "my.holiday.photo", "November 2023", "2023-11-14 22:13:20"},
    {"20230105101500.jpg", "2023-11-14 22:13:20", "Tuesday 14 November 2023, 10:13pm", "November 2023",
     "2023-11-14 22:13:20"},
    {"12023-01-051.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"a1b2c3d4e5f60718.jpg", "2023-11-14 22:13:20", "Tuesday 14 November 2023, 10:13pm", "November 2023",
     "2023-11-14 22:13:20"},
    {"3f2504e0-4f89-11d3-9a0c-0305e82c3301.jpg", "0", "3f2504e0 4f89 11d3 9a0c 0305e82c3301", "Undated", "0"},
    {"A very long name for a family video taken at the lake house.mp4", "2023-11-14 22:13:20",
     "A very long name for a family video tak\xE2\x80\xA6", "November 2023", "2023-11-14 22:13:20"},
    {"---.jpg", "0", "", "Undated", "0"},
    // Further cases around the rules.
    {"img.jpg", "0", "img", "Undated", "0"},                        // a prefix alone is no camera name
    {"IMG_.jpg", "0", "IMG", "Undated", "0"},                       // separators only after the prefix
    {"VID_ 12.mp4", "0", "VID 12", "Undated", "0"},                 // camera name without a date
    {"2023-+1-05 party.jpg", "0", "2023 +1 05 party", "January 2023", "2023-01-05 00:00:00"},  // "+" allowed
    {"20230105.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"IMG_20230105_235959.jpg", "0", "Thursday 5 January 2023, 11:59pm", "January 2023", "2023-01-05 23:59:59"},
    {"IMG_20230105_126000.jpg", "0", "Thursday 5 January 2023, 12:00am", "January 2023", "2023-01-05 00:00:00"},
    {"noextension", "0", "noextension", "Undated", "0"},
    {".jpg", "0", "", "Undated", "0"},
};

TEST(FriendlyTitle, WorkedExamples) {
    for (const TitleCase& c : kWorkedExamples) {
        const TitleParts parts = friendly_title(c.name, utc(c.modified));
        EXPECT_EQ(parts.title, c.title) << c.name;
        EXPECT_EQ(parts.group, c.group) << c.name;
        EXPECT_EQ(parts.taken, utc(c.taken)) << c.name;
    }
}

TEST(FriendlyTitle, ClockAndWeekdays) {
    // A Thursday at midnight; the offsets below are seconds from here, so three days on must wrap
    // the week to Sunday.
    const std::int64_t day = utc("2023-01-05 00:00:00");
    struct {
        std::int64_t offset;
        const char* text;
    } cases[] = {
        {0, "Thursday 5 January 2023, 12:00am"},       {59 * 60, "Thursday 5 January 2023, 12:59am"},
        {3600 + 5 * 60, "Thursday 5 January 2023, 1:05am"}, {12 * 3600, "Thursday 5 January 2023, 12:00pm"},
        {13 * 3600, "Thursday 5 January 2023, 1:00pm"},  {86400 * 3, "Sunday 8 January 2023, 12:00am"},
    };
    for (const auto& c : cases) EXPECT_EQ(date_time_text(day + c.offset), c.text) << c.offset;
    // Here 0 is a real moment, the epoch, whereas friendly_title treats a modified time of 0 as
    // unknown.
    EXPECT_EQ(date_time_text(0), "Thursday 1 January 1970, 12:00am");
    // The ends of the clock's range: no step may overflow on the way.
    EXPECT_EQ(date_time_text(INT64_MAX), "Sunday 4 December 292277026596, 3:30pm");
    // This moment is 8:29:52, so seconds are dropped, not rounded, before 1970 too.
    EXPECT_EQ(date_time_text(INT64_MIN), "Sunday 27 January -292277022657, 8:29am");
    // The last second of a leap day must still fall in February.
    EXPECT_EQ(month_group(utc("2024-02-29 23:59:59")), "February 2024");
}

TEST(CivilToUnix, MatchesTheCLibraryAndCountsOn) {
    EXPECT_EQ(civil_to_unix(1970, 1, 1), 0);
    EXPECT_EQ(civil_to_unix(2023, 1, 5), 19362LL * 86400);
    // Days past the end of a month count on into the next: February 2023 has 28 days, so the 31st
    // is 3 March.
    EXPECT_EQ(civil_to_unix(2023, 2, 31), civil_to_unix(2023, 3, 3));
    // Floor division: days before 1970 and before year 0 stay exact.
    EXPECT_EQ(civil_to_unix(1969, 12, 31), -86400);
    // 1 March directly follows the leap-day decision, and 1900 is a century year without a 29
    // February.
    EXPECT_EQ(civil_to_unix(1900, 3, 1), utc("1900-03-01 00:00:00"));
    // March to March spans the February of the later year, here that of year 0, hence 366 days.
    EXPECT_EQ(civil_to_unix(0, 3, 1) - civil_to_unix(-1, 3, 1), 366LL * 86400);  // year 0 is a leap year
    EXPECT_EQ(civil_to_unix(-1, 3, 1) - civil_to_unix(-2, 3, 1), 365LL * 86400);
    // 2000 is a leap year and 2100 is not; times in 2100 also exceed 32-bit signed seconds.
    for (int year : {1990, 2000, 2024, 2100}) {
        for (int month = 1; month <= 12; ++month) {
            const std::string text = std::to_string(year) + "-" + (month < 10 ? "0" : "") + std::to_string(month) +
                                     "-15 00:00:00";
            EXPECT_EQ(civil_to_unix(year, month, 15), utc(text)) << text;
        }
    }
}

TEST(JoinWords, SpacingAndCutting) {
    EXPECT_EQ(underscores_to_spaces("a_b-c d"), "a b c d");
    // Runs of separators shrink to one space and the ends are trimmed. The literal is split before
    // "d" because a hex escape would otherwise swallow it as another digit.
    EXPECT_EQ(join_words("  a__b --\t c\xE2\x80\x83" "d "), "a b c d");  // em space is white space
    // 42 characters is the longest text left whole; anything longer is cut to 39 plus the
    // ellipsis.
    const std::string exactly42(42, 'x');
    EXPECT_EQ(join_words(exactly42), exactly42);
    // Cut after 39 characters; white space at the cut is removed before "…".
    EXPECT_EQ(join_words(std::string(38, 'x') + " yyyyyy"), std::string(38, 'x') + "\xE2\x80\xA6");
    // The same rules for plain ASCII texts and for others.
    const std::pair<std::string, std::string> cases[] = {
        {"a\tb\nc\vd\fe\rf", "a b c d e f"},                // every ASCII white space
        {"a\x1C" "b\x1F" "c", "a\x1C" "b\x1F" "c"},          // separators that are no white space
        {std::string(38, 'x') + "_-yyyy", std::string(38, 'x') + "\xE2\x80\xA6"},
        {"\xC3\xA9\tb\x1C" "c", "\xC3\xA9 b\x1C" "c"},
        {"\xC3\xA9" + std::string(37, 'x') + "_-yyyy", "\xC3\xA9" + std::string(37, 'x') + "\xE2\x80\xA6"},
        {"__", ""},
    };
    // Length is judged after joining: 38 x's and "_-yyyy" become 43 characters, one over the
    // limit. The cut at 39 then ends on the space, which is dropped before the ellipsis.
    for (const auto& [text, title] : cases) EXPECT_EQ(join_words(text), title) << text;
}

TEST(JoinWords, CutCountsCharactersNotBytes) {
    std::string accented;
    for (int i = 0; i < 50; ++i) accented += "\xC3\xA9";  // é, two bytes each
    const std::string title = join_words(accented);
    EXPECT_TRUE(is_valid_utf8(title));
    // 39 kept characters plus the ellipsis; counting bytes instead would cut the 100-byte text far
    // earlier, in the middle of a character.
    EXPECT_EQ(decode_utf8(title).size(), 40u);
    std::string expected;
    for (int i = 0; i < 39; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(title, expected + "\xE2\x80\xA6");
    // 42 two-byte characters (84 bytes) are not cut.
    std::string fits;
    for (int i = 0; i < 42; ++i) fits += "\xC3\xA9";
    EXPECT_EQ(join_words(fits), fits);
}

TEST(FriendlyTitle, InvalidUtf8AndCaseRules) {
    // Invalid bytes become U+FFFD and the title stays valid text.
    const TitleParts parts = friendly_title("bad\xFFname.jpg", 0);
    EXPECT_EQ(parts.title, "bad\xEF\xBF\xBDname");
    // The camera test uses the full lower-case mapping of the stem.
    EXPECT_EQ(friendly_title("\xC4\xB0MG_1.jpg", 0).title, "\xC4\xB0MG 1");  // İ lower-cases to i + dot
    // 1700000000 is 2023-11-14 22:13:20 UTC. The camera name holds no date, so the title comes
    // from the modified time.
    EXPECT_EQ(friendly_title("PXL_0001.jpg", 1700000000).title, "Tuesday 14 November 2023, 10:13pm");
}

}  // namespace
}  // namespace sv
