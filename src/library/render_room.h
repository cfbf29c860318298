#pragma once
// Photo renders share the machine. At most one render per render turn runs
// at once (a turn per processor), and the memory their decodes take,
// estimated from each picture's header before anything is decoded, stays
// within one budget for the whole program: without it, every turn could
// hold a picture at its pixel limit at the same time. A render that does
// not fit waits for room until its deadline; one picture larger than the
// whole budget (but within its pixel limit) runs once no other render does,
// and nothing else starts while it runs. Large renders leave the last
// eighth of the budget to small ones, such as an ordinary photo's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sv {

// The budget for a machine with `physical` bytes of memory: a quarter of
// it, at least 256 MiB and at most 960 MiB; 960 MiB when the size is not
// known. The program, its other work and the estimates' slack fit beside
// it within 1.2 GB, and a small machine keeps most of its memory for
// everything else.
std::uint64_t picture_memory_budget_for(std::optional<std::uint64_t> physical);

// The budget in force (this machine's unless set) and the number of render
// turns (one per processor, at least two, unless set). Setting them is for
// tests; renders running keep the share they hold.
std::uint64_t picture_memory_budget();
void set_picture_memory_budget(std::uint64_t bytes);
std::ptrdiff_t photo_render_limit();
void set_photo_render_turns(std::ptrdiff_t turns);

// A render's turn and its share of the budget, given back when destroyed.
class RenderRoom {
public:
    RenderRoom() = default;
    explicit RenderRoom(std::uint64_t cost) : cost_(cost), held_(true) {}
    RenderRoom(RenderRoom&& other) noexcept;
    RenderRoom& operator=(RenderRoom&& other) noexcept;
    RenderRoom(const RenderRoom&) = delete;
    RenderRoom& operator=(const RenderRoom&) = delete;
    ~RenderRoom();

    explicit operator bool() const { return held_; }

private:
    void give_back();
    std::uint64_t cost_ = 0;
    bool held_ = false;
};

// Waits until a render turn and `cost` bytes of the budget are free (or no
// other render runs at all), or until `latest_start`: an empty room then.
RenderRoom take_render_room(std::uint64_t cost, std::chrono::steady_clock::time_point latest_start);

// What renders hold right now: their number and their estimated memory.
struct RenderLoad {
    std::ptrdiff_t renders = 0;
    std::uint64_t bytes = 0;
};
RenderLoad render_load();

}  // namespace sv
