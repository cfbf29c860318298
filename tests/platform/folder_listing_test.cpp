// Folder listings and file metadata on a real temporary tree: files, a
// sub-folder, links (to a file, back to the folder itself, to nowhere), a
// FIFO, a missing path and a folder the user may not read.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/folder_listing.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

// root/
//   photo.jpg (3 bytes), empty.mp4, sub/inner.png, pipe (a FIFO)
//   to_photo -> photo.jpg, loop -> . (the root itself), nowhere -> missing
struct Tree {
    test::TempDir dir;
    Tree() {
        test::write_text(dir / "photo.jpg", "abc");
        test::write_text(dir / "empty.mp4", "");
        test::write_text(dir / "sub" / "inner.png", "xy");
        if (::mkfifo((dir / "pipe").c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
        fs::create_symlink("photo.jpg", dir / "to_photo");
        fs::create_directory_symlink(".", dir / "loop");
        fs::create_symlink("missing", dir / "nowhere");
    }
    std::string text(const std::string& name = {}) const {
        return name.empty() ? dir.path().string() : (dir / name).string();
    }
};

TEST(FolderListing, ListsEveryEntryAsWhatItLeadsTo) {
    Tree tree;
    auto folder = OpenFolder::open(tree.text());
    ASSERT_TRUE(folder);
    std::map<std::string, EntryKind> seen;
    while (const auto entry = folder->next()) {
        EXPECT_EQ(entry->name.data()[entry->name.size()], '\0');
        EXPECT_TRUE(seen.emplace(std::string(entry->name), entry->kind).second) << entry->name;
    }
    const std::map<std::string, EntryKind> expected = {
        {"photo.jpg", EntryKind::file},  {"empty.mp4", EntryKind::file}, {"sub", EntryKind::folder},
        {"pipe", EntryKind::other},      {"to_photo", EntryKind::file},  {"loop", EntryKind::folder},
    };  // "." and ".." and the link to nowhere are left out
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(folder->next());  // stays at its end

    struct Case {
        const char* name;
        std::optional<EntryKind> kind;  // nothing: cannot be read
        std::uint64_t size;
    };
    const Case cases[] = {
        {"photo.jpg", EntryKind::file, 3}, {"to_photo", EntryKind::file, 3}, {"empty.mp4", EntryKind::file, 0},
        {"sub", EntryKind::folder, 0},     {"pipe", EntryKind::other, 0},    {"nowhere", std::nullopt, 0},
        {"absent", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto by_entry = folder->entry_info(c.name);
        const auto by_path = file_info(tree.dir / c.name);
        ASSERT_EQ(by_entry.has_value(), c.kind.has_value()) << c.name;
        ASSERT_EQ(by_path.has_value(), c.kind.has_value()) << c.name;
        if (!c.kind) continue;
        EXPECT_EQ(by_entry->kind, *c.kind) << c.name;
        EXPECT_EQ(by_path->kind, *c.kind) << c.name;
        if (*c.kind == EntryKind::file) {
            EXPECT_EQ(by_entry->size, c.size) << c.name;
            EXPECT_EQ(by_path->size, c.size) << c.name;
        }
        EXPECT_EQ(by_entry->modified, by_path->modified) << c.name;
    }
}

TEST(FolderListing, OpensOnlyFoldersAndKnowsALinkBackToOne) {
    Tree tree;
    for (const char* not_a_folder : {"photo.jpg", "to_photo", "nowhere", "absent", "pipe"}) {
        EXPECT_FALSE(OpenFolder::open(tree.text(not_a_folder))) << not_a_folder;
    }
    EXPECT_FALSE(OpenFolder::open(""));

    const auto root = OpenFolder::open(tree.text())->identity();
    const auto through_link = OpenFolder::open(tree.text("loop/loop"))->identity();
    const auto sub = OpenFolder::open(tree.text("sub"))->identity();
    ASSERT_TRUE(root && through_link && sub);
    EXPECT_EQ(*root, *through_link);
    EXPECT_NE(*root, *sub);

    // A folder keeps its identity when moved around as an object.
    auto folder = OpenFolder::open(tree.text("sub"));
    OpenFolder moved = std::move(*folder);
    EXPECT_EQ(moved.identity(), sub);
    ASSERT_TRUE(moved.next());
}

TEST(FolderListing, AFolderTheUserMayNotReadDoesNotOpen) {
    Tree tree;
    fs::permissions(tree.dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path locked = tree.dir / "sub";
    fs::permissions(locked, fs::perms::none);
    // Root reads every folder: the check runs as an ordinary user then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::_exit(OpenFolder::open(locked.string()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable folder was opened";
}

TEST(FileInfo, ResolvesPathsAndTellsTheirKind) {
    Tree tree;
    const auto resolved = resolved_path(tree.text("loop/sub/../to_photo"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, fs::canonical(tree.dir / "photo.jpg").string());
    EXPECT_FALSE(resolved_path(tree.text("absent")));
    EXPECT_FALSE(file_info(""));
    // Times to the nanosecond: a write after a set time reads as later.
    const auto before = file_info(tree.dir / "photo.jpg");
    test::write_text(tree.dir / "photo.jpg", "abcd");
    const timespec old_times[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree.dir / "empty.mp4").c_str(), old_times, 0), 0);
    const auto old = file_info(tree.dir / "empty.mp4");
    ASSERT_TRUE(before && old);
    EXPECT_EQ(old->modified, (FileTime{1, 0}));
    EXPECT_LT(old->modified, before->modified);
    EXPECT_GT(old->changed, old->modified);  // the system set it just now
}

}  // namespace
}  // namespace sv
