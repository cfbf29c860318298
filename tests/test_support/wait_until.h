#pragma once
// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

namespace sv::test {

// Checks `condition` until it holds or `limit` has passed: at once, then
// after pauses growing from 5 ms to 100 ms. An exception from the condition counts as "not yet" (a server
// that does not listen yet, say). On failure the result names `what` was
// awaited, how long, and the last exception's text, so
// ASSERT_TRUE(wait_until(...)) explains itself.
::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& condition,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace sv::test
