/*
 * Checks that a PrepEntry keeps its two optional outputs, the prepared copy and the thumbnail,
 * apart from each other and from the entry it was copied from. Each combination of set and absent
 * outputs goes through construction, copy construction and assignment. The setters then run on the
 * copies, so the original can be compared with its starting values afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/scan_records.h"

namespace sv {
namespace {

TEST(PrepEntry, OutputsAreSetClearedAndCopiedWithTheEntry) {
    struct Case {
        std::optional<std::string> prepared, thumbnail;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"/c/x.mp4", std::nullopt},
        {std::nullopt, "/t/x.jpg"},
        {"/c/x.mp4", "/t/x.jpg"},
    };
    for (const Case& c : cases) {
        const PrepEntry made("/m/x.mov", "video/quicktime", c.prepared, c.thumbnail);
        EXPECT_EQ(made.source, "/m/x.mov");
        EXPECT_EQ(made.mime, "video/quicktime");
        EXPECT_EQ(made.prepared(), c.prepared);
        EXPECT_EQ(made.thumbnail(), c.thumbnail);

        // A copy is its own: changing it leaves the original as it was.
        PrepEntry copy = made;
        EXPECT_EQ(copy.prepared(), c.prepared);
        EXPECT_EQ(copy.thumbnail(), c.thumbnail);
        copy.set_prepared("/c/other.mp4");
        copy.set_thumbnail(std::nullopt);
        EXPECT_EQ(made.prepared(), c.prepared);
        EXPECT_EQ(made.thumbnail(), c.thumbnail);
        EXPECT_EQ(copy.prepared(), "/c/other.mp4");
        EXPECT_FALSE(copy.thumbnail());

        // Assignment onto a default-built entry must carry absent outputs over as well as set
        // ones. After both are cleared, setting the thumbnail alone must not bring the prepared
        // path back.
        PrepEntry assigned;
        assigned = made;
        EXPECT_EQ(assigned.prepared(), c.prepared);
        EXPECT_EQ(assigned.thumbnail(), c.thumbnail);
        assigned.set_prepared(std::nullopt);
        assigned.set_thumbnail(std::nullopt);
        EXPECT_FALSE(assigned.prepared());
        EXPECT_FALSE(assigned.thumbnail());
        assigned.set_thumbnail("/t/y.jpg");
        EXPECT_EQ(assigned.thumbnail(), "/t/y.jpg");
        EXPECT_FALSE(assigned.prepared());
    }
}

}  // namespace
}  // namespace sv
