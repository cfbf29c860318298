#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "library/media_id.h"

namespace sv {
namespace {

TEST(MediaId, KnownValueAndCaseFolding) {
    EXPECT_EQ(media_id("abc"), "S1dBBRmiH-dMch1L99QLjQ");
    EXPECT_EQ(media_id("ABC"), "S1dBBRmiH-dMch1L99QLjQ");
    // Capitals and backslashes fold to the same id; other separators do not.
    EXPECT_EQ(media_id("C:\\Media\\Trip\\IMG_1.JPG"), media_id("c:\\media\\trip\\img_1.jpg"));
    EXPECT_NE(media_id("C:\\Media\\Trip\\IMG_1.JPG"), media_id("c:/media/trip/img_1.jpg"));
}

TEST(MediaId, FullUnicodeLowerCase) {
    // Capital sigma at the end of a word becomes the final small sigma.
    EXPECT_EQ(media_id("\xCE\x9F\xCE\xA3"), media_id("\xCE\xBF\xCF\x82"));   // ΟΣ = ος
    EXPECT_NE(media_id("\xCE\x9F\xCE\xA3"), media_id("\xCE\xBF\xCF\x83"));   // not σ
    EXPECT_EQ(media_id("\xC3\x89t\xC3\xA9"), media_id("\xC3\xA9t\xC3\xA9"));  // Été = été
}

TEST(MediaId, InvalidUtf8IsRepairedFirst) {
    EXPECT_EQ(media_id("a\xFF" "b"), media_id("a\xEF\xBF\xBD" "b"));
}

TEST(MediaId, TwoPartsGiveTheIdOfTheJoinedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"/home/me/Pictures/", "IMG_20230105_101500.JPG"},
        {"C:\\Media\\", "Trip\\A.jpg"},
        {"/Photos/", ""},
        {"", "ABC"},
        {"/Fotos/\xC3\x89t\xC3\xA9/", "IMG.jpg"},  // Été
        {"/media/", "\xCE\x9F\xCE\xA3.jpg"},          // a final sigma at the end of the name's word
        {"/media/\xCE\x9F", "\xCE\xA3"},               // and one whose word starts in the folder
        {"/media/a\xCE", "\xA3"},                        // one character split across the two parts
        {"/media/", "bad\xFF.jpg"},
    };
    for (const auto& [first, second] : cases) {
        EXPECT_EQ(media_id(first, second), media_id(first + second)) << first << second;
    }
}

TEST(MediaId, AlwaysTwentyTwoUrlSafeCharacters) {
    for (const std::string& text : {std::string(), std::string("x"), std::string(5000, 'q'),
                                    std::string("/home/me/Pictures/\xE6\x97\xA5\xE6\x9C\xAC.jpg")}) {
        const std::string id = media_id(text);
        EXPECT_EQ(id.size(), 22u) << text;
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << id;
    }
}

}  // namespace
}  // namespace sv
