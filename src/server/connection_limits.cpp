/*
 * Counts open connections under one mutex, in total and by address text, so each successful admit
 * needs one release with the same text.
 */
#include "server/connection_limits.h"

namespace sv {

bool ConnectionLimits::admit(const std::string& address, bool loopback) {
    std::lock_guard lock(mutex_);
    if (open_ >= options_.total) return false;
    std::size_t& mine = per_address_[address];
    if (!loopback) {
        // A reserve as large as the total leaves other peers 0 places instead of wrapping below
        // zero.
        const std::size_t shared = options_.total > options_.loopback_reserve
                                       ? options_.total - options_.loopback_reserve
                                       : 0;
        if (open_ >= shared || mine >= options_.per_address) {
            // The lookup above created this entry, so a refused newcomer's zero count is removed
            // again.
            if (mine == 0) per_address_.erase(address);
            return false;
        }
    }
    ++mine;
    ++open_;
    return true;
}

void ConnectionLimits::release(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = per_address_.find(address);
    if (it == per_address_.end()) return;
    --open_;
    if (--it->second == 0) per_address_.erase(it);
}

}  // namespace sv
