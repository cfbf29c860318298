/*
 * Checks a text type whose copies share one storage, and a pool that hands out such texts. The
 * tests start with reading and comparing, go on to copying, moving and reassigning, then repeat
 * copying and dropping from several threads. Equality and sharing are checked separately, through
 * == and same_storage, because equal texts may live in different storage.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/shared_text.h"

namespace sv {
namespace {

TEST(SharedText, ReadsAndComparesLikeItsText) {
    struct Case {
        SharedText text;
        std::string expected;
    };
    // The last case passes the length 3 explicitly, as building the string from the literal alone
    // would stop at the zero byte and test only "a".
    const Case cases[] = {
        {SharedText(), ""},
        {SharedText(""), ""},
        {SharedText("Root"), "Root"},
        {SharedText(std::string("July 2024")), "July 2024"},
        {SharedText(std::string_view("/home/ann/Pictures/a very long folder name")),
         "/home/ann/Pictures/a very long folder name"},
        {SharedText(std::string("a\0b", 3)), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.str(), c.expected);
        EXPECT_EQ(c.text.size(), c.expected.size());
        EXPECT_EQ(c.text.empty(), c.expected.empty());
        EXPECT_TRUE(c.text == c.expected);
        EXPECT_TRUE(c.text == std::string_view(c.expected));
        EXPECT_TRUE(c.text == SharedText(c.expected));
        EXPECT_FALSE(c.text == c.expected + "x");
        EXPECT_EQ(std::string_view(c.text), c.expected);
        EXPECT_EQ(c.text + "/x", c.expected + "/x");
        EXPECT_EQ("x/" + c.text, "x/" + c.expected);
    }
    EXPECT_TRUE(SharedText("video") == "video");
    EXPECT_TRUE(SharedText("video") != "photo");
}

TEST(SharedText, CopiesShareOneTextAndOutliveTheOriginal) {
    SharedText copy;
    {
        // The inner scope destroys both original and moved, leaving copy as the sole holder when
        // its text is read again below.
        SharedText original(std::string(100, 'a'));
        copy = original;
        EXPECT_TRUE(copy.same_storage(original));
        SharedText moved(std::move(original));
        EXPECT_TRUE(moved.same_storage(copy));
        EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): a moved-from text reads ""
    }
    EXPECT_EQ(copy.str(), std::string(100, 'a'));
    // Going through a reference keeps compilers from warning about a plain self-assignment.
    // Releasing the old text before taking the new one would lose it here.
    const SharedText& same = copy;
    copy = same;  // assigning itself keeps the text
    EXPECT_EQ(copy.str(), std::string(100, 'a'));
    copy = "other";
    EXPECT_EQ(copy, "other");
    // Equal texts made apart are equal without sharing.
    EXPECT_EQ(SharedText("same"), SharedText("same"));
    EXPECT_FALSE(SharedText("same").same_storage(SharedText("same")));
}

TEST(SharedText, CopiedAndDroppedOnManyThreadsAtOnce) {
    const SharedText shared(std::string(64, 'x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Every round takes two copies and drops them at different moments: a lets go at
                // the assignment while b still holds the text until the round ends.
                SharedText a = shared;
                SharedText b = a;
                a = SharedText();
            }
        });
    }
    // The threads use shared by reference, so they must all finish before it is read and
    // destroyed.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.str(), std::string(64, 'x'));
}

TEST(TextPool, EqualTextsAskedTogetherShareOneText) {
    TextPool pool;
    const SharedText jpeg = pool.get("image/jpeg");
    const SharedText mp4 = pool.get("video/mp4");
    EXPECT_TRUE(pool.get("image/jpeg").same_storage(jpeg));
    EXPECT_TRUE(pool.get(std::string("video/mp4")).same_storage(mp4));
    EXPECT_FALSE(jpeg.same_storage(mp4));
    EXPECT_TRUE(pool.get("").empty());
    // Past what it keeps, the pool still answers the right text, each time.
    for (int i = 0; i < 100; ++i) {
        const std::string text = "month " + std::to_string(i);
        EXPECT_EQ(pool.get(text), text);
    }
    // After a hundred other texts only equality is checked, not same_storage, since the pool may
    // no longer keep the first one.
    EXPECT_EQ(pool.get("image/jpeg"), "image/jpeg");
}

}  // namespace
}  // namespace sv
