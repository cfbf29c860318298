#include "library/picture_work.h"

#include <algorithm>
#include <condition_variable>

#include "library/library_state.h"

namespace sv {
namespace fs = std::filesystem;

struct PictureRender {
    bool done = false;
    bool made = false;
    std::condition_variable finished;
};

namespace {

// Ends a render however `make` ends: its waiters get its result and the
// next asker starts afresh.
class RenderEnd {
public:
    RenderEnd(PictureWork& work, const fs::path& output, std::shared_ptr<PictureRender> render, bool counted)
        : work_(work), output_(output), render_(std::move(render)), counted_(counted) {}
    RenderEnd(const RenderEnd&) = delete;
    RenderEnd& operator=(const RenderEnd&) = delete;
    ~RenderEnd() {
        const std::lock_guard lock(work_.mutex);
        render_->done = true;
        render_->made = made;
        work_.renders.erase(output_);
        if (counted_) --work_.requests_waiting;
        render_->finished.notify_all();
    }

    bool made = false;

private:
    PictureWork& work_;
    const fs::path& output_;
    std::shared_ptr<PictureRender> render_;
    bool counted_;
};

}  // namespace

void limit_picture_requests(LibraryState& state, std::size_t most) {
    const std::lock_guard lock(state.pictures->mutex);
    state.pictures->request_limit = std::max<std::size_t>(most, 1);
}

bool make_picture_once(LibraryState& state, const fs::path& output, PictureAsker asker,
                       std::chrono::milliseconds wait, const std::function<bool()>& make) {
    PictureWork& work = *state.pictures;
    const bool counted = asker == PictureAsker::request;
    std::unique_lock lock(work.mutex);
    if (counted && work.requests_waiting >= work.request_limit) return false;

    if (const auto it = work.renders.find(output); it != work.renders.end()) {
        const std::shared_ptr<PictureRender> render = it->second;
        if (counted) ++work.requests_waiting;
        const bool done = render->finished.wait_for(lock, wait, [&] { return render->done; });
        if (counted) --work.requests_waiting;
        return done && render->made;
    }

    auto render = std::make_shared<PictureRender>();
    work.renders.emplace(output, render);
    if (counted) ++work.requests_waiting;
    RenderEnd end(work, output, std::move(render), counted);
    lock.unlock();
    end.made = make();
    return end.made;
}

}  // namespace sv
