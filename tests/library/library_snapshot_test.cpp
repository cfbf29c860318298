// The published index: snapshots that readers keep while the scan and the
// preparation publish newer ones, the caches kept with each snapshot, the
// search over the search arena, and the direct JSON writer behind the
// replies.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/files_page.h"
#include "library/library_summaries.h"
#include "library/media_item_json.h"
#include "library/scan.h"
#include "library/scan_support.h"
#include "library/search_items.h"
#include "library/search_text.h"
#include "library/temp_tree.h"
#include "library/view_index_fixture.h"
#include "util/json_text.h"
#include "util/json_writer.h"

namespace sv {
namespace {

using test::photo;
using test::video;

std::vector<std::string> ids_in(const std::vector<MediaItem>& items) {
    std::vector<std::string> ids;
    for (const MediaItem& item : items) ids.push_back(item.id);
    return ids;
}

TEST(JsonWriter, WritesTheSameBytesAsTheGeneralWriter) {
    const std::string texts[] = {
        "",
        "plain ascii",
        "quote \" backslash \\ slash /",
        std::string("controls \b\f\n\r\t \x01 \x1f \x7f end"),
        std::string("nul \0 inside", 12),
        "Ünïcödé 🌊 İ ß",
        "bad \xC3 byte",                // a lead byte without its continuation
        "cut at the end \xE2\x82",      // a sequence that runs out
        "stray \x80\x80 continuations",
        "overlong \xC0\xAF and surrogate \xED\xA0\x80",
    };
    for (const std::string& text : texts) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, json_quote(text)) << text;
    }
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX}}) {
        std::string out;
        append_json_number(out, n);
        EXPECT_EQ(out, json_text(Json(n)));
    }
    MediaItem item = video("id\"1", "März 2024", -5);
    item.name = "bad \xFF.mp4";
    item.rotation = -90;
    item.size = UINT64_MAX;
    item.state = Readiness::unverified;
    item.prepared = true;
    std::string out;
    append_media_item_json(out, item);
    EXPECT_EQ(out, json_text(media_item_json(item)));
}

TEST(LibrarySnapshot, ReadersKeepTheirSnapshotAndCachesFollowEveryChange) {
    LibraryState state = test::state_with({photo("a", "July 2024", 300), video("b", "July 2024", 200),
                                           photo("c", "June 2024", 100)});
    const SnapshotPtr before = state.index->current();
    const std::string files_before = *before->items_json();
    const std::string groups_before = group_summaries_text(state);

    // Preparation changes one item: a new snapshot with new item text; the
    // reader's snapshot and its text stay as they were.
    ASSERT_TRUE(state.index->update_first("b", [](MediaItem& item) {
        item.state = Readiness::preparing;
        item.thumbUrl.clear();
    }));
    EXPECT_FALSE(state.index->update_first("nothing", [](MediaItem&) { FAIL(); }));
    const SnapshotPtr after = state.index->current();
    EXPECT_NE(after, before);
    EXPECT_EQ(*before->items_json(), files_before);
    EXPECT_EQ((*before)[1].state, Readiness::ready);
    EXPECT_EQ((*after)[1].state, Readiness::preparing);
    EXPECT_EQ(Json::parse(*after->items_json()), Json(state.index->snapshot()));
    EXPECT_NE(*after->items_json(), files_before);
    EXPECT_EQ(group_summaries_text(state), groups_before);

    // Items added or replaced give new groups, years and pages.
    state.index->append(photo("d", "May 2020", 50));
    EXPECT_EQ(group_summaries(state).size(), 3u);
    EXPECT_EQ(year_summary(state, std::nullopt).at("years").at(1).at("year"), "2020");
    EXPECT_EQ(files_page(state, "May 2020", 0, 10, std::nullopt).at("count"), 1);
    state.index->write([](std::vector<MediaItem>& items) { items.erase(items.begin()); });
    EXPECT_EQ(files_page(state, "July 2024", 0, 10, std::nullopt).at("count"), 1);
    EXPECT_EQ(Json::parse(*state.index->current()->items_json()), Json(state.index->snapshot()));
    EXPECT_EQ(before->size(), 3u);
}

// Search over the arena of the whole index must find what the item-by-item
// search of a filtered list finds, for matches at field and item edges.
TEST(LibrarySnapshot, ArenaSearchMatchesTheItemByItemSearch) {
    auto named = [](std::string id, std::string group, std::string title, std::string folder, std::string name,
                    bool lowered) {
        MediaItem item = photo(id, group, 0);
        item.title = std::move(title);
        item.folder = std::move(folder);
        item.name = std::move(name);
        if (lowered) set_search_text(item);
        return item;
    };
    std::vector<MediaItem> items = {
        named("1", "July 2024", "Beach", "Trip", "ab.jpg", true),
        named("2", "July 2024", "Sea", "Tri", "pab.jpg", true),     // "trip" only across folder and name
        named("3", "Undated", "x", "y", "tripz.jpg", true),
        named("4", "July 2024", "ÜBER", "Ordner", "über.png", false),  // lowered at search time
        named("5", "beach days", "other", "beach", "beach.jpg", true),
        named("6", "June 2024", "y", "z", "end.jpgj", true),          // "jpgj" then next item's "july"
    };
    LibraryState state = test::state_with(items);
    IdSet all;
    for (const MediaItem& item : items) all.insert(item.id);
    for (const char* needle :
         {"trip", "beach", "über", "ÜB", "jpgj", "gjuly", "jpgpab", "jpgend", "a", "zz", ".jpg", " 2024"}) {
        const Json whole = search_items(state, needle, 0, 300, std::nullopt);
        const Json filtered = search_items(state, needle, 0, 300, all);
        EXPECT_EQ(whole, filtered) << needle;
    }
    EXPECT_EQ(test::ids_of(search_items(state, "trip", 0, 300, std::nullopt).at("items")),
              (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(test::ids_of(search_items(state, "beach", 0, 300, std::nullopt).at("items")),
              (std::vector<std::string>{"5", "1"}));
}

// Partial publications during a scan share the items found so far; each is
// in index order, a reader's snapshot never changes under it, and the shared
// registry holds exactly the entries found so far (the previous scan's are
// gone with the first publication).
TEST(LibrarySnapshot, PartialPublicationsAreSortedAndStayIntact) {
    test_tree::TempTree tree;
    LibraryState state;
    const char* times[] = {"2023-01-05 10:00:00", "2024-03-01 08:00:00", "2023-01-05 10:00:00",
                           "2019-07-14 12:00:00"};
    std::vector<std::string> folders;
    for (int f = 0; f < 4; ++f) {
        const std::string folder = "f" + std::to_string(f);
        for (int i = 0; i < 5; ++i) {
            // Equal times and names that differ only in case across folders.
            const std::string name = (i % 2 ? "Same" : "same") + std::to_string(i % 3) + (f % 2 ? ".JPG" : ".jpg");
            test_tree::touch_utc(tree.file(folder + "/" + name, 1), times[(f + i) % 4]);
        }
        folders.push_back(tree.text() + "/" + folder);
    }
    state.registry->replace(PrepRegistry{{"stale", PrepEntry{}}});
    const std::uint64_t g = test_tree::next_generation(state);
    ScanWork work;
    std::vector<std::pair<SnapshotPtr, std::vector<MediaItem>>> seen;
    for (const std::string& folder : folders) {
        work.clock = std::chrono::steady_clock::now() - std::chrono::hours(1);
        ASSERT_TRUE(walk_folder(state, folder, folder, g, work));
        const SnapshotPtr published = state.index->current();
        std::vector<MediaItem> expected = found_items(work);
        std::stable_sort(expected.begin(), expected.end(), test_tree::index_order_of_items);
        EXPECT_EQ(ids_in(published->items()), ids_in(expected));
        std::vector<std::string> registered;
        for (const auto& [id, entry] : state.registry->snapshot()) registered.push_back(id);
        std::vector<std::string> found = ids_in(expected);
        std::sort(registered.begin(), registered.end());
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());  // names equal but for case share an id
        EXPECT_EQ(registered, found);
        seen.emplace_back(published, published->items());
    }
    EXPECT_EQ(seen.back().first->size(), 20u);
    for (const auto& [snapshot, items] : seen) EXPECT_EQ(snapshot->items(), items);
}

}  // namespace
}  // namespace sv
