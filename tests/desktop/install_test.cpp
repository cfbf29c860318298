// `cmake --install` puts the program, its menu entry and its icons where a
// Linux desktop finds them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "test_support/temp_dir.h"

namespace sv::test {
namespace {

namespace fs = std::filesystem;

TEST(Install, ProgramMenuEntryAndIcons) {
    TempDir prefix;
    command_output({"cmake", "--install", SOLVARINE_BINARY_DIR, "--prefix", prefix.path().string()});

    const fs::path program = prefix / "bin/solvarine";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

    std::ifstream in(prefix / "share/applications/com.solvarine.app.desktop");
    const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Solvarine TV\n", "\nExec=solvarine\n",
                             "\nIcon=com.solvarine.app\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }

    for (const std::string size : {"32", "128", "256"}) {
        const fs::path icon = prefix / ("share/icons/hicolor/" + size + "x" + size + "/apps/com.solvarine.app.png");
        ASSERT_TRUE(fs::exists(icon)) << icon;
        EXPECT_EQ(command_output({"identify", "-format", "%m %wx%h", icon.string()}), "PNG " + size + "x" + size);
    }
}

}  // namespace
}  // namespace sv::test
