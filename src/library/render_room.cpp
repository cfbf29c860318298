#include "library/render_room.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/physical_memory.h"

namespace sv {

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;
constexpr std::uint64_t smallest_budget = 256 * mebibyte;
constexpr std::uint64_t largest_budget = 960 * mebibyte;
constexpr std::ptrdiff_t most_render_turns = 256;

std::ptrdiff_t processor_turns() {
    const std::optional<unsigned> processors = logical_processor_count();
    const unsigned n = processors ? *processors : std::thread::hardware_concurrency();
    return std::clamp<std::ptrdiff_t>(n, 2, most_render_turns);
}

struct Rooms {
    std::mutex mutex;
    std::condition_variable freed;
    std::uint64_t budget = picture_memory_budget_for(physical_memory_bytes());
    std::ptrdiff_t turns = processor_turns();
    RenderLoad load;
};

// Never destroyed: detached preparation workers may still wait for room
// while the program ends.
Rooms& rooms() {
    static Rooms* const shared = new Rooms;
    return *shared;
}

}  // namespace

std::uint64_t picture_memory_budget_for(std::optional<std::uint64_t> physical) {
    if (!physical) return largest_budget;
    return std::clamp(*physical / 4, smallest_budget, largest_budget);
}

std::uint64_t picture_memory_budget() {
    Rooms& r = rooms();
    const std::lock_guard lock(r.mutex);
    return r.budget;
}

void set_picture_memory_budget(std::uint64_t bytes) {
    Rooms& r = rooms();
    {
        const std::lock_guard lock(r.mutex);
        r.budget = bytes;
    }
    r.freed.notify_all();
}

std::ptrdiff_t photo_render_limit() {
    Rooms& r = rooms();
    const std::lock_guard lock(r.mutex);
    return r.turns;
}

void set_photo_render_turns(std::ptrdiff_t turns) {
    Rooms& r = rooms();
    {
        const std::lock_guard lock(r.mutex);
        r.turns = std::clamp<std::ptrdiff_t>(turns, 1, most_render_turns);
    }
    r.freed.notify_all();
}

RenderRoom::RenderRoom(RenderRoom&& other) noexcept : cost_(other.cost_), held_(other.held_) {
    other.held_ = false;
}

RenderRoom& RenderRoom::operator=(RenderRoom&& other) noexcept {
    if (this != &other) {
        give_back();
        cost_ = other.cost_;
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

RenderRoom::~RenderRoom() { give_back(); }

void RenderRoom::give_back() {
    if (!held_) return;
    held_ = false;
    Rooms& r = rooms();
    {
        const std::lock_guard lock(r.mutex);
        r.load.renders -= 1;
        r.load.bytes -= cost_;
    }
    r.freed.notify_all();
}

RenderRoom take_render_room(std::uint64_t cost, std::chrono::steady_clock::time_point latest_start) {
    Rooms& r = rooms();
    std::unique_lock lock(r.mutex);
    // Whoever fits goes first: a small photo is not held up behind a large
    // one waiting for the whole budget. A large one that never finds room
    // within its wait gives up at its deadline. The last eighth of the
    // budget is kept for small renders (an ordinary photo), so a crowd of
    // large pictures never holds them up.
    const auto fits = [&] {
        if (r.load.renders == 0) return true;
        const std::uint64_t kept = r.budget / 8;
        const std::uint64_t usable = cost <= kept ? r.budget : r.budget - kept;
        return r.load.renders < r.turns && r.load.bytes + cost <= usable;
    };
    if (!r.freed.wait_until(lock, latest_start, fits)) return {};
    r.load.renders += 1;
    r.load.bytes += cost;
    return RenderRoom(cost);
}

RenderLoad render_load() {
    Rooms& r = rooms();
    const std::lock_guard lock(r.mutex);
    return r.load;
}

}  // namespace sv
