#pragma once
// Whether a scan, a walk or a preparation job still belongs to the newest scan.

#include <cstdint>

#include "server/app_state.h"

namespace sv {

// True when `generation` equals the stored scan generation.
bool scan_is_current(const AppState& state, std::uint64_t generation);

}  // namespace sv
