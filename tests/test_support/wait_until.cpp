#include "test_support/wait_until.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

namespace sv::test {

::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& condition,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Quick looks at first, then fewer: a condition that runs a program
    // (a screenshot, say) must not take the machine from what it waits for.
    std::chrono::milliseconds pause(5);
    std::string last_error;
    for (;;) {
        try {
            if (condition()) return ::testing::AssertionSuccess();
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    auto failure = ::testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what
                                                 << ", and it did not happen";
    if (!last_error.empty()) failure << " (last error: " << last_error << ")";
    return failure;
}

}  // namespace sv::test
