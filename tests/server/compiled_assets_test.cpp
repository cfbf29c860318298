/*
 * These tests check the pictures built into the program against the files in the source tree and
 * against the sizes the page layout relies on. A table of expected names and sizes drives both the
 * content test and the name list test, and a small PNG reader takes the real size from the
 * embedded bytes. The last test makes sure that lookup is by exact name, so adding or resizing a
 * picture means changing the table too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "server/compiled_assets.h"

namespace sv {
namespace {

struct PictureSize {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
};

// Every picture the pages ask for, with the pixel size the pages lay out.
constexpr PictureSize expected_pictures[] = {
    {"wi-fi.png", 242, 177},
    {"photos.png", 351, 344},
    {"shared.png", 377, 370},
    {"videos.png", 343, 344},
    {"settings.png", 307, 302},
    {"preparing.png", 306, 303},
    {"arrow-down.png", 307, 302},
    {"ready-to-watch.png", 1824, 862},
    {"solvarinetv-logo.png", 2172, 724},
    {"windows-main-screen-background.png", 1536, 1024},
    {"windows-main-screen-background-glow.png", 1920, 819},
};

// Builds the number from four bytes, highest first: 00 00 00 F2 gives 242. The caller must make
// sure that at + 4 lies within the bytes. Without the cast to unsigned char, a byte such as F2
// could be negative and would fill the upper bits with ones.
std::uint32_t read_big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Width and height stay 0 unless valid is true.
struct PngHeader {
    bool valid = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The PNG signature, then the first chunk, which must be a 13-byte IHDR
// holding width and height; the file must close with the IEND chunk.
PngHeader read_png_header(std::string_view bytes) {
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // The length is given because the text starts with NUL bytes; without it the view would end at
    // the first one and be empty.
    constexpr std::string_view iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    PngHeader header;
    // The smallest accepted size is 8 + 25 + 12 = 45 bytes. The 25 is the IHDR chunk: 4 for
    // length, 4 for type, 13 for data and 4 for checksum. This check comes first because the reads
    // below, up to byte 23, rely on it.
    if (bytes.size() < 8 + 25 + iend.size() || bytes.substr(0, 8) != signature) {
        return header;
    }
    if (read_big_endian(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
        return header;
    }
    if (bytes.substr(bytes.size() - iend.size()) != iend) {
        return header;
    }
    header.valid = true;
    // The chunk data starts at 16, after the 8-byte signature, the length and the type; width
    // takes four bytes and height the next four.
    header.width = read_big_endian(bytes, 16);
    header.height = read_big_endian(bytes, 20);
    return header;
}

std::string read_committed_picture(std::string_view name) {
    const std::string path = std::string(SOLVARINE_SOURCE_DIR) + "/assets/pictures/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened is recorded as a failure, but the function still returns, with
    // an empty string.
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CompiledAssets, EveryPictureIsAPngOfItsSizeAndEqualsTheCommittedFile) {
    for (const auto& expected : expected_pictures) {
        SCOPED_TRACE(std::string(expected.name));
        const auto bytes = compiled_picture(expected.name);
        ASSERT_TRUE(bytes);
        const auto header = read_png_header(*bytes);
        ASSERT_TRUE(header.valid);
        EXPECT_EQ(header.width, expected.width);
        EXPECT_EQ(header.height, expected.height);
        // Comparing inside EXPECT_TRUE keeps the picture bytes out of the failure message.
        EXPECT_TRUE(*bytes == read_committed_picture(expected.name)) << "embedded bytes differ from the file";
    }
}

TEST(CompiledAssets, NameListHoldsExactlyTheElevenPictures) {
    const auto names = compiled_picture_names();
    std::set<std::string_view> listed(names.begin(), names.end());
    // A set drops duplicates, so a smaller size reveals a repeated name.
    EXPECT_EQ(listed.size(), names.size()) << "a name is listed twice";
    std::set<std::string_view> wanted;
    for (const auto& expected : expected_pictures) {
        wanted.insert(expected.name);
    }
    EXPECT_EQ(listed, wanted);
    // Each listed name finds its own picture, not a neighbour's.
    std::set<const char*> starts;
    for (const auto name : names) {
        const auto bytes = compiled_picture(name);
        ASSERT_TRUE(bytes) << name;
        starts.insert(bytes->data());
    }
    // Two names that led to the same bytes would share a start address and make this set smaller.
    EXPECT_EQ(starts.size(), names.size());
}

TEST(CompiledAssets, UnknownNamesAndPathTricksFindNothing) {
    // The lookup neither trims, decodes nor resolves the name. The explicit length 10 keeps the
    // NUL byte after the nine characters of wi-fi.png, which a plain literal would lose.
    const std::string_view names[] = {
        "",
        "WI-FI.png",                        // letter case counts
        "wi-fi",                            // no extension
        "wi-fi.PNG",
        " wi-fi.png",
        "wi-fi.png ",
        "wi-fi.png/",
        "/wi-fi.png",
        "./wi-fi.png",
        "../pictures/wi-fi.png",
        "src/../wi-fi.png",
        "src/wi-fi.svg",
        "..",
        "../../CMakeLists.txt",
        "%2e%2e/wi-fi.png",
        "wi-fi.png?v=1",
        std::string_view("wi-fi.png\0", 10),  // a trailing NUL byte
        "missing.png",
    };
    for (const auto name : names) {
        EXPECT_FALSE(compiled_picture(name)) << name;
    }
}

}  // namespace
}  // namespace sv
