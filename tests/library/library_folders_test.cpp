/*
 * Checks how media folders are added, removed and loaded from the config file, and how activity,
 * progress and remote settings are reported. The folder tests share a fixture with a temporary
 * directory tree and one LibraryState. They read a change back from the folder list, the activity
 * log, the config file and the scan generation. Scans run on threads of their own, so a test that
 * reads the index must first wait for them.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/activity_log.h"
#include "library/library_folders.h"
#include "library/progress.h"
#include "library/remote_settings_view.h"
#include "library/scan_support.h"
#include "library/settings_file.h"
#include "library/temp_tree.h"
#include "platform/files.h"
#include "util/json_text.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using test_tree::TempTree;
using test_tree::wait_for_scan_threads;

// A fresh state starts at 0 and an add or remove that starts a scan raises it by one, so scans can
// be counted without waiting for them.
std::uint64_t generation_of(const LibraryState& state) { return state.scan_generation->snapshot(); }

class LibraryFolders : public ::testing::Test {
protected:
    // Only the config path is set, no file is created, so finding the file later proves that
    // something saved it.
    void SetUp() override {
        state.config_path = tree.root() / "config.json";
        photos = tree.folder("Photos").string();
        videos = tree.folder("Videos").string();
    }
    // Scan threads may still be using the state and the tree when a test body ends, so they must
    // finish before the fixture's members are destroyed.
    void TearDown() override { EXPECT_TRUE(wait_for_scan_threads(state)); }

    TempTree tree;
    LibraryState state;
    std::string photos, videos;
};

// Covers a plain file, a missing path, an empty text and a path with a NUL inside. A refused add
// must leave no trace: nothing listed, logged, scanned or saved.
TEST_F(LibraryFolders, AddRejectsWhatIsNoFolder) {
    const std::string file = tree.file("clip.mp4", 1).string();
    // A NUL cuts the path short for the system, which would find Photos.
    const std::string with_nul = photos + std::string("\0/anything", 10);
    for (const std::string& bad : {file, tree.text() + "/missing", std::string(), with_nul}) {
        const AddFolderResult result = add_media_folder(state, bad);
        EXPECT_FALSE(result.ok());
        // The message repeats the input byte for byte; comparing std::string values also covers
        // what follows the NUL.
        EXPECT_EQ(result.error, "That folder doesn't exist: " + bad);
    }
    EXPECT_TRUE(state.folders->snapshot().empty());
    EXPECT_TRUE(state.activity->snapshot().empty());
    EXPECT_EQ(generation_of(state), 0u);
    EXPECT_FALSE(fs::exists(state.config_path));
}

// A saved folder with a NUL in it names no folder: it is not loaded, so
// nothing of the folder in front of the NUL is indexed, and the file keeps
// the entry as written until the next save.
TEST_F(LibraryFolders, SavedFolderWithNulIsDroppedOnLoad) {
    tree.file("Photos/beach.jpg", 3);
    tree.file("Videos/snow.png", 3);
    // The length 10 is passed because the constructor would otherwise stop at the leading NUL and
    // append nothing.
    const std::string with_nul = photos + std::string("\0/anything", 10);
    test::write_text(state.config_path, json_text(Json{{"media_folders", {with_nul, videos}}}));
    const std::string before = test::read_text(state.config_path);

    load_config(state);
    EXPECT_EQ(state.folders->snapshot(), std::vector<std::string>{videos});
    // In the second path nothing follows the NUL, and that is already enough to drop it although
    // Photos exists.
    EXPECT_EQ(keep_existing_folders({with_nul, photos + std::string(1, '\0')}), std::vector<std::string>{});

    start_scan(state);
    ASSERT_TRUE(wait_for_scan_threads(state));
    const auto index = state.index->snapshot();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].name, "snow.png");
    EXPECT_EQ(test::read_text(state.config_path), before);
}

TEST_F(LibraryFolders, AddSavesLogsAndScans) {
    const AddFolderResult first = add_media_folder(state, photos);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.folders, std::vector<std::string>{photos});
    EXPECT_EQ(generation_of(state), 1u);
    const auto saved = read_file(state.config_path);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("Photos"), std::string::npos);

    // A new folder goes to the end.
    const AddFolderResult second = add_media_folder(state, videos + "/");
    EXPECT_EQ(second.folders, (std::vector<std::string>{photos, videos}));
    EXPECT_EQ(generation_of(state), 2u);
    const auto events = state.activity->snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "folder");
    EXPECT_EQ(events[0].text, "Folder added: Videos");  // the name as passed in
    EXPECT_EQ(events[1].text, "Folder added: Photos");
}

// A repeated add succeeds and returns the unchanged list, but neither logs nor scans again. Extra
// slashes, a "." step and a symbolic link all lead to the one stored path, so comparing the given
// texts would not be enough.
TEST_F(LibraryFolders, SameFolderByAnotherSpellingIsAddedOnce) {
    ASSERT_TRUE(add_media_folder(state, photos).ok());
    fs::create_directory_symlink(photos, tree.root() / "link-to-photos");
    for (const std::string& again :
         {photos + "/", photos + "//", tree.text() + "/./Photos", (tree.root() / "link-to-photos").string()}) {
        const AddFolderResult result = add_media_folder(state, again);
        ASSERT_TRUE(result.ok()) << again;
        EXPECT_EQ(result.folders, std::vector<std::string>{photos}) << again;
    }
    EXPECT_EQ(state.activity->snapshot().size(), 1u);
    EXPECT_EQ(generation_of(state), 1u);
}

TEST_F(LibraryFolders, StoresTheCanonicalPath) {
    fs::create_directory_symlink(videos, tree.root() / "vids");
    const AddFolderResult result = add_media_folder(state, (tree.root() / "vids").string() + "/");
    EXPECT_EQ(result.folders, std::vector<std::string>{videos});
    // The list holds the link's target while the log keeps the link's own name, and the slash at
    // the end of the input does not leave that name empty.
    EXPECT_EQ(state.activity->snapshot().at(0).text, "Folder added: vids");
}

TEST_F(LibraryFolders, RemoveByKey) {
    // Fills the list directly instead of through add_media_folder, so the log is empty and the
    // generation still 0 before the first removal.
    state.folders->replace({photos, videos});
    // Not in the list: unchanged, yet saved, logged and scanned.
    EXPECT_EQ(remove_media_folder(state, tree.text() + "/Other"), (std::vector<std::string>{photos, videos}));
    EXPECT_EQ(state.activity->snapshot().at(0).text, "Folder removed: Other");
    EXPECT_EQ(generation_of(state), 1u);
    EXPECT_TRUE(fs::exists(state.config_path));

    // Letter case counts; a trailing separator does not.
    std::string upper = photos;
    upper.replace(upper.size() - 6, 6, "PHOTOS");
    EXPECT_EQ(remove_media_folder(state, upper), (std::vector<std::string>{photos, videos}));
    EXPECT_EQ(remove_media_folder(state, photos + "/"), std::vector<std::string>{videos});
    EXPECT_EQ(state.activity->snapshot().at(0).text, "Folder removed: Photos");
    // Three removals were asked for, Other, PHOTOS and Photos, and each one counts although only
    // the last changed the list.
    EXPECT_EQ(generation_of(state), 3u);
}

// The name is the last real part of the path; trailing slashes and a final "." are skipped. For
// "/", "/home/me/.." and the empty text the input comes back unchanged.
TEST(FolderDisplayName, Table) {
    struct {
        const char* folder;
        const char* name;
    } cases[] = {
        {"/", "/"},
        {"/home/me/Photos/2024", "2024"},
        {"/home/me/Videos/", "Videos"},
        {"/home/me/Videos//", "Videos"},
        {"/home/me/Videos/.", "Videos"},
        {"/home/me/..", "/home/me/.."},
        {"Relative", "Relative"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_display_name(c.folder), c.name) << c.folder;
}

TEST(OpenInExplorer, OpensFoldersOnly) {
    TempTree tree;
    const std::string file = tree.file("Trip/movie.mp4", 1).string();
    const std::string trip = (tree.root() / "Trip").string();
    EXPECT_EQ(folder_to_open(trip), trip);
    EXPECT_EQ(folder_to_open(file), trip);  // a file shows its folder, never runs
    EXPECT_EQ(folder_to_open("/x.mp4"), "/");
    // Neither the path nor its parent exists here, so the error text is the expected answer.
    EXPECT_EQ(open_in_explorer(tree.text() + "/missing/deeper"),
              std::optional<std::string>("The system could not open that folder (code 1)"));
}

TEST(ActivityLog, NewestFirstFiftyKept) {
    LibraryState state;
    // One event more than the log holds: event 51 pushes out event 1, which leaves 51 down to 2.
    for (int i = 1; i <= 51; ++i) log_activity(state, "album", "event " + std::to_string(i));
    const auto events = state.activity->snapshot();
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().text, "event 51");
    EXPECT_EQ(events.back().text, "event 2");
    EXPECT_GT(events.front().at, 1700000000);
    EXPECT_EQ(json_text(activity_event_json(ActivityEvent{12, "tv", "Solvarine opened on Den"})),
              "{\"at\":12,\"kind\":\"tv\",\"text\":\"Solvarine opened on Den\"}");
}

TEST(Progress, JsonFormAndCopies) {
    LibraryState state;
    // The values are given in the order scanning, indexed, queued, prepared, current, while the
    // JSON sorts its members by name: 3, 2, 1 come out as indexed 3, prepared 1, queued 2.
    state.progress->replace(ScanProgress{true, 3, 2, 1, "Looking for media\xE2\x80\xA6"});
    EXPECT_EQ(json_text(progress_to_json(progress_snapshot(state))),
              "{\"current\":\"Looking for media\xE2\x80\xA6\",\"indexed\":3,\"prepared\":1,\"queued\":2,"
              "\"scanning\":true}");
    state.index->replace(std::vector<MediaItem>(4));
    EXPECT_EQ(file_count(state), 4u);
    state.folders->replace({"/a", "/b"});
    EXPECT_EQ(folders_snapshot(state), (std::vector<std::string>{"/a", "/b"}));
}

TEST(RemoteSettingsView, DefaultsAndLinkedAccount) {
    LibraryState state;
    Json view = remote_settings_json(state);
    EXPECT_EQ(view.at("api"), kDefaultApiBase);
    EXPECT_EQ(view.at("linkedAccount"), false);
    EXPECT_FALSE(view.contains("relay"));

    // A relay address is set here, yet the expected text below has no "relay" member.
    state.remote->replace(RemoteConfig{"https://api.example.test", "acct", "s3cret", true, "wss://relay", "me@x"});
    view = remote_settings_json(state);
    EXPECT_EQ(json_text(view),
              "{\"accountId\":\"acct\",\"accountSecret\":\"s3cret\",\"api\":\"https://api.example.test\","
              "\"email\":\"me@x\",\"linkedAccount\":true,\"sharing\":true}");

    // An account is linked only with both its id and its secret.
    struct Case {
        const char* id;
        const char* secret;
        bool linked;
    };
    // Only emptiness counts: a single space passes as id or secret because nothing is trimmed. The
    // cases differ in nothing else, and sharing is on even where the account is not linked.
    for (const Case& c : {Case{"acct", "s3cret", true}, Case{"acct", "", false}, Case{"", "s3cret", false},
                          Case{"", "", false}, Case{" ", " ", true}}) {
        state.remote->replace(RemoteConfig{"", c.id, c.secret, true, "", ""});
        EXPECT_EQ(account_linked(state.remote->snapshot()), c.linked) << c.id << "/" << c.secret;
        EXPECT_EQ(remote_settings_json(state).at("linkedAccount"), c.linked) << c.id << "/" << c.secret;
    }
}

}  // namespace
}  // namespace sv
