#include "library/picture_work.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "library/library_state.h"

namespace sv {
namespace fs = std::filesystem;

struct PictureRender {
    bool done = false;
    bool made = false;
    std::condition_variable finished;
};

namespace {

// Tells every watcher that a waiting request has stopped waiting.
void turn_freed(PictureWork& work) {
    std::vector<std::function<void()>> watchers;
    {
        const std::lock_guard lock(work.mutex);
        for (const auto& [number, watcher] : work.turn_watchers) watchers.push_back(watcher);
    }
    for (const auto& watcher : watchers) watcher();
}

// Ends a render however `make` ends: its waiters get its result and the
// next asker starts afresh.
class RenderEnd {
public:
    RenderEnd(PictureWork& work, const fs::path& output, std::shared_ptr<PictureRender> render, bool counted)
        : work_(work), output_(output), render_(std::move(render)), counted_(counted) {}
    RenderEnd(const RenderEnd&) = delete;
    RenderEnd& operator=(const RenderEnd&) = delete;
    ~RenderEnd() {
        {
            const std::lock_guard lock(work_.mutex);
            render_->done = true;
            render_->made = made;
            work_.renders.erase(output_);
            if (counted_) --work_.requests_waiting;
            render_->finished.notify_all();
        }
        if (counted_) turn_freed(work_);
    }

    bool made = false;

private:
    PictureWork& work_;
    const fs::path& output_;
    std::shared_ptr<PictureRender> render_;
    bool counted_;
};

}  // namespace

void limit_picture_requests(LibraryState& state, std::size_t most, std::chrono::milliseconds wait) {
    const std::lock_guard lock(state.pictures->mutex);
    state.pictures->request_limit = std::max<std::size_t>(most, 1);
    state.pictures->request_wait = wait;
}

std::chrono::milliseconds picture_request_wait(const LibraryState& state) {
    const std::lock_guard lock(state.pictures->mutex);
    return state.pictures->request_wait;
}

std::uint64_t watch_picture_turns(LibraryState& state, std::function<void()> turn_free) {
    const std::lock_guard lock(state.pictures->mutex);
    const std::uint64_t number = state.pictures->next_watcher++;
    state.pictures->turn_watchers.emplace(number, std::move(turn_free));
    return number;
}

void stop_watching_picture_turns(LibraryState& state, std::uint64_t watcher) {
    const std::lock_guard lock(state.pictures->mutex);
    state.pictures->turn_watchers.erase(watcher);
}

PictureOutcome make_picture_once(LibraryState& state, const fs::path& output, PictureAsker asker,
                                 std::chrono::milliseconds wait, const std::function<bool()>& make) {
    PictureWork& work = *state.pictures;
    const bool counted = asker == PictureAsker::request;
    std::unique_lock lock(work.mutex);
    if (counted && work.requests_waiting >= work.request_limit) return PictureOutcome::busy;

    if (const auto it = work.renders.find(output); it != work.renders.end()) {
        const std::shared_ptr<PictureRender> render = it->second;
        if (counted) ++work.requests_waiting;
        const bool done = render->finished.wait_for(lock, wait, [&] { return render->done; });
        const bool made = done && render->made;
        if (counted) {
            --work.requests_waiting;
            lock.unlock();
            turn_freed(work);
        }
        return made ? PictureOutcome::made : PictureOutcome::failed;
    }

    auto render = std::make_shared<PictureRender>();
    work.renders.emplace(output, render);
    if (counted) ++work.requests_waiting;
    RenderEnd end(work, output, std::move(render), counted);
    lock.unlock();
    end.made = make();
    return end.made ? PictureOutcome::made : PictureOutcome::failed;
}

PictureFound make_requested_picture(LibraryState& state, const fs::path& output, std::chrono::milliseconds wait,
                                    const std::function<bool()>& make) {
    if (wait <= std::chrono::milliseconds::zero()) return {};
    switch (make_picture_once(state, output, PictureAsker::request, wait, make)) {
        case PictureOutcome::made:
            return {output};
        case PictureOutcome::busy:
            return {std::nullopt, true};
        case PictureOutcome::failed:
            break;
    }
    return {};
}

}  // namespace sv
