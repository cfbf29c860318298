/*
 * Compares a generation with the stored one; a later raise outdates the answer.
 */
#include "library/scan_generation.h"

namespace sv {

bool scan_is_current(const AppState& state, std::uint64_t generation) {
    return state.scan_generation->read([&](std::uint64_t current) { return current == generation; });
}

}  // namespace sv
