#pragma once
// What the TV side owns: the known-TV list and the gate that lets one
// discovery pass run at a time. Copies share both.

#include <memory>
#include <vector>

#include "tv/discovery_gate.h"
#include "tv/roku_device.h"
#include "util/guarded.h"

namespace sv {

struct TvState {
    Shared<std::vector<RokuDevice>> rokus = make_shared_part<std::vector<RokuDevice>>();
    // One TV discovery pass at a time; callers that ask meanwhile share it.
    std::shared_ptr<DiscoveryGate> discovery = std::make_shared<DiscoveryGate>();
};

}  // namespace sv
