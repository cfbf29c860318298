#include <gtest/gtest.h>

#include <regex>

#include "server/remote_qr.h"
#include "test_support/child.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

TEST(RemoteQr, SmallestVersionWithTheOptimalMixOfModes) {
    struct Case {
        std::string text;
        int version;
    };
    const Case cases[] = {
        {"http://192.168.1.20:8080/remote", 3},      // the usual address: 29 modules
        {"http://10.0.0.2:8080/remote", 2},          // 25 modules
        {"a" + std::string(40, '7'), 2},             // a byte then a numeric run; bytes alone need 3
        {"HTTP://192.168.1.20:8080/REMOTE", 2},      // all alphanumeric
        {"", 1},
        {std::string(2331, 'x'), 40},                // the most bytes level M holds
        {std::string(2332, 'x'), 0},                 // too long for any version
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote_qr_version(c.text), c.version) << c.text.substr(0, 40);
    }
}

TEST(RemoteQr, PictureSizeModulesAndColours) {
    const auto svg = remote_qr_svg("http://192.168.1.20:8080/remote");
    ASSERT_TRUE(svg);
    // 29 modules + 8 quiet: 7 px each, 259 px in all.
    EXPECT_NE(svg->find("width=\"259\" height=\"259\""), std::string::npos);
    EXPECT_NE(svg->find("<rect width=\"259\" height=\"259\" fill=\"#FFFFFF\"/>"), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#0B0813\""), std::string::npos);
    EXPECT_NE(svg->find("shape-rendering=\"crispEdges\""), std::string::npos);
    // The top-left finder pattern starts right after the quiet zone.
    EXPECT_NE(svg->find("M28 28h7v7h-7z"), std::string::npos);
    // Every square lies inside the code area.
    const std::regex square("M(\\d+) (\\d+)h7v7h-7z");
    int squares = 0;
    for (auto it = std::sregex_iterator(svg->begin(), svg->end(), square); it != std::sregex_iterator(); ++it) {
        const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
        EXPECT_TRUE(x >= 28 && x < 28 + 29 * 7 && y >= 28 && y < 28 + 29 * 7);
        ++squares;
    }
    EXPECT_GT(squares, 3 * 33);  // at least the three finder patterns

    const auto small = remote_qr_svg("http://10.0.0.2:8080/remote");
    ASSERT_TRUE(small);
    EXPECT_NE(small->find("width=\"264\" height=\"264\""), std::string::npos);  // 25 + 8 modules of 8 px
    EXPECT_FALSE(remote_qr_svg(std::string(3000, 'x')));
}

// Renders the picture and reads it back with a real QR reader.
TEST(RemoteQr, PictureReadsBackAsTheText) {
    test::TempDir dir;
    for (const std::string text : {"http://192.168.1.20:8080/remote", "a7777777777777777777777777777777777777777"}) {
        test::write_text(dir / "qr.svg", *remote_qr_svg(text));
        ASSERT_TRUE(test::run_quietly({"rsvg-convert", (dir / "qr.svg").string(), "-o", (dir / "qr.png").string()}));
        EXPECT_EQ(test::command_output({"zbarimg", "-q", "--raw", (dir / "qr.png").string()}), text + "\n");
    }
}

}  // namespace
}  // namespace sv
