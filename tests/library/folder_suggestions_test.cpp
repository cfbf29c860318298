/*
 * Checks how likely media folders are found, sampled, labelled and ordered. suggest_folders takes
 * a home folder, drive roots and further paths, and returns entries sorted by sample count;
 * count_media_samples supplies such counts, and add_suggestion appends one entry to a list that it
 * may also relabel. The tests build real directory trees in temporary folders, because results
 * depend on what exists on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "library/folder_suggestions.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The files are empty on purpose: samples are recognised by extension, so no content is needed.
void make_files(const fs::path& folder, int count, const std::string& ext) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) test::write_text(folder / ("f" + std::to_string(i) + ext), "");
}

std::vector<std::string> labels(const std::vector<SuggestedFolder>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.label);
    return out;
}

// Pictures holds 150 + 150 = 300 files, but the reported count stops at 200, and ".JPEG" counts in
// capitals too. Sorting by count puts Downloads (40) ahead of Videos (12), yet Downloads is not
// recommended despite its larger count.
TEST(FolderSuggestions, HomeFoldersAreCountedAndSorted) {
    TempDir home;
    make_files(home / "Videos", 12, ".mp4");
    make_files(home / "Pictures", 150, ".jpg");
    make_files(home / "Pictures" / "2023", 150, ".JPEG");
    make_files(home / "Downloads", 40, ".mkv");

    const auto list = suggest_folders(SuggestionSources{home.path(), {}, {}});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (SuggestedFolder{(home / "Pictures").string(), "Pictures", "user", 200, true}));
    EXPECT_EQ(list[1], (SuggestedFolder{(home / "Downloads").string(), "Downloads", "downloads", 40, false}));
    EXPECT_EQ(list[2], (SuggestedFolder{(home / "Videos").string(), "Videos", "user", 12, true}));
    // Compares the serialized text, so key order and the absence of spaces are fixed as well as
    // the values.
    EXPECT_EQ(json_text(suggested_folder_json(list[2])),
              "{\"kind\":\"user\",\"label\":\"Videos\",\"path\":\"" + (home / "Videos").string() +
                  "\",\"recommended\":true,\"sampleCount\":12}");
}

TEST(FolderSuggestions, SampleSkipsHiddenNamesAndStopsTwoLevelsDown) {
    TempDir dir;
    test::write_text(dir / ".hidden.jpg", "");
    test::write_text(dir / "$RECYCLE" / "a.jpg", "");
    test::write_text(dir / ".cache" / "b.jpg", "");
    test::write_text(dir / ".jpg", "");
    // Names starting with "." or "$" are skipped, for files and for whole folders, so none of the
    // four files counts.
    EXPECT_EQ(count_media_samples(dir.path(), 2), 0u);

    test::write_text(dir / "VIDEO.MP4", "");
    test::write_text(dir / "archive.tar.gz", "");
    test::write_text(dir / "noext", "");
    test::write_text(dir / "a" / "b" / "two-down.png", "");
    test::write_text(dir / "a" / "b" / "c" / "three-down.png", "");
    test::write_text(dir / std::string("bad.\xFFjpg"), "");
    // VIDEO.MP4 and a/b/two-down.png make 2. The file in "c" lies three folders down, ".gz" and a
    // missing extension are not media, and the name with an invalid UTF-8 byte must be passed over
    // without failing. With depth 0 only VIDEO.MP4 is left, and a missing folder counts 0 instead
    // of throwing.
    EXPECT_EQ(count_media_samples(dir.path(), 2), 2u);
    EXPECT_EQ(count_media_samples(dir.path(), 0), 1u);
    EXPECT_EQ(count_media_samples(dir / "missing", 2), 0u);

    std::vector<SuggestedFolder> list;
    fs::create_directory(dir / "only-hidden");
    test::write_text(dir / "only-hidden" / ".x.jpg", "");
    // An existing folder without samples is still listed; it just loses the recommendation.
    add_suggestion(list, dir / "only-hidden", "Hidden", "user");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sampleCount, 0u);
    EXPECT_FALSE(list[0].recommended);
}

TEST(FolderSuggestions, CloudFoldersDuplicatesAndLabelOrder) {
    TempDir home, drive;
    for (const char* name : {"Videos", "Dropbox", "iCloudDrive", "OneDrive", "OneDrive - Work", "Google Drive"}) {
        fs::create_directories(home / name);
    }
    // On a file system that tells case apart, the link makes both spellings exist, so the
    // duplicate check is what drops one, not a missing folder.
    fs::create_directory_symlink(home / "OneDrive", home / "onedrive");
    fs::create_directories(drive / "My Drive");
    fs::create_directories(drive / "Shared drives");
    fs::create_directories(home / "Videos" / "inside");

    // Every folder is empty, so all counts tie at 0 and labels alone decide the order; "iCloud
    // Drive" comes last because lower-case bytes sort after capitals. The second "OneDrive" is
    // "OneDrive - Work".
    const auto list = suggest_folders(SuggestionSources{
        home.path(),
        {drive.path()},
        {(home / "onedrive").string(), (home / "Videos" / "inside").string(), (home / "missing").string()}});
    // Equal counts sort by label bytes; the OneDrive variable and the home
    // entry name the same folder in another case, so it is offered once;
    // a folder inside a suggested one is never offered again.
    EXPECT_EQ(labels(list), (std::vector<std::string>{"Dropbox", "Google Drive", "Google Drive",
                                                      "Google Shared Drives", "OneDrive", "OneDrive", "Videos",
                                                      "iCloud Drive"}));
    EXPECT_EQ(list[3].kind, "google-drive");
    EXPECT_EQ(list[3].path, (drive / "Shared drives").string());
    // Each comparison adds 0 or 1. Either spelling may survive, but exactly one must.
    int onedrive_paths = 0;
    for (const auto& s : list) onedrive_paths += s.path == (home / "onedrive").string() || s.path == (home / "OneDrive").string();
    EXPECT_EQ(onedrive_paths, 1);

    // Without a home folder and other sources the result is an empty list, not an error.
    EXPECT_TRUE(suggest_folders(SuggestionSources{std::nullopt, {}, {}}).empty());
}

TEST(FolderSuggestions, ClashingLabelsTakeTheirDriveLetter) {
    TempDir dir;
    // The paths are relative so that they begin with "g" or "c", which stands in for a drive
    // letter. They resolve against the working directory, which is shared by the whole process and
    // therefore put back before the checks.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    for (const char* name : {"g/My Drive", "c/Google Drive", "c/OneDrive", "c/OneDrive2", "c/OneDrive3"}) {
        fs::create_directories(name);
    }
    std::vector<SuggestedFolder> list;
    add_suggestion(list, "g/My Drive", "Google Drive", "google-drive");
    add_suggestion(list, "c/Google Drive", "Google Drive", "google-drive");
    add_suggestion(list, "c/OneDrive", "OneDrive", "onedrive");
    add_suggestion(list, "c/OneDrive2", "OneDrive", "onedrive");
    add_suggestion(list, "c/OneDrive3", "OneDrive", "onedrive");
    fs::current_path(previous);
    // A clash renames the earlier entry as well as the new one: the second "Google Drive" turns
    // the first into "(G:)". After two OneDrive entries have become "(C:)", no plain "OneDrive" is
    // left in the list, so the third meets no clash and keeps its label.
    EXPECT_EQ(labels(list), (std::vector<std::string>{"Google Drive (G:)", "Google Drive (C:)", "OneDrive (C:)",
                                                      "OneDrive (C:)", "OneDrive"}));
}

}  // namespace
}  // namespace sv
