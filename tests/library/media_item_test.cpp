/*
 * Checks the JSON form of a media item and the way a single path is turned into a library item.
 * The path tests create real files in a temporary tree, call item_for_path() and then compare its
 * result with snapshots of the index and the registry. Together they pin which paths are refused,
 * how title, date and folder are derived, and that a path already registered adds nothing.
 */
#include <algorithm>
#include <fstream>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "library/item_for_path.h"
#include "library/media_id.h"
#include "library/media_item_json.h"
#include "library/scan_support.h"
#include "library/temp_tree.h"
#include "util/json_text.h"

namespace sv {
namespace {

using test_tree::named;
using test_tree::TempTree;
using test_tree::touch_utc;

// Compares the whole text, so a renamed, missing or reordered key fails. Fields left unset must
// still appear, as empty text, and the URLs are empty because the item has none switched on.
TEST(MediaItemJson, NineteenSortedKeys) {
    MediaItem item;
    item.id = "S1dBBRmiH-dMch1L99QLjQ";
    item.name = "a.jpg";
    // A negative time must keep its sign, as dates before 1970 need.
    item.taken = -5;
    item.rotation = 90;
    // The largest 64-bit value, 2^64 - 1. A detour through double would round it and change the
    // last digits.
    item.size = 18446744073709551615ULL;
    item.state = Readiness::unverified;
    item.prepared = true;
    const std::string text = json_text(media_item_json(item));
    EXPECT_EQ(text,
              "{\"displayUrl\":\"\",\"ext\":\"\",\"folder\":\"\",\"group\":\"\",\"id\":\"S1dBBRmiH-dMch1L99QLjQ\","
              "\"mime\":\"\",\"name\":\"a.jpg\",\"path\":\"\",\"prepared\":true,\"rootFolder\":\"\",\"rotation\":90,"
              "\"size\":18446744073709551615,\"sizeLabel\":\"\",\"state\":\"unverified\",\"taken\":-5,"
              "\"thumbUrl\":\"\",\"title\":\"\",\"type\":\"\",\"url\":\"\"}");
    // A list must hold the same object for an item as the direct conversion gives.
    EXPECT_EQ(Json(std::vector<MediaItem>{item}).at(0), media_item_json(item));
    EXPECT_EQ(readiness_text(Readiness::ready), "ready");
    EXPECT_EQ(readiness_text(Readiness::preparing), "preparing");
}

// GoogleTest builds a new object for each test, so each one starts with its own tree and an
// unfilled state.
class ItemForPath : public ::testing::Test {
protected:
    TempTree tree;
    LibraryState state;
};

TEST_F(ItemForPath, NonMediaPathsGiveNone) {
    tree.folder("album.jpg");  // a directory, even with a media name
    tree.file("notes.txt", 3);
    // The only dot is the first character, so this is a name without an extension.
    tree.file(".jpg", 3);
    tree.file("README", 3);
    // A named pipe has a media name but is no regular file, and opening one for reading can block
    // until a writer appears. It must be refused by its type.
    ASSERT_EQ(::mkfifo((tree.root() / "pipe.jpg").c_str(), 0600), 0);
    for (const char* name : {"album.jpg", "notes.txt", ".jpg", "README", "missing.jpg", "pipe.jpg"}) {
        EXPECT_EQ(item_for_path(state, (tree.root() / name).string()), std::nullopt) << name;
    }
    EXPECT_EQ(item_for_path(state, ""), std::nullopt);
    // A NUL ends the path for the system, not for us: this names no file,
    // and certainly not the text file in front of it.
    EXPECT_EQ(item_for_path(state, (tree.root() / "notes.txt").string() + std::string("\0.jpg", 5)), std::nullopt);
    // A refusal must leave no trace: neither an item nor a registry entry.
    EXPECT_TRUE(state.index->snapshot().empty());
    EXPECT_TRUE(state.registry->snapshot().empty());
}

TEST_F(ItemForPath, UpperCaseExtensionMakesAReadyPhoto) {
    // Gives the index an earlier item, so that the position of the new one can be checked.
    state.index->replace({named("existing.jpg", 9)});
    const auto path = tree.file("Trip/IMG_20230105_101500.JPG", 2048);
    // The file time is in November 2023 while the name says 5 January. The title and group
    // expected below show that the date in the name wins.
    touch_utc(path, "2023-11-14 22:13:20");
    const auto added = item_for_path(state, path.string());
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->added);
    const auto id = std::optional<std::string>(added->id);
    // The id comes from the full path as text, not from the content of the file.
    EXPECT_EQ(*id, media_id(path.string()));

    const auto index = state.index->snapshot();
    ASSERT_EQ(index.size(), 2u);
    const MediaItem& item = index.back();  // appended at the end, not in order
    EXPECT_EQ(item.id, *id);
    EXPECT_EQ(item.name, "IMG_20230105_101500.JPG");
    EXPECT_EQ(item.title, "Thursday 5 January 2023, 10:15am");
    EXPECT_EQ(item.group, "January 2023");
    EXPECT_EQ(item.path, path.string());
    EXPECT_EQ(item.type, "photo");
    EXPECT_EQ(item.ext, ".jpg");
    EXPECT_EQ(item.mime, "image/jpeg");
    EXPECT_EQ(item.size, 2048u);
    EXPECT_EQ(item.sizeLabel, "2.0 KB");
    // The folder is the name of the directory that holds the file, and rootFolder is that
    // directory's full path.
    EXPECT_EQ(item.folder, "Trip");
    EXPECT_EQ(item.rootFolder, (tree.root() / "Trip").string());
    EXPECT_EQ(item_url(item), "/media/" + *id);
    EXPECT_EQ(display_url(item), "/display/" + *id);
    // The item has a media and a display address at once, but no thumbnail address, in step with
    // the registry entry, which has no thumbnail yet.
    EXPECT_EQ(thumb_url(item), "");
    EXPECT_EQ(item.state, Readiness::ready);
    EXPECT_FALSE(item.prepared);
    EXPECT_EQ(item.rotation, 0);

    const auto registry = state.registry->snapshot();
    ASSERT_EQ(registry.count(*id), 1u);
    EXPECT_EQ(registry.at(*id).source, path);
    EXPECT_EQ(registry.at(*id).mime, "image/jpeg");
    EXPECT_FALSE(registry.at(*id).prepared());
    EXPECT_FALSE(registry.at(*id).thumbnail());
}

// "clip.mp4" carries no date, so the title falls back to the name without its extension and the
// time comes from the file. 10:35 UTC on 5 January 2023 is 1672876800 + 38100 = 1672914900
// seconds.
TEST_F(ItemForPath, VideoUsesFileTimeAndHasNoDisplayUrl) {
    const auto path = tree.file("clip.mp4", 10);
    touch_utc(path, "2023-01-05 10:35:00");
    ASSERT_TRUE(item_for_path(state, path.string()));
    const MediaItem item = state.index->snapshot().at(0);
    EXPECT_EQ(item.type, "video");
    EXPECT_EQ(display_url(item), "");
    EXPECT_EQ(item.title, "clip");
    EXPECT_EQ(item.group, "January 2023");
    EXPECT_EQ(item.taken, 1672914900);
}

TEST_F(ItemForPath, RegisteredPathAddsNothing) {
    const auto path = tree.file("Photo.jpg", 1);
    const auto first = item_for_path(state, path.string());
    ASSERT_TRUE(first);
    // The same path again, and the same text in other letter case.
    const PathItem again{first->id, false};
    // The id is given again but with "added" false, which tells the caller that this call made no
    // item.
    EXPECT_EQ(item_for_path(state, path.string()), again);
    // Needs a case-sensitive file system to be a second file. Ids ignore letter case, so both
    // paths share one and the first registration stays.
    const auto other_case = tree.file("PHOTO.JPG", 1);  // a different file whose path differs only in case
    EXPECT_EQ(item_for_path(state, other_case.string()), again);
    EXPECT_EQ(state.index->snapshot().size(), 1u);
    EXPECT_EQ(state.registry->snapshot().size(), 1u);
}

// The registry alone decides whether a path is known: with an entry there and an empty index, the
// call reports the id and still adds no item.
TEST_F(ItemForPath, AlreadyRegisteredByAScanAddsNoItem) {
    const auto path = tree.file("x.png", 1);
    const std::string id = media_id(path.string());
    state.registry->replace({{id, PrepEntry{path, "image/png", std::nullopt, std::nullopt}}});
    EXPECT_EQ(item_for_path(state, path.string()), (PathItem{id, false}));
    EXPECT_TRUE(state.index->snapshot().empty());
    // Taking back what this call never added leaves the scan's entry alone.
    retract_item_for_path(state, PathItem{id, false});
    EXPECT_TRUE(state.registry->snapshot().contains(id));
}

TEST_F(ItemForPath, LinksAreFollowed) {
    const auto target = tree.file("real.gif", 7);
    std::filesystem::create_symlink(target, tree.root() / "link.gif");
    std::filesystem::create_symlink(tree.root() / "gone.gif", tree.root() / "dangling.gif");
    const auto id = item_for_path(state, (tree.root() / "link.gif").string());
    ASSERT_TRUE(id);
    // The size is that of the target, 7 bytes, not the length of the link itself. A link to
    // nothing counts as a missing file.
    EXPECT_EQ(state.index->snapshot().at(0).size, 7u);
    EXPECT_EQ(item_for_path(state, (tree.root() / "dangling.gif").string()), std::nullopt);
}

TEST(ItemForPathRoot, FileDirectlyInRootIsFolderRoot) {
    // A file in "/" cannot be made in a test; a relative path without a
    // folder has no parent name either and takes the same branch. When the
    // system lets us, check the real root too.
    LibraryState state;
    TempTree tree;
    tree.file("top.jpg", 1);
    // The working directory belongs to the whole process. It is set back before the first ASSERT,
    // which would otherwise leave the test early and keep later tests in the temporary folder.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(tree.root());
    const auto id = item_for_path(state, "top.jpg");
    std::filesystem::current_path(old);
    ASSERT_TRUE(id);
    const MediaItem item = state.index->snapshot().at(0);
    EXPECT_EQ(item.folder, "Root");
    EXPECT_EQ(item.rootFolder, "");
    // A relative path is kept as it was given and is not made absolute.
    EXPECT_EQ(item.path, "top.jpg");

    // The process id keeps test programs running at the same time from using the same file.
    const std::filesystem::path in_root = "/sv-root-test-" + std::to_string(::getpid()) + ".jpg";
    std::ofstream probe(in_root);
    // Without the right to write in "/" the stream does not open and this part is skipped.
    if (probe) {
        probe.close();
        const auto root_id = item_for_path(state, in_root.string());
        // Removed before the assertion, so a failure leaves no file behind in the root folder.
        std::filesystem::remove(in_root);
        ASSERT_TRUE(root_id);
        const MediaItem root_item = state.index->snapshot().back();
        EXPECT_EQ(root_item.folder, "Root");
        EXPECT_EQ(root_item.rootFolder, "/");
    }
}

}  // namespace
}  // namespace sv
