/*
 * Checks the paged home screen that home_rows builds, along with the utc_date conversion. Items
 * are grouped in order of first appearance, and offset and limit page over those groups; the first
 * page of the whole library may also start with special rows, "onthisday" and then "recent", which
 * extraRows counts separately. The final argument is the current time in seconds, so the
 * date-dependent rows can be tested with fixed clocks.
 */
#include "library/home_rows.h"

#include <gtest/gtest.h>

#include <limits>

#include "library/utc_date.h"
#include "library/view_index_fixture.h"

namespace sv {
namespace {

using test::ids_of;
using test::photo;
using test::state_with;

// Used as offset and limit to check that paging arithmetic cannot wrap around.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// 2028-02-29 12:00 UTC, a leap day.
constexpr std::int64_t kLeapDayNoon = 1835438400;

// Lists the row keys in reply order, so one comparison covers which rows exist and how they are
// arranged.
std::vector<std::string> row_keys(const Json& reply) {
    std::vector<std::string> keys;
    for (const Json& row : reply.at("rows")) keys.push_back(row.at("key").get<std::string>());
    return keys;
}

TEST(UtcDate, ConvertsAcrossLeapDaysAndBefore1970) {
    struct Case {
        std::int64_t seconds;
        UtcDate date;
    };
    // The -60 case needs division that rounds down: truncating -60 / 86400 gives day 0, 1 January
    // 1970, instead of the day before. 2000 and 1600 are leap years because 400 divides them,
    // while 2100 is not, so its 1 March directly follows 28 February.
    const Case cases[] = {
        {0, {1970, 1, 1}},
        {-60, {1969, 12, 31}},
        {951782400, {2000, 2, 29}},
        {1835438400, {2028, 2, 29}},
        {1689377400, {2023, 7, 14}},  // 23:30 UTC stays on the 14th
        {4107542400, {2100, 3, 1}},   // 2100 is not a leap year
        {-11670998400, {1600, 2, 29}},
    };
    for (const Case& c : cases) EXPECT_EQ(utc_date(c.seconds), c.date) << c.seconds;
    // The extremes of the type must neither crash nor wrap into a plausible date.
    EXPECT_GT(utc_date(std::numeric_limits<std::int64_t>::max()).year, 1000000000);
    // 64-bit seconds reach about 292 billion years either way, so only the sign and a rough size
    // of the year are checked.
    EXPECT_LT(utc_date(std::numeric_limits<std::int64_t>::min()).year, -1000000000);
}

TEST(HomeRows, SingleGroupHasNoRecentRow) {
    const LibraryState state = state_with({photo("a"), photo("b"), photo("c")});
    // This is the first page of the whole library, yet "recent" is missing, because that row needs
    // more than one group. The limit of 12 exceeds the one group there is, so "more" is false.
    const Json reply = home_rows(state, 0, 12, 2, std::nullopt, false, 0);
    EXPECT_EQ(test::keys_of(reply),
              (std::vector<std::string>{"extraRows", "fileCount", "more", "offset", "rows", "totalRows"}));
    EXPECT_EQ(row_keys(reply), (std::vector<std::string>{"July 2024"}));
    const Json& row = reply.at("rows").at(0);
    EXPECT_EQ(row.at("title"), "July 2024");
    EXPECT_EQ(row.at("count"), 3);  // the whole group, though only perRow items are shown
    EXPECT_EQ(ids_of(row.at("items")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reply.at("extraRows"), 0);
    EXPECT_EQ(reply.at("totalRows"), 1);
    EXPECT_EQ(reply.at("more"), false);
    EXPECT_EQ(reply.at("fileCount"), 3);
}

TEST(HomeRows, GroupsPageInFirstAppearanceOrder) {
    const LibraryState state = state_with({photo("a", "July 2024"), photo("b", "June 2024"), photo("c", "July 2024"),
                                           photo("d", "May 2024"), photo("e", "Undated")});
    struct Case {
        std::uint64_t offset, limit;
        bool album;
        std::vector<std::string> rows;
        bool more;
    };
    // The groups are July (a, c), June (b), May (d) and Undated (e). The limit counts groups only:
    // offset 0 with limit 2 returns three rows, one of them "recent". "more" is true while offset
    // + limit stays below 4, so {1, 2} ends at 3 and has more, while {2, 2} ends at 4 and has not.
    // Added in 64 bits, 1 + kMax would wrap to 0 and (kMax - 1) + 3 to 1.
    const Case cases[] = {
        {0, 2, false, {"recent", "July 2024", "June 2024"}, true},
        {0, 4, false, {"recent", "July 2024", "June 2024", "May 2024", "Undated"}, false},
        {0, 2, true, {"July 2024", "June 2024"}, true},  // an album page has no special rows
        {1, 2, false, {"June 2024", "May 2024"}, true},
        {2, 2, false, {"May 2024", "Undated"}, false},
        {4, 1, false, {}, false},
        // Huge values must not wrap: offset + limit overflows 64 bits here.
        {1, kMax, false, {"June 2024", "May 2024", "Undated"}, false},
        {kMax, 12, false, {}, false},
        {kMax - 1, 3, false, {}, false},
    };
    for (const Case& c : cases) {
        const Json reply = home_rows(state, c.offset, c.limit, 3, std::nullopt, c.album, 0);
        EXPECT_EQ(row_keys(reply), c.rows) << c.offset << "/" << c.limit;
        EXPECT_EQ(reply.at("more"), c.more) << c.offset << "/" << c.limit;
        EXPECT_EQ(reply.at("offset"), c.offset);
        EXPECT_EQ(reply.at("totalRows"), 4);
        EXPECT_EQ(reply.at("fileCount"), 5);
        // Subtracting extraRows from the number of rows gives the groups on the page, which is
        // what offset counts.
        EXPECT_EQ(reply.at("extraRows"), c.rows.size() > 0 && c.rows[0] == "recent" ? 1 : 0);
    }
    const Json first = home_rows(state, 0, 1, 3, std::nullopt, false, 0);
    const Json& recent = first.at("rows").at(0);
    EXPECT_EQ(recent.at("title"), "Recently Added");
    EXPECT_EQ(recent.at("count"), 3);
    EXPECT_EQ(ids_of(recent.at("items")), (std::vector<std::string>{"a", "b", "c"}));
    // An item may appear twice on the page: a and c are in the recent row and again in their
    // month.
    EXPECT_EQ(ids_of(first.at("rows").at(1).at("items")), (std::vector<std::string>{"a", "c"}));

    // "Recently Added" holds min(perRow, fileCount) items and says so.
    const Json wide = home_rows(state, 0, 1, 60, std::nullopt, false, 0);
    EXPECT_EQ(wide.at("rows").at(0).at("count"), 5);
}

TEST(HomeRows, FilterNarrowsAndKeepsIndexOrder) {
    const LibraryState state = state_with({photo("a", "July 2024"), photo("b", "June 2024"), photo("c", "June 2024")});
    // Groups are formed after filtering: July disappears, the one group left brings no "recent"
    // row, and "gone" does not add to fileCount.
    const Json reply = home_rows(state, 0, 12, 24, IdSet{"c", "b", "gone"}, false, 0);
    EXPECT_EQ(row_keys(reply), (std::vector<std::string>{"June 2024"}));
    EXPECT_EQ(ids_of(reply.at("rows").at(0).at("items")), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(reply.at("fileCount"), 2);
    EXPECT_EQ(reply.at("totalRows"), 1);
}

TEST(HomeRows, OnThisDayOnALeapDay) {
    const std::vector<MediaItem> items = {
        photo("same-year", "February 2028", 1835395200),  // today itself never counts
        photo("eve", "February 2027", 1803808800),        // 2027-02-28
        photo("after", "March 2027", 1803859200),         // 2027-03-01
        photo("leap24", "February 2024", 1709193600),     // 2024-02-29 08:00
        photo("leap20", "February 2020", 1583020740),     // 2020-02-29 23:59
        photo("leap16", "February 2016", 1456704000),     // 2016-02-29 00:00
        photo("undated", "Undated", 0),
    };
    const LibraryState state = state_with(items);

    // Only the exact month and day in an earlier year match, so 28 February and 1 March do not
    // stand in for the leap day. The three leap items remain, newest first.
    const Json leap = home_rows(state, 0, 1, 24, std::nullopt, false, kLeapDayNoon);
    ASSERT_EQ(row_keys(leap).at(0), "onthisday");
    const Json& row = leap.at("rows").at(0);
    EXPECT_EQ(row.at("title"), "On This Day, Years Ago");
    EXPECT_EQ(ids_of(row.at("items")), (std::vector<std::string>{"leap24", "leap20", "leap16"}));
    EXPECT_EQ(row.at("count"), 3);
    EXPECT_EQ(leap.at("extraRows"), 2);  // "onthisday" and "recent"

    // perRow caps the row; the newest matches come first.
    const Json capped = home_rows(state, 0, 1, 2, std::nullopt, false, kLeapDayNoon);
    EXPECT_EQ(ids_of(capped.at("rows").at(0).at("items")), (std::vector<std::string>{"leap24", "leap20"}));

    // On 2029-02-28 and 2029-03-01 no leap-day item counts, and the single
    // match of each day (a 2027 item) is not enough for a row.
    for (const std::int64_t today : {std::int64_t{1866960000}, std::int64_t{1867017600}}) {
        const Json reply = home_rows(state, 0, 1, 24, std::nullopt, false, today);
        EXPECT_EQ(reply.at("rows").at(0).at("key"), "recent") << today;
        EXPECT_EQ(reply.at("extraRows"), 1);
    }

    // Special rows appear only on the first page of the whole library.
    EXPECT_EQ(home_rows(state, 1, 1, 24, std::nullopt, false, kLeapDayNoon).at("extraRows"), 0);
    EXPECT_EQ(home_rows(state, 0, 1, 24, std::nullopt, true, kLeapDayNoon).at("extraRows"), 0);
    // A clock before 1970 counts as 1970-01-01.
    EXPECT_EQ(home_rows(state, 0, 1, 24, std::nullopt, false, -5).at("extraRows"), 1);
}

TEST(HomeRows, OnThisDayUsesUtcDatesAndSkipsUndated) {
    // 2023-07-14 23:30 and 2022-07-14 00:10 UTC; "today" 2024-07-14 01:00 UTC.
    const LibraryState state = state_with({photo("late", "July 2023", 1689377400), photo("early", "July 2022", 1657757400),
                                           photo("zero", "Undated", 0)});
    const Json reply = home_rows(state, 0, 12, 24, std::nullopt, false, 1720918800);
    ASSERT_EQ(row_keys(reply).at(0), "onthisday");
    EXPECT_EQ(ids_of(reply.at("rows").at(0).at("items")), (std::vector<std::string>{"late", "early"}));

    // On 1971-01-01 undated items (taken 0, read as 1970-01-01) must not count.
    const LibraryState undated = state_with({photo("u1", "Undated", 0), photo("u2", "Undated", 0),
                                             photo("old", "January 1969", -31536000)});
    const Json epoch = home_rows(undated, 0, 12, 24, std::nullopt, false, 31536000);
    EXPECT_EQ(row_keys(epoch), (std::vector<std::string>{"recent", "Undated", "January 1969"}));
}

}  // namespace
}  // namespace sv
