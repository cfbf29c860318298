#pragma once
// Lets one discovery pass run at a time. Callers that ask while a pass is
// running wait for it and share its result instead of starting their own.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tv/roku_device.h"

namespace sv {

struct DiscoveryGate {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    std::uint64_t passes_finished = 0;
    std::vector<RokuDevice> last_result;
};

}  // namespace sv
