/*
 * Checks the JSON replies built from the media index: single items, pages of a group or of the
 * whole list, year and group summaries, and ranked search. A test puts items into a state in a
 * chosen index order, calls one view function and compares the reply with literal values. That
 * order matters, because the views keep it within groups, pages and equal search ranks. Views that
 * take an optional id set are also called with a filter, where an empty set matches nothing and
 * std::nullopt means no filter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "library/media_item_json.h"
#include "library/paging.h"
#include "library/view_index_fixture.h"
#include "library/views.h"

namespace sv {
namespace {

using test::ids_of;
using test::keys_of;
using test::photo;
using test::state_with;
using test::video;

// Adding even 1 to this wraps to 0, which makes it the probe for offset and limit sums that
// overflow.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The values are picked for their edges: a size beyond 32 bits, a negative time and a negative
// rotation must come out unchanged. The size label stays "2.0 KB" next to 5000000000 bytes, since
// it is copied from the item and not worked out from the size.
TEST(MediaItemJson, WritesTheNineteenMembersSorted) {
    MediaItem item = video("v1", "March 2024", -42);
    item.rotation = -90;
    item.size = 5000000000;
    item.prepared = true;
    item.state = Readiness::unverified;
    const Json json = media_item_json(item);
    EXPECT_EQ(json_text(json),
              R"({"displayUrl":"","ext":".mp4","folder":"misc","group":"March 2024","id":"v1","mime":"video/mp4",)"
              R"("name":"v1.mp4","path":"misc/v1.mp4","prepared":true,"rootFolder":"D:\\Media","rotation":-90,)"
              R"("size":5000000000,"sizeLabel":"2.0 KB","state":"unverified","taken":-42,"thumbUrl":"/thumbnails/v1",)"
              R"("title":"Title v1","type":"video","url":"/media/v1"})");
    item.state = Readiness::ready;
    EXPECT_EQ(media_item_json(item).at("state"), "ready");
    item.state = Readiness::preparing;
    EXPECT_EQ(media_item_json(item).at("state"), "preparing");
}

// The start is the offset capped at n, the size is the limit capped at what is left, and "more"
// tells whether items follow the page. With n 10, offset 8 and limit 3 that gives start 8, size 2
// and no more. For offset kMax - 1 and limit 5 a plain sum would wrap to 3, look smaller than 10
// and report more items.
TEST(Paging, NeverWrapsForHugeValues) {
    struct Case {
        std::uint64_t n, offset, limit, begin, size;
        bool more;
    };
    const Case cases[] = {
        {10, 0, 3, 0, 3, true},   {10, 7, 3, 7, 3, false},       {10, 8, 3, 8, 2, false},
        {10, 10, 3, 10, 0, false}, {0, 0, 1, 0, 0, false},        {10, 1, kMax, 1, 9, false},
        {10, kMax, 2, 10, 0, false}, {10, kMax - 1, 5, 10, 0, false}, {kMax, kMax - 1, kMax, kMax - 1, 1, false},
    };
    for (const Case& c : cases) {
        const PageBounds page = page_bounds(c.n, c.offset, c.limit);
        EXPECT_EQ(page.begin, c.begin) << c.n << " " << c.offset << " " << c.limit;
        EXPECT_EQ(page.size, c.size) << c.n << " " << c.offset << " " << c.limit;
        EXPECT_EQ(page.more, c.more) << c.n << " " << c.offset << " " << c.limit;
    }
}

// June's "b" sits between the July items, so paging July has to skip over it. The group "Recent"
// differs only in case from "recent", the key that stands for the whole list.
LibraryState paging_state() {
    return state_with({photo("a", "July 2024"), photo("b", "June 2024"), photo("c", "July 2024"),
                       photo("d", "July 2024"), photo("e", "Recent")});
}

TEST(FilesPage, PagesOneGroupOrTheWholeList) {
    const LibraryState state = paging_state();
    // The count is the number of items that match the key and the filter before paging, not the
    // length of the page.
    struct Case {
        const char* key;
        std::uint64_t offset, limit;
        std::optional<IdSet> filter;
        std::vector<std::string> ids;
        std::uint64_t count;
        bool more;
    };
    // Keys are matched with their letter case, so "july 2024" finds nothing. The filter {"d", "b"}
    // still yields b before d, because the index sets the order and not the filter.
    const Case cases[] = {
        {"July 2024", 0, 2, std::nullopt, {"a", "c"}, 3, true},
        {"July 2024", 2, 2, std::nullopt, {"d"}, 3, false},
        {"July 2024", 3, 2, std::nullopt, {}, 3, false},
        {"july 2024", 0, 60, std::nullopt, {}, 0, false},
        {"recent", 0, 60, std::nullopt, {"a", "b", "c", "d", "e"}, 5, false},
        {"recent", 1, 2, std::nullopt, {"b", "c"}, 5, true},
        {"Recent", 0, 60, std::nullopt, {"e"}, 1, false},  // an ordinary group key
        {"recent", 0, 60, IdSet{"d", "b"}, {"b", "d"}, 2, false},
        {"July 2024", 0, 60, IdSet{}, {}, 0, false},
        // Huge values must not wrap into a wrong "more" or page.
        {"recent", 1, kMax, std::nullopt, {"b", "c", "d", "e"}, 5, false},
        {"recent", kMax, 60, std::nullopt, {}, 5, false},
        {"recent", kMax - 2, 5, std::nullopt, {}, 5, false},
    };
    for (const Case& c : cases) {
        const Json reply = files_page(state, c.key, c.offset, c.limit, c.filter);
        EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"count", "items", "key", "more", "offset"}));
        EXPECT_EQ(reply.at("key"), c.key);
        // The offset is returned as asked for, even when it lies far past the end; only the page
        // itself is capped.
        EXPECT_EQ(reply.at("offset"), c.offset);
        EXPECT_EQ(ids_of(reply.at("items")), c.ids) << c.key << " " << c.offset << " " << c.limit;
        EXPECT_EQ(reply.at("count"), c.count) << c.key << " " << c.offset;
        EXPECT_EQ(reply.at("more"), c.more) << c.key << " " << c.offset << " " << c.limit;
    }
}

TEST(ItemLookups, FirstItemWithTheIdUnfiltered) {
    // Shares the id "a" with the first item but has another group and name, so a lookup that went
    // on to the later item would be noticed.
    MediaItem twin = photo("a", "June 2020");
    twin.name = "second.jpg";
    const LibraryState state = state_with({photo("a", "July 2024"), twin, photo("b", "Undated")});
    EXPECT_EQ(group_of_item(state, "a"), "July 2024");
    EXPECT_EQ(name_of_item(state, "a"), "a.jpg");
    EXPECT_EQ(group_of_item(state, "b"), "Undated");
    EXPECT_EQ(group_of_item(state, "A"), std::nullopt);
    EXPECT_EQ(name_of_item(state, ""), std::nullopt);
}

TEST(YearSummary, YearsAndMonthsInFirstAppearanceOrder) {
    const LibraryState state = state_with({photo("a", "July 2024"), photo("b", "March 2024"), photo("c", "July 2024"),
                                           photo("d", "December 2023"), photo("e", "Week 12345"), photo("f", "Spring ２０２０"),
                                           photo("g", "Undated"), photo("h", "Undated")});
    // Only a group ending in a separate four-digit ASCII year is put under that year. "Week 12345"
    // has five digits and "Spring ２０２０" has full-width ones, so both stand as their own year, as
    // does "Undated".
    const Json expected = Json::parse(R"({"fileCount":8,"years":[
        {"count":3,"months":[{"count":2,"key":"July 2024"},{"count":1,"key":"March 2024"}],"year":"2024"},
        {"count":1,"months":[{"count":1,"key":"December 2023"}],"year":"2023"},
        {"count":1,"months":[{"count":1,"key":"Week 12345"}],"year":"Week 12345"},
        {"count":1,"months":[{"count":1,"key":"Spring ２０２０"}],"year":"Spring ２０２０"},
        {"count":2,"months":[{"count":2,"key":"Undated"}],"year":"Undated"}]})");
    EXPECT_EQ(year_summary(state, std::nullopt), expected);

    // The filter keeps one July 2024 item and one undated item; years left without items
    // disappear, and the counts cover only what remains.
    const Json narrowed = year_summary(state, IdSet{"c", "h"});
    EXPECT_EQ(narrowed.at("fileCount"), 2);
    EXPECT_EQ(narrowed.at("years").size(), 2u);
    EXPECT_EQ(narrowed.at("years").at(0).at("months").at(0).at("count"), 1);
}

TEST(GroupSummaries, CountsKindsAndNewestOverTheWholeIndex) {
    MediaItem odd = photo("odd", "March 2024", 200);
    odd.type = "Video";  // only the exact text "video" counts as a video
    // The times in "1969" are all negative, and the newest is -20. A maximum that started from 0
    // would wrongly give 0 there.
    const LibraryState state = state_with({video("v1", "March 2024", 100), odd, photo("p1", "March 2024", 300),
                                           photo("old", "1969", -50), video("old2", "1969", -20),
                                           photo("u", "Undated", 0)});
    const Json expected = Json::parse(R"([
        {"count":3,"key":"March 2024","newest":300,"photos":2,"videos":1},
        {"count":2,"key":"1969","newest":-20,"photos":1,"videos":1},
        {"count":1,"key":"Undated","newest":0,"photos":1,"videos":0}])");
    EXPECT_EQ(group_summaries(state), expected);
}

LibraryState search_state() {
    auto item = [](const char* id, const char* group, const char* title, const char* folder, const char* name) {
        MediaItem m = photo(id, group);
        m.title = title;
        m.folder = folder;
        m.name = name;
        return m;
    };
    // The first four items stand in the reverse order of their ranks, so returning plain index
    // order would fail. "t2" matches in title, folder and name but is listed once, under its best
    // rank, and follows "t1" as the later of two equals.
    return state_with({
        item("n1", "July 2024", "Sunset", "misc", "BEACH.jpg"),        // name only: rank 3
        item("f1", "July 2024", "Sunset", "Beaches", "x.jpg"),         // folder: rank 2
        item("t1", "June 2024", "Beach walk", "misc", "y.jpg"),        // title: rank 1
        item("g1", "Beach days 2023", "Dinner", "misc", "z.jpg"),      // group: rank 0
        item("none", "May 2023", "Dinner", "misc", "w.jpg"),
        item("t2", "May 2023", "A bEaCh party", "beach", "beach.jpg"),  // title first: rank 1
        item("u1", "May 2023", "Été à Paris", "misc", "e.jpg"),
        item("k1", "May 2023", "\xE2\x84\xAA" "ayak", "misc", "k.jpg"),  // KELVIN SIGN lower-cases to "k"
        item("i1", "May 2023", "Dinner", "misc", "ab\xC4\xB0"),  // "abİ": shorter than its lower case
    });
}

TEST(SearchItems, RanksGroupTitleFolderNameAndKeepsIndexOrderInTies) {
    const LibraryState state = search_state();
    // The spaces around the needle are trimmed for matching, while the reply repeats the query
    // exactly as it was given.
    const Json reply = search_items(state, " Beach ", 0, 60, std::nullopt);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"count", "items", "more", "offset", "query"}));
    EXPECT_EQ(reply.at("query"), " Beach ");
    EXPECT_EQ(ids_of(reply.at("items")), (std::vector<std::string>{"g1", "t1", "t2", "f1", "n1"}));
    EXPECT_EQ(reply.at("count"), 5);
    EXPECT_EQ(reply.at("more"), false);

    struct Case {
        std::uint64_t offset, limit;
        std::vector<std::string> ids;
        bool more;
    };
    const Case pages[] = {
        {0, 2, {"g1", "t1"}, true},
        {2, 2, {"t2", "f1"}, true},
        {4, 2, {"n1"}, false},
        {5, 2, {}, false},
        {1, kMax, {"t1", "t2", "f1", "n1"}, false},
        {kMax, 3, {}, false},
    };
    for (const Case& c : pages) {
        const Json page = search_items(state, "beach", c.offset, c.limit, std::nullopt);
        EXPECT_EQ(ids_of(page.at("items")), c.ids) << c.offset << "/" << c.limit;
        EXPECT_EQ(page.at("count"), 5);
        EXPECT_EQ(page.at("offset"), c.offset);
        EXPECT_EQ(page.at("more"), c.more) << c.offset << "/" << c.limit;
    }

    // "none" passes the filter but does not contain the needle, so the filter only narrows the
    // matches and never adds to them.
    const Json narrowed = search_items(state, "BEACH", 0, 60, IdSet{"n1", "t2", "none"});
    EXPECT_EQ(ids_of(narrowed.at("items")), (std::vector<std::string>{"t2", "n1"}));
    EXPECT_EQ(search_items(state, "beach", 0, 60, IdSet{}).at("count"), 0);
}

TEST(SearchItems, TrimsAndLowerCasesByUnicodeRules) {
    const LibraryState state = search_state();
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    };
    // Needle and fields are both lower-cased before they are compared. "İ" grows from two bytes to
    // three that way, so lengths taken from the original name would miss "ABİ" at its end. Spaces
    // inside the needle count, which is why "beachwalk" finds nothing.
    const Case cases[] = {
        {"\xE3\x80\x80" "ÉTÉ\xC2\xA0", {"u1"}},  // ideographic space and no-break space trimmed
        {"KAYAK", {"k1"}},
        {"ABİ", {"i1"}},
        {"b\xC4\xB0", {"i1"}},
        {"été à", {"u1"}},
        {"beach walk", {"t1"}},
        {"beachwalk", {}},
    };
    for (const Case& c : cases) {
        const Json reply = search_items(state, c.text, 0, 60, std::nullopt);
        EXPECT_EQ(ids_of(reply.at("items")), c.ids) << c.text;
        EXPECT_EQ(reply.at("query"), c.text);
    }
}

TEST(SearchItems, BlankSearchAnswersTheShortForm) {
    const LibraryState state = search_state();
    for (const char* text : {"", "   ", "\t\n", "\xE2\x80\x83"}) {
        // An offset of 3 is passed, yet the short form has no "offset" member. The last text is an
        // em space, which counts as blank too.
        const Json reply = search_items(state, text, 3, 60, std::nullopt);
        EXPECT_EQ(reply, Json::parse(R"({"count":0,"items":[],"more":false,"query":)" + json_quote(text) + "}"))
            << json_text(reply);
    }
}

// The whole index's names are searched many places at a time. On a few
// thousand names of many lengths, so that matches fall at every place of
// such a block and at the very end of the names, every needle finds what
// the item-by-item search finds, and none is found across two names.
TEST(SearchItems, TheWholeIndexFindsWhatTheItemByItemSearchFinds) {
    std::vector<MediaItem> items;
    IdSet every;
    for (int i = 0; i < 3000; ++i) {
        MediaItem m = photo("id" + std::to_string(i), "June 2024");
        // Title, folder and group are the same for all items and contain none of the needles, so a
        // match can come only from the name.
        m.title = "Holiday";
        m.folder = "camera";
        // For i = 2999 this gives "x", 20260993, nine times "a" and ".mp4". For i = 3 the filler
        // is "aaa", so the needle with 20240021 and underscores matches no name.
        m.name = (i % 3 == 0 ? "IMG_" : i % 3 == 1 ? "dsc" : "x") + std::to_string(20240000 + i * 7) +
                 std::string(static_cast<std::size_t>(i % 23), i % 2 ? 'a' : '_') + (i % 5 == 0 ? ".JPG" : ".mp4");
        // The id has to be copied into the set before the item is moved away on the next
        // statement.
        every.insert(m.id);
        items.push_back(std::move(m));
    }
    const LibraryState state = state_with(std::move(items));
    struct Case {
        const char* needle;
        bool finds;
    };
    const Case cases[] = {
        {"_2024002", true},
        {"IMG_2024", true},
        {"4.mp4", true},
        {"jpg", true},
        {"_.", true},
        {"a.", true},
        {"20260993aaaaaaaaa.mp4", true},  // the last name, to its end
        {"x20260993aaaaaaaaa.mp4", true},
        {"img_20240021" "______________________.jpg", false},
        {"img_20240042______.mp4", true},
        {".mp4dsc", false},  // the end of one name and the start of the next
        {"jpgx", false},
        {"mp4x", false},
        {"zz", false},
    };
    for (const Case& c : cases) {
        // The limit lies above the 3000 items, so one page holds all matches and the comparison
        // covers the full result.
        const Json whole = search_items(state, c.needle, 0, 5000, std::nullopt);
        EXPECT_EQ(whole, search_items(state, c.needle, 0, 5000, every)) << c.needle;
        // Guards against both searches agreeing on a wrong answer, such as an empty result for a
        // needle that does occur.
        EXPECT_EQ(whole.at("count") != 0, c.finds) << c.needle << ": " << whole.at("count");
    }
}

}  // namespace
}  // namespace sv
