#include "test_support/wait_until.h"

#include <exception>
#include <string>
#include <thread>

namespace sv::test {

::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& condition,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last_error;
    for (;;) {
        try {
            if (condition()) return ::testing::AssertionSuccess();
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto failure = ::testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what
                                                 << ", and it did not happen";
    if (!last_error.empty()) failure << " (last error: " << last_error << ")";
    return failure;
}

}  // namespace sv::test
