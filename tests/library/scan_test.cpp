/*
 * Runs scans over real temporary trees and checks what they leave in a LibraryState: the index,
 * the registry, the progress and the prep queue. A test sets the media folders, takes a number
 * from next_generation and calls run_scan on its own thread, so the results can be read as soon as
 * the call returns. The test that uses start_scan instead has to wait for the scan threads before
 * it reads. The generation ties these together: a scan whose number is no longer the current one
 * must leave the state alone. The ScanTree fixture builds one mixed tree afresh for each of its
 * tests, and the other tests build a smaller one or need none.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "library/media_id.h"
#include "library/media_item_json.h"
#include "library/scan.h"
#include "library/scan_support.h"
#include "library/temp_tree.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using test_tree::drain;
using test_tree::next_generation;
using test_tree::TempTree;
using test_tree::touch_utc;
using test_tree::wait_for_scan_threads;
using test::wait_until;
using test_tree::in_index_order;
using test_tree::named;
using test_tree::index_order_of_items;

// Keys each item by its media folder and relative path, joined with a bar, because nested media
// folders can list one file under two roots. A repeated key would keep its first item, so tests
// that care about duplicates also compare sizes with the index itself.
std::map<std::string, MediaItem> by_path(const std::vector<MediaItem>& index) {
    std::map<std::string, MediaItem> out;
    for (const MediaItem& item : index) out.emplace(item.rootFolder + "|" + item.path, item);
    return out;
}


// Each row is compared both ways round, since a comparison that held in both directions would not
// be a valid order for the standard sorts.
TEST(IndexOrder, NewestFirstThenLowerCasedNames) {
    struct {
        MediaItem a, b;
    } before[] = {
        {named("z.jpg", 200), named("a.jpg", 100)},       // newer first
        {named("apple.jpg", 5), named("Banana.jpg", 5)},  // case does not count
        {named("img_10.jpg", 5), named("IMG_2.jpg", 5)},  // byte order, not number order
        {named("photo.jpeg", 5), named("photo.jpg", 5)},
        {named("ab", 5), named("abc", 5)},                // a proper prefix first
        {named("a.jpg", 1), named("a.jpg", 0)},           // undated after dated
        {named("\xC3\xA9.jpg", 5), named("\xC3\x89z.jpg", 5)},  // é.jpg before Éz.jpg (é < éz)
    };
    for (const auto& c : before) {
        EXPECT_TRUE(index_order_of_items(c.a, c.b)) << c.a.name << " / " << c.b.name;
        EXPECT_FALSE(index_order_of_items(c.b, c.a)) << c.a.name << " / " << c.b.name;
    }
    // Equal in both keys: neither sorts first, and a stable sort keeps them.
    std::vector<MediaItem> items = {named("Same.jpg", 1), named("a.jpg", 2), named("same.jpg", 1)};
    // The ids play no part in the order; they only tell the two equal items apart after the sort.
    items[0].id = "first";
    items[2].id = "second";
    EXPECT_FALSE(index_order_of_items(items[0], items[2]));
    // a.jpg has the newest time, 2, and moves to the front. The two items with time 1 then follow
    // in their starting order, "first" before "second".
    std::stable_sort(items.begin(), items.end(), index_order_of_items);
    EXPECT_EQ(items[0].name, "a.jpg");
    EXPECT_EQ(items[1].id, "first");
    EXPECT_EQ(items[2].id, "second");
}

TEST(Scan, EmptyFolderListPublishesEmptyAtOnce) {
    LibraryState state;
    // Old contents go in first, so that the empty results below show the scan replaced them rather
    // than never having written anything.
    state.index->replace({MediaItem{}});
    state.registry->replace({{"old", PrepEntry{}}});
    run_scan(state, next_generation(state));
    EXPECT_TRUE(state.index->snapshot().empty());
    EXPECT_TRUE(state.registry->snapshot().empty());
    EXPECT_EQ(state.progress->snapshot(), (ScanProgress{false, 0, 0, 0, ""}));
}

// Gives each test a tree in which nine files belong in the index and the rest must be passed over:
// other extensions, skipped folders, a pipe, a dangling link and a link that loops back.
class ScanTree : public ::testing::Test {
protected:
    void SetUp() override {
        media = tree.text() + "/Media";
        // The 3000 bytes give a size label with a rounded fraction: 3000 / 1024 is about 2.93,
        // shown as 2.9 KB.
        tree.file("Media/CLIP.MP4", 3000);
        tree.file("Media/photo.JPEG", 10);
        tree.file("Media/notes.txt", 1);
        tree.file("Media/README", 1);
        // A name that is only a dot and letters has no extension, so this is not a photo, while
        // .hidden.jpg below has one and is indexed.
        tree.file("Media/.jpg", 1);
        tree.file("Media/.hidden.jpg", 1);
        tree.file("Media/.thumbnails/t.jpg", 1);
        // The two spellings here and the lower-case one deeper down check that the folder name is
        // matched without regard to case and at any depth.
        tree.file("Media/NODE_MODULES/a.jpg", 1);
        tree.file("Media/Node_Modules/b.jpg", 1);
        tree.file("Media/deep/node_modules/c.jpg", 1);
        // This file and the next share folder, extension and size, which the test on shared texts
        // relies on.
        tree.file("Media/2023/Trip/a.jpg", 5);
        tree.file("Media/2023/Trip/IMG_20230105_101500.jpg", 5);
        touch_utc(tree.file("Media/2023/DSC01234.JPG", 5), "2023-01-05 10:35:00");
        touch_utc(tree.file("Media/old.png", 5), "1960-06-01 00:00:00");
        // The name looks like a video, but a pipe is not a regular file, and opening one to read
        // would block until something wrote to it.
        EXPECT_EQ(::mkfifo((tree.root() / "Media/pipe.mp4").c_str(), 0600), 0);
        // A link back to an ancestor, a link to a folder outside, a file link
        // and a dangling link.
        fs::create_directory_symlink(tree.root() / "Media", tree.root() / "Media/2023/Trip/loop");
        // Elsewhere lies beside Media, not in it, so the scan can reach far.webm only through the
        // link made next.
        tree.file("Elsewhere/far.webm", 1);
        fs::create_directory_symlink(tree.root() / "Elsewhere", tree.root() / "Media/linked");
        fs::create_symlink(tree.root() / "Media/photo.JPEG", tree.root() / "Media/alias.jpg");
        fs::create_symlink(tree.root() / "Media/gone.jpg", tree.root() / "Media/dangling.jpg");
        state.folders->replace({media});
    }

    TempTree tree;
    LibraryState state;
    std::string media;
};

TEST_F(ScanTree, IndexesMediaFilesWithTheirFields) {
    run_scan(state, next_generation(state));
    const auto index = state.index->snapshot();
    const auto items = by_path(index);
    std::set<std::string> paths;
    for (const auto& [key, item] : items) paths.insert(item.path);
    EXPECT_EQ(paths, (std::set<std::string>{"CLIP.MP4", "photo.JPEG", ".hidden.jpg", "2023/Trip/a.jpg",
                                            "2023/Trip/IMG_20230105_101500.jpg", "2023/DSC01234.JPG", "old.png",
                                            "linked/far.webm", "alias.jpg"}));
    // by_path would hide a file listed twice under one path, so the size of the index itself is
    // compared too.
    EXPECT_EQ(index.size(), paths.size());  // the link loop was not walked twice
    EXPECT_TRUE(in_index_order(index));

    const MediaItem& clip = items.at(media + "|CLIP.MP4");
    EXPECT_EQ(clip.id, media_id(media + "/CLIP.MP4"));
    EXPECT_EQ(clip.type, "video");
    EXPECT_EQ(clip.ext, ".mp4");
    EXPECT_EQ(clip.mime, "video/mp4");
    EXPECT_EQ(clip.size, 3000u);
    EXPECT_EQ(clip.sizeLabel, "2.9 KB");
    // A file directly in the media folder gets the label Root; deeper files get the name of their
    // nearest folder, as with Trip below.
    EXPECT_EQ(clip.folder, "Root");
    EXPECT_EQ(clip.rootFolder, media);
    EXPECT_EQ(item_url(clip), "/media/" + clip.id);
    // A video has no display address, whereas the photo below has one built from its id.
    EXPECT_EQ(display_url(clip), "");
    EXPECT_EQ(thumb_url(clip), "/thumbnails/" + clip.id);
    // No ffmpeg is set in this test, so there is nothing to wait for and the item is ready at
    // once, though not marked as prepared.
    EXPECT_EQ(clip.state, Readiness::ready);
    EXPECT_FALSE(clip.prepared);

    const MediaItem& jpeg = items.at(media + "|photo.JPEG");
    EXPECT_EQ(jpeg.type, "photo");
    EXPECT_EQ(jpeg.ext, ".jpeg");
    EXPECT_EQ(display_url(jpeg), "/display/" + jpeg.id);

    const MediaItem& trip = items.at(media + "|2023/Trip/IMG_20230105_101500.jpg");
    EXPECT_EQ(trip.folder, "Trip");
    // The date and time come from the digits in the name: 20230105_101500 gives 5 January 2023,
    // 10:15am.
    EXPECT_EQ(trip.title, "Thursday 5 January 2023, 10:15am");
    // The label is the name of the link, not of the folder it points to.
    EXPECT_EQ(items.at(media + "|linked/far.webm").folder, "linked");

    // File times come through stat; a time before 1970 counts as none.
    const MediaItem& dsc = items.at(media + "|2023/DSC01234.JPG");
    // DSC01234 holds no date, so the title falls back on the file time given in SetUp.
    EXPECT_EQ(dsc.title, "Thursday 5 January 2023, 10:35am");
    EXPECT_EQ(dsc.group, "January 2023");
    EXPECT_EQ(dsc.folder, "2023");
    const MediaItem& old = items.at(media + "|old.png");
    EXPECT_EQ(old.taken, 0);
    EXPECT_EQ(old.group, "Undated");
    // Newest first puts items without a date, whose time is 0, at the end.
    EXPECT_EQ(index.back().taken, 0);

    const auto registry = state.registry->snapshot();
    EXPECT_EQ(registry.size(), index.size());
    EXPECT_EQ(registry.at(clip.id).source, fs::path(media + "/CLIP.MP4"));
    EXPECT_EQ(registry.at(clip.id).mime, "video/mp4");

    EXPECT_EQ(state.progress->snapshot(), (ScanProgress{false, index.size(), 0, 0, ""}));
}

// Equal text is not enough here: same_storage asks that both items point at one stored copy, so a
// large library does not repeat these texts for each file.
TEST_F(ScanTree, ItemsOfOneFolderShareTheirRepeatedTexts) {
    run_scan(state, next_generation(state));
    const auto items = by_path(state.index->snapshot());
    const MediaItem& a = items.at(media + "|2023/Trip/a.jpg");
    const MediaItem& b = items.at(media + "|2023/Trip/IMG_20230105_101500.jpg");
    EXPECT_TRUE(a.folder.same_storage(b.folder));
    EXPECT_TRUE(a.rootFolder.same_storage(b.rootFolder));
    EXPECT_TRUE(a.type.same_storage(b.type));
    EXPECT_TRUE(a.ext.same_storage(b.ext));
    EXPECT_TRUE(a.mime.same_storage(b.mime));
    EXPECT_TRUE(a.sizeLabel.same_storage(b.sizeLabel));
    // The registry entry holds the item's own MIME text.
    EXPECT_TRUE(state.registry->snapshot().at(a.id).mime.same_storage(a.mime));
}

// Nothing takes jobs while the scan runs, so the queue still holds all of them, and job i can be
// matched with index item i.
TEST_F(ScanTree, FfmpegPresentQueuesEveryItemInIndexOrder) {
    state.ffmpeg = "/usr/bin/ffmpeg";
    auto queue = std::make_shared<JobQueue>();
    state.prep_queue->queue = queue;
    const std::uint64_t g = next_generation(state);
    run_scan(state, g);
    const auto index = state.index->snapshot();
    ASSERT_FALSE(index.empty());
    const auto jobs = drain(*queue);
    ASSERT_EQ(jobs.size(), index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].state, Readiness::preparing);
        EXPECT_EQ(jobs[i].id, index[i].id);
        EXPECT_EQ(jobs[i].generation, g);
    }
    // The third field now counts the queued items, photos included; without ffmpeg it stays 0.
    EXPECT_EQ(state.progress->snapshot(),
              (ScanProgress{false, index.size(), index.size(), 0, "Preparing videos\xE2\x80\xA6"}));
}

TEST_F(ScanTree, WithoutFfmpegNothingIsQueued) {
    auto queue = std::make_shared<JobQueue>();
    state.prep_queue->queue = queue;
    run_scan(state, next_generation(state));
    EXPECT_EQ(queue->pending(), 0u);
    for (const MediaItem& item : state.index->snapshot()) EXPECT_EQ(item.state, Readiness::ready);
}

TEST_F(ScanTree, NestedMediaFoldersListInnerFilesTwiceUnderOneId) {
    const std::string inner = media + "/2023";
    state.folders->replace({media, inner});
    run_scan(state, next_generation(state));
    const auto index = state.index->snapshot();
    const std::string id = media_id(media + "/2023/DSC01234.JPG");
    // Both walks build the same full path, so both items share one id and
    // the registry holds one entry for it.
    std::vector<MediaItem> dsc;
    for (const MediaItem& item : index) {
        if (item.name == "DSC01234.JPG") dsc.push_back(item);
    }
    ASSERT_EQ(dsc.size(), 2u);
    // The two items tie in time and name, so the roots are compared as a set and the checks below
    // pick their expected values by root.
    std::set<std::string> roots = {dsc[0].rootFolder, dsc[1].rootFolder};
    EXPECT_EQ(roots, (std::set<std::string>{media, inner}));
    for (const MediaItem& item : dsc) {
        EXPECT_EQ(item.folder, item.rootFolder == inner ? "Root" : "2023");
        EXPECT_EQ(item.path, item.rootFolder == inner ? "DSC01234.JPG" : "2023/DSC01234.JPG");
    }
    EXPECT_EQ(dsc[0].id, dsc[1].id);  // the saved texts join to the same full path
    EXPECT_EQ(dsc[0].id, id);
    EXPECT_EQ(state.registry->snapshot().count(id), 1u);
}

// Walking every path would double the work at each level, 2 to the power 16 in all, so this also
// guards against a scan that practically never ends.
TEST(ScanLinks, AFolderReachedOnManyPathsIsWalkedOnce) {
    // A chain of 16 folders, each holding two links to the next, and one
    // photo at its end: 65,536 paths lead to the photo. Beside it, a folder
    // reached by a link and by its own path, and one under another media
    // folder that links there too.
    TempTree tree;
    const std::string media = tree.folder("Media").string();
    const int levels = 16;
    for (int level = 1; level <= levels; ++level) {
        // Level 1 links from Media itself and each later level from the folder before it; the
        // Chain folders are outside both media folders and are reached through links alone.
        const fs::path from = level == 1 ? tree.root() / "Media" : tree.folder("Chain/" + std::to_string(level - 1));
        const fs::path to = tree.folder("Chain/" + std::to_string(level));
        fs::create_directory_symlink(to, from / "a");
        fs::create_directory_symlink(to, from / "b");
    }
    tree.file("Chain/" + std::to_string(levels) + "/end.jpg", 1);
    tree.file("Media/Shared/s.jpg", 1);
    fs::create_directory_symlink(tree.root() / "Media/Shared", tree.root() / "Media/again");
    const std::string other = tree.folder("Other").string();
    fs::create_directory_symlink(tree.root() / "Media/Shared", tree.root() / "Other/shared");

    LibraryState state;
    state.folders->replace({media, other});
    run_scan(state, next_generation(state));
    std::multiset<std::string> names;
    std::string end_path;
    for (const MediaItem& item : state.index->snapshot()) {
        // The prefix keeps the two roots apart. A folder is walked once per media folder, so s.jpg
        // appears once under Media, despite two ways in, and once more under Other.
        names.insert(item.rootFolder == other ? "other:" + item.name : item.name);
        if (item.name == "end.jpg") end_path = item.path;
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"end.jpg", "s.jpg", "other:s.jpg"}));
    // The photo's item comes from one path of the chain, through 16 links.
    EXPECT_EQ(std::count(end_path.begin(), end_path.end(), '/'), levels);
}

TEST_F(ScanTree, StaleScanChangesNothing) {
    const std::uint64_t old = next_generation(state);
    // Raising the generation again makes the number held in old out of date before its scan
    // begins.
    next_generation(state);
    state.ffmpeg = "/usr/bin/ffmpeg";
    auto queue = std::make_shared<JobQueue>();
    state.prep_queue->queue = queue;
    // The odd values and the one blank index item are markers: any write by the stale scan would
    // change them.
    const ScanProgress before{false, 7, 7, 7, "kept"};
    state.progress->replace(before);
    state.index->replace({MediaItem{}});
    run_scan(state, old);
    EXPECT_EQ(state.progress->snapshot(), before);
    EXPECT_EQ(state.index->snapshot().size(), 1u);
    EXPECT_TRUE(state.registry->snapshot().empty());
    EXPECT_EQ(queue->pending(), 0u);

    // A walk of a stale generation stops at once and adds nothing.
    ScanWork work;
    EXPECT_FALSE(walk_folder(state, media, media, old, work));
    EXPECT_EQ(work.found, 0u);
    EXPECT_TRUE(found_items(work).empty());
}

// Calls walk_folder directly, without the final publishing of run_scan, so the index still shows
// the partial copy made during the walk.
TEST_F(ScanTree, WalkPublishesSortedPartialCopies) {
    const std::uint64_t g = next_generation(state);
    ScanWork work;
    // A clock set an hour back makes publishing due as soon as the first folder is finished,
    // without the test having to wait.
    work.clock = std::chrono::steady_clock::now() - std::chrono::hours(1);
    ASSERT_TRUE(walk_folder(state, media, media, g, work));
    const auto published = state.index->snapshot();
    const auto registry = state.registry->snapshot();
    // The first folder that finished published what had been found by then.
    ASSERT_FALSE(published.empty());
    // The index copy may lag behind the walk, whereas the progress and the registry checked below
    // must match the full count.
    EXPECT_LE(published.size(), work.found);
    EXPECT_TRUE(in_index_order(published));
    for (const MediaItem& item : published) EXPECT_EQ(registry.count(item.id), 1u) << item.path;
    EXPECT_EQ(state.progress->snapshot().indexed, work.found);
    EXPECT_EQ(found_items(work).size(), work.found);
    // Once published, the shared registry is the scan's: the entries of the
    // folders finished later went straight into it.
    EXPECT_EQ(registry.size(), work.found);
    for (const MediaItem& item : found_items(work)) EXPECT_EQ(registry.count(item.id), 1u) << item.path;
}

TEST_F(ScanTree, SecondQuickRescanWins) {
    state.ffmpeg = "/usr/bin/ffmpeg";
    auto queue = std::make_shared<JobQueue>();
    state.prep_queue->queue = queue;
    std::size_t first_count = 0;
    // Hold the registry so the first scan cannot publish before the second
    // starts; meanwhile a new file appears that only the second can see.
    state.registry->write([&](PrepRegistry&) {
        start_scan(state);
        ASSERT_TRUE(wait_until("the first scan to find the nine files", [&] {
            const ScanProgress p = state.progress->snapshot();
            return p.scanning && p.indexed >= 9;
        }));
        first_count = state.progress->snapshot().indexed;
        tree.file("Media/new.jpg", 1);
        start_scan(state);
    });
    // With nine files found first, ten jobs are expected. Jobs from the first scan as well would
    // push the count past that.
    ASSERT_TRUE(wait_until("the second scan to queue every file",
                           [&] { return queue->pending() == first_count + 1; }));
    // The queue can be full before the second scan has finished its last writes, so the threads
    // must end before the state is compared.
    ASSERT_TRUE(wait_for_scan_threads(state));

    const auto jobs = drain(*queue);
    ASSERT_EQ(jobs.size(), first_count + 1);
    // The state is new and start_scan ran twice, so the second scan has generation 2.
    for (const PrepJob& job : jobs) EXPECT_EQ(job.generation, 2u);
    EXPECT_EQ(state.index->snapshot().size(), first_count + 1);
    EXPECT_EQ(state.registry->snapshot().size(), first_count + 1);
    EXPECT_EQ(state.progress->snapshot(),
              (ScanProgress{false, first_count + 1, first_count + 1, 0, "Preparing videos\xE2\x80\xA6"}));
}

// The byte FF never occurs in valid UTF-8. The shown name gets the replacement character U+FFFD,
// bytes EF BF BD, while the registry keeps the path with its real bytes, since the repaired name
// would not find the file.
TEST(Scan, InvalidUtf8NamesAreRepairedButServedFromTheRealFile) {
    TempTree tree;
    LibraryState state;
    const fs::path real = tree.file(std::string("bad\xFF") + ".jpg", 4);
    state.folders->replace({tree.text()});
    run_scan(state, next_generation(state));
    const auto index = state.index->snapshot();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].name, "bad\xEF\xBF\xBD.jpg");
    EXPECT_EQ(index[0].size, 4u);
    EXPECT_EQ(state.registry->snapshot().at(index[0].id).source, real);
    EXPECT_TRUE(fs::exists(real));
}

TEST(Scan, EqualItemsKeepWalkOrderAndMissingFoldersAreSkipped) {
    TempTree tree;
    LibraryState state;
    tree.file("a/Same.jpg", 1);
    tree.file("b/same.jpg", 1);
    touch_utc(tree.root() / "a/Same.jpg", "2023-01-05 10:00:00");
    touch_utc(tree.root() / "b/same.jpg", "2023-01-05 10:00:00");
    // Folder b is listed before a, against alphabetical order, so the result can only follow the
    // order of the walk. The missing folder comes first to show that it does not stop the others.
    state.folders->replace({tree.text() + "/missing", tree.text() + "/b", tree.text() + "/a"});
    run_scan(state, next_generation(state));
    const auto index = state.index->snapshot();
    ASSERT_EQ(index.size(), 2u);
    // Both names are the same in lower case and both times are equal. A tie broken on the raw
    // bytes would put Same.jpg first, because capitals sort before small letters.
    EXPECT_EQ(index[0].name, "same.jpg");  // folder b was walked first
    EXPECT_EQ(index[1].name, "Same.jpg");
}

// The ready item sits between two that are preparing, so this checks both that it is left out and
// that the others keep their order.
TEST(Scan, PreparingIds) {
    std::vector<MediaItem> items(3);
    items[0].id = "a";
    items[0].state = Readiness::preparing;
    items[1].id = "b";
    items[1].state = Readiness::ready;
    items[2].id = "c";
    items[2].state = Readiness::preparing;
    EXPECT_EQ(preparing_ids(items), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace sv
