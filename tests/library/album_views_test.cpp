/*
 * Checks the two JSON forms of an album: the detailed entries from albums_json and the single card
 * from album_item_json. Both draw members from folder prefixes and listed file ids, but they count
 * differently: albums_json counts only items present in the index, while the card counts the whole
 * id set, stale ids included. The tests share one item list whose order matters, because covers
 * and the card thumbnail are taken in that order.
 */
#include "library/album_views.h"

#include <gtest/gtest.h>

#include "library/view_index_fixture.h"

namespace sv {
namespace {

using test::album;
using test::at;
using test::keys_of;
using test::photo;
using test::state_with;
using test::video;

// The order is part of the fixture: the item without a thumbnail comes first, so code that simply
// took the first member would pick the wrong cover.
std::vector<MediaItem> trip_items() {
    MediaItem bare = at(photo("bare"), "D:\\Media", "Trip/bare.jpg");
    bare.has_thumb_url = false;
    MediaItem webm = at(photo("webm"), "D:\\Media", "Trip2/w.webm");
    webm.mime = "video/webm";  // the mime decides the kind, not "type"
    return {
        bare,                                          // member without a thumbnail
        at(video("t1"), "D:\\Media", "Trip/1.mp4"),
        at(photo("t2"), "D:\\Media", "Trip/2.jpg"),
        webm,                                          // "Trip" admits "Trip2"
        at(photo("t3"), "D:\\Media", "Trip/3.jpg"),
        at(photo("t4"), "D:\\Media", "Trip/4.jpg"),
        at(photo("home"), "D:\\Media", "Home/h.jpg"),
    };
}

TEST(AlbumsJson, CountsMembersByFolderRuleAndFiles) {
    // Six of the seven items match "D:\Media\Trip", all but "home". Videos are t1 and webm, photos
    // are bare, t2, t3 and t4, so 2 + 4 = 6. For covers, bare is skipped and t4 would be the
    // fifth, so it is left out.
    const std::vector<MediaItem> items = trip_items();
    const std::vector<Album> albums = {
        album("trip", {"D:\\Media\\Trip"}, {}),
        album("picked", {}, {"home", "gone", "t2"}),
        album("nothing", {"D:\\Elsewhere"}, {}),
    };
    const Json list = albums_json(albums, items);
    ASSERT_EQ(list.size(), 3u);

    const Json& trip = list.at(0);
    EXPECT_EQ(keys_of(trip),
              (std::vector<std::string>{"count", "covers", "files", "folders", "id", "name", "photos", "videos"}));
    EXPECT_EQ(trip.at("id"), "trip");
    EXPECT_EQ(trip.at("name"), "Album trip");
    EXPECT_EQ(trip.at("folders"), Json::array({"D:\\Media\\Trip"}));
    EXPECT_EQ(trip.at("files"), Json::array());
    EXPECT_EQ(trip.at("videos"), 2);
    EXPECT_EQ(trip.at("photos"), 4);
    EXPECT_EQ(trip.at("count"), 6);
    // Exactly four covers: the first members in index order that have one.
    EXPECT_EQ(trip.at("covers"),
              Json::array({"/thumbnails/t1", "/thumbnails/t2", "/thumbnails/webm", "/thumbnails/t3"}));

    // A listed id that is no longer indexed is kept in "files" but not counted.
    const Json& picked = list.at(1);
    EXPECT_EQ(picked.at("files"), Json::array({"home", "gone", "t2"}));
    EXPECT_EQ(picked.at("count"), 2);
    // Covers follow the index, where t2 comes before home, although the album lists home first.
    EXPECT_EQ(picked.at("covers"), Json::array({"/thumbnails/t2", "/thumbnails/home"}));

    const Json& nothing = list.at(2);
    EXPECT_EQ(nothing.at("count"), 0);
    EXPECT_EQ(nothing.at("covers"), Json::array());

    // No albums gives an empty array rather than null, and with no items the albums are still
    // listed, with a count of 0.
    EXPECT_EQ(albums_json({}, items), Json::array());
    EXPECT_EQ(albums_json(albums, std::vector<MediaItem>{}).at(0).at("count"), 0);
}

TEST(AlbumItemJson, CardsCountTheIdSetAndTakeTheFirstThumbnail) {
    const LibraryState state = state_with(trip_items(), {
        album("trip", {"D:\\Media\\Trip"}, {}),
        album("picked", {}, {"home", "gone"}),
        album("empty", {}, {}),
    });

    // The album passed in has no folders, yet the card reports six members: only its id is used to
    // find the stored album.
    const std::optional<Json> trip = album_item_json(state, album("trip", {}, {}));
    ASSERT_TRUE(trip.has_value());
    // The stored album decides the members; the name comes from the album given.
    EXPECT_EQ(*trip, Json::parse(R"({"count":6,"displayUrl":"","ext":"","group":"","id":"trip",)"
                                 R"("thumbUrl":"/thumbnails/t1","title":"Album trip","type":"album","url":""})"));

    // Listed ids count on the card even when no longer indexed.
    const std::optional<Json> picked = album_item_json(state, album("picked", {}, {}));
    ASSERT_TRUE(picked.has_value());
    // "home" and "gone" make 2 here, whereas albums_json would count 1 for the same list.
    EXPECT_EQ(picked->at("count"), 2);
    EXPECT_EQ(picked->at("thumbUrl"), "/thumbnails/home");

    const std::optional<Json> empty = album_item_json(state, album("empty", {}, {}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->at("count"), 0);
    EXPECT_EQ(empty->at("thumbUrl"), "");

    // The given album lists an indexed file, but its id is not stored, so there is no card at all
    // instead of an empty one.
    EXPECT_FALSE(album_item_json(state, album("deleted", {}, {"home"})).has_value());
}

}  // namespace
}  // namespace sv
