// A path that holds a NUL character names no file: every lookup and read of
// the platform layer answers as for a missing path, although the system,
// reading only up to the NUL, would have found the file before it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/open_file.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

using namespace std::string_literals;

TEST(NulInPaths, NameNoFile) {
    const test::TempDir dir;
    const std::string folder = (dir / "lib2").string();
    const std::string notes = folder + "/notes.txt";
    test::write_text(notes, "hello");

    struct Case {
        std::string path;
        std::string cut;  // what the system would have read
    };
    const std::vector<Case> cases = {
        {folder + "\0/anything"s, folder},
        {folder + "\0"s, folder},
        {notes + "\0.jpg"s, notes},
        {notes + "\0"s + notes, notes},
    };
    for (const Case& c : cases) {
        // Without its NUL the same path is there, so nothing below is
        // missing for another reason.
        ASSERT_TRUE(file_info(c.cut)) << c.cut;
        ASSERT_TRUE(resolved_path(c.cut)) << c.cut;

        EXPECT_FALSE(file_info(c.path)) << c.cut;
        EXPECT_FALSE(resolved_path(c.path)) << c.cut;
        EXPECT_FALSE(read_file(c.path)) << c.cut;
        EXPECT_FALSE(file_mode(c.path)) << c.cut;
        EXPECT_FALSE(OpenFolder::open(c.path)) << c.cut;
        EXPECT_FALSE(open_for_reading(c.path)) << c.cut;
    }
}

}  // namespace
}  // namespace sv
