// One running copy per user: the first claim listens, a later one hands its
// launch over and learns that it should end.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "test_support/temp_dir.h"

namespace sv {
namespace {

using test::TempDir;

TEST(SingleInstance, LaterLaunchHandsOverItsArgumentsAndFolder) {
    TempDir dir;
    // A socket file left behind by a copy that crashed does not stop the next.
    test::write_text(dir / "app.sock", "stale");

    const InstanceClaim first = claim_single_instance(dir.path(), "app", {});
    ASSERT_TRUE(first.listener) << first.error.value_or("");
    std::promise<HandOver> received;
    serve_hand_overs(first.listener, [&](HandOver launch) { received.set_value(std::move(launch)); });

    const HandOver launch{{"--flag", "a file \u00e9.mp4", ""}, "/home/me/Videos"};
    const InstanceClaim second = claim_single_instance(dir.path(), "app", launch);
    EXPECT_FALSE(second.listener);
    EXPECT_FALSE(second.error) << *second.error;

    auto arrived = received.get_future();
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const HandOver got = arrived.get();
    EXPECT_EQ(got.arguments, launch.arguments);
    EXPECT_EQ(got.working_directory, launch.working_directory);
}

TEST(SingleInstance, HandOverMessageRoundTripsAndRejectsJunk) {
    const HandOver launch{{"a", "b\nc", "\"quoted\""}, "/tmp/x y"};
    const auto parsed = parse_hand_over(hand_over_text(launch));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->arguments, launch.arguments);
    EXPECT_EQ(parsed->working_directory, launch.working_directory);
    EXPECT_FALSE(parse_hand_over("not json"));
    EXPECT_FALSE(parse_hand_over("[1,2]"));
}

}  // namespace
}  // namespace sv
