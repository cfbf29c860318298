/*
 * Checks how a client's access entry turns into a set of item ids and how the library views behave
 * under that set. Each test builds a LibraryState from fixtures, asks visibility_filter,
 * album_filter or visible_albums for a result, and in places passes the resulting optional on to
 * home_rows, files_page, search_items or year_summary. The distinction running through the tests
 * is between no value, which means no restriction or no such album, and an empty set, which
 * matches nothing. Folder rules depend on item_key, so its exact text is fixed first.
 */
#include "library/access_filters.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "library/folder_key.h"
#include "library/views.h"
#include "library/view_index_fixture.h"

namespace sv {
namespace {

using test::album;
using test::at;
using test::custom;
using test::photo;
using test::state_with;

// Copies the ids into a sorted vector, so the expected lists below do not depend on the order in
// which IdSet iterates.
std::vector<std::string> sorted(const IdSet& ids) {
    std::vector<std::string> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ItemKey, JoinsRootAndPathWithOneBackslash) {
    struct Case {
        const char* root;
        const char* path;
        const char* key;
    };
    // Forward slashes become backslashes, and the joining backslash is added even when the root
    // already ends in one, which gives "D:\\Photos" with two. With root and path both empty, the
    // join is a lone backslash, and that is trimmed to an empty key.
    const Case cases[] = {
        {"D:\\Media", "2021/beach.jpg", "D:\\Media\\2021\\beach.jpg"},
        {"D:\\", "Photos/a.jpg", "D:\\\\Photos\\a.jpg"},  // a drive root keeps its own "\"
        {"/home/ann/Pictures", "a/b.png", "\\home\\ann\\Pictures\\a\\b.png"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const MediaItem item = at(photo("x"), c.root, c.path);
        EXPECT_EQ(item_key(item), c.key) << c.root << " + " << c.path;
        // Folder rules go through the same normalization, so a key must equal the normalized plain
        // join, or prefix comparison between the two would break.
        EXPECT_EQ(item_key(item), normalize_folder(std::string(c.root) + "\\" + c.path));
    }
}

TEST(VisibilityFilter, OnlyExactCustomModeNarrows) {
    const LibraryState state = state_with({photo("a")}, {}, {
        {"10.0.0.2", TvAccess{"all", {}, {}}},
        {"10.0.0.3", TvAccess{"Custom", {}, {}}},
        {"10.0.0.4", TvAccess{"", {}, {}}},
        {"10.0.0.5", custom({}, {"D:\\Media"})},
    });
    // In order: no entry, mode "all", "Custom" with a capital, an empty mode, no client name, and
    // a listed address with a trailing space. Mode and address are matched exactly, without
    // trimming or case folding, and whatever does not match gets no filter at all.
    for (const char* client : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "", "10.0.0.5 "}) {
        EXPECT_FALSE(visibility_filter(state, client).has_value()) << client;
    }
    ASSERT_TRUE(visibility_filter(state, "10.0.0.5").has_value());
}

// Nothing allowed is an empty set, not "no filter": it must hide the whole
// library in every view and offer no album.
TEST(VisibilityFilter, CustomWithNothingAllowedHidesEverything) {
    // The album holds "a" and a folder, yet neither may leak in: the custom entry lists no albums
    // and no folders, so what the album contains is irrelevant.
    const LibraryState state = state_with({photo("a", "July 2024"), photo("b", "June 2024")},
                                          {album("al", {"D:\\Media"}, {"a"})},
                                          {{"10.0.0.9", custom({}, {})}});
    const std::optional<IdSet> filter = visibility_filter(state, "10.0.0.9");
    ASSERT_TRUE(filter.has_value());
    EXPECT_TRUE(filter->empty());
    EXPECT_TRUE(visible_albums(state, "10.0.0.9").empty());

    // Offset 0, up to 12 groups, 24 items per row, not an album page, and a clock of 0.
    const Json rows = home_rows(state, 0, 12, 24, filter, false, 0);
    EXPECT_EQ(rows.at("rows"), Json::array());
    EXPECT_EQ(rows.at("fileCount"), 0);
    EXPECT_EQ(rows.at("totalRows"), 0);
    EXPECT_EQ(files_page(state, "recent", 0, 60, filter).at("count"), 0);
    EXPECT_EQ(search_items(state, "title", 0, 60, filter).at("count"), 0);
    EXPECT_EQ(year_summary(state, filter).at("fileCount"), 0);
    // The same views without a filter see everything.
    EXPECT_EQ(files_page(state, "recent", 0, 60, std::nullopt).at("count"), 2);
}

TEST(VisibilityFilter, FolderRuleIsAPlainBytePrefix) {
    // The item rooted at "D:\" gets the key "D:\\Photos\e.jpg" with two backslashes, which is why
    // it appears under neither "D:/Media/" nor a single-backslash "D:\Photos".
    const std::vector<MediaItem> items = {
        at(photo("trip"), "D:\\Media", "Trip/a.jpg"),
        at(photo("trip2"), "D:\\Media", "Trip 2/b.jpg"),
        at(photo("other"), "D:\\Media", "Other/c.jpg"),
        at(photo("elsewhere"), "E:\\Pics", "d.jpg"),
        at(photo("rooted"), "D:\\", "Photos/e.jpg"),
    };
    struct Case {
        const char* folder;
        std::vector<std::string> ids;
    };
    // The rule is normalized before comparing: "D:/Media/" becomes "D:\Media" and admits the three
    // items whose keys start with it. A rule made only of backslashes shrinks to the empty string,
    // which is a prefix of every key, so it admits the whole library.
    const Case cases[] = {
        // "Trip" also admits "Trip 2": no separator test after the prefix.
        {"D:\\Media\\Trip", {"trip", "trip2"}},
        {"D:\\Media\\Trip\\", {"trip", "trip2"}},  // the trailing "\" is dropped from the key
        {"d:\\media", {}},  // letter case counts
        {"D:/Media/", {"other", "trip", "trip2"}},
        {"", {"elsewhere", "other", "rooted", "trip", "trip2"}},
        {"\\\\", {"elsewhere", "other", "rooted", "trip", "trip2"}},
        // The dashboard builds root + "\" + sub-folder, so the drive root's
        // sub-folder has two backslashes; a typed single one admits nothing.
        {"D:\\\\Photos", {"rooted"}},
        {"D:\\Photos", {}},
    };
    for (const Case& c : cases) {
        const LibraryState state = state_with(items, {}, {{"tv", custom({}, {c.folder})}});
        const std::optional<IdSet> filter = visibility_filter(state, "tv");
        // Must be an ASSERT: dereferencing an empty optional on the next line would be undefined
        // behaviour.
        ASSERT_TRUE(filter.has_value()) << c.folder;
        EXPECT_EQ(sorted(*filter), c.ids) << c.folder;
    }
}

TEST(VisibilityFilter, AlbumsContributeFilesAndFoldersOnce) {
    // For "tv", album a1 brings p1 and p2 through its folder and f1 through its file list; naming
    // it twice adds nothing, and the unknown "missing" is skipped. Item x stays out because a2 is
    // not listed. For "tv2" the unknown album does not stop the folder rule from admitting f1.
    const LibraryState state = state_with(
        {at(photo("p1"), "D:\\Media", "Party/1.jpg"), at(photo("p2"), "D:\\Media", "Party/2.jpg"),
         at(photo("f1"), "D:\\Media", "Work/1.jpg"), at(photo("x"), "D:\\Media", "Else/x.jpg")},
        {album("a1", {"D:\\Media\\Party"}, {"f1", "gone"}), album("a2", {}, {"x"})},
        {{"tv", custom({"a1", "missing", "a1"}, {})}, {"tv2", custom({"missing"}, {"D:\\Media\\Work"})}});

    const std::optional<IdSet> filter = visibility_filter(state, "tv");
    ASSERT_TRUE(filter.has_value());
    // "gone" names no item but stays in the set; views simply find nothing.
    EXPECT_EQ(sorted(*filter), (std::vector<std::string>{"f1", "gone", "p1", "p2"}));
    // The page follows the order of the state's items, not the sorted order of the set, and the
    // unindexed "gone" takes no slot.
    EXPECT_EQ(test::ids_of(files_page(state, "recent", 0, 60, filter).at("items")),
              (std::vector<std::string>{"p1", "p2", "f1"}));

    const std::optional<IdSet> other = visibility_filter(state, "tv2");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(sorted(*other), (std::vector<std::string>{"f1"}));
}

TEST(AlbumFilter, UnknownEmptyAndMixedAlbums) {
    const LibraryState state = state_with(
        {at(photo("trip"), "D:\\Media", "Trip/a.jpg"), at(photo("trip2"), "D:\\Media", "Trip2/b.jpg"),
         at(photo("home"), "D:\\Media", "Home/c.jpg")},
        {album("empty", {}, {}), album("mixed", {"D:/Media/Trip"}, {"home", "gone"}), album("mixed", {}, {})});

    // An unknown id gives no value, while the existing but empty album below gives an empty set.
    // Callers have to test has_value() before treating the result as a filter.
    EXPECT_FALSE(album_filter(state, "nope").has_value());
    EXPECT_FALSE(album_filter(state, "").has_value());

    const std::optional<IdSet> empty = album_filter(state, "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // The first album with the id decides; folders add items, files stay as
    // stored even when no longer indexed.
    const std::optional<IdSet> mixed = album_filter(state, "mixed");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(sorted(*mixed), (std::vector<std::string>{"gone", "home", "trip", "trip2"}));
}

TEST(VisibleAlbums, CustomEntryKeepsListedAlbumsInListOrder) {
    // The order comes from the state's albums, not from the access entry: "c", "a", "c", "gone"
    // yields a, then c, once each. The album list in an "all" entry is ignored, and a folder rule
    // alone makes no album visible, even though it admits items.
    const LibraryState state = state_with({}, {album("a", {}, {}), album("b", {}, {}), album("c", {}, {})},
                                          {{"tv", custom({"c", "a", "c", "gone"}, {"D:\\Media"})},
                                           {"all", TvAccess{"all", {"a"}, {}}},
                                           {"none", custom({}, {"D:\\Media"})}});
    auto ids = [](const std::vector<Album>& albums) {
        std::vector<std::string> out;
        for (const Album& a : albums) out.push_back(a.id);
        return out;
    };
    const std::vector<std::string> every = {"a", "b", "c"};
    EXPECT_EQ(ids(visible_albums(state, "")), every);
    EXPECT_EQ(ids(visible_albums(state, "stranger")), every);
    EXPECT_EQ(ids(visible_albums(state, "all")), every);
    EXPECT_EQ(ids(visible_albums(state, "tv")), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(visible_albums(state, "none").empty());
}

TEST(VisibleItems, KeepsListOrderAndSkipsMissingIds) {
    // The items vector drives the result, so the order written in the set has no effect and an id
    // without an item leaves no gap.
    const std::vector<MediaItem> items = {photo("a"), photo("b"), photo("c")};
    const std::vector<MediaItem> kept = visible_items(items, IdSet{"c", "a", "gone"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], items[0]);
    EXPECT_EQ(kept[1], items[2]);
    EXPECT_TRUE(visible_items(items, IdSet{}).empty());
}

}  // namespace
}  // namespace sv
