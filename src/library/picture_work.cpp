/*
 * Makes sure an output picture is rendered by one asker at a time while others wanting the same
 * output wait for that result. The shared state is the PictureWork of the library, guarded by its
 * mutex, which is let go while a picture is made and while watchers are called. Requests are
 * counted against a limit and turned away as busy beyond it; other askers are not counted. A
 * failed render is remembered with the version of its source, so it is not repeated until the
 * source changes.
 */
#include "library/picture_work.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "library/library_state.h"
#include "platform/files.h"

namespace sv {
namespace fs = std::filesystem;

// Shared by the asker that renders and those waiting for it. `result` counts once `done` is true,
// and both are written under the PictureWork mutex.
struct PictureRender {
    bool done = false;
    PictureResult result = PictureResult::not_finished;
    std::condition_variable finished;
};

namespace {

// Tells every watcher that a waiting request has stopped waiting.
void turn_freed(PictureWork& work) {
    // The watchers are copied under the lock and called without it, so a watcher may itself call
    // functions here that take the mutex.
    std::vector<std::function<void()>> watchers;
    {
        const std::lock_guard lock(work.mutex);
        for (const auto& [number, watcher] : work.turn_watchers) watchers.push_back(watcher);
    }
    for (const auto& watcher : watchers) watcher();
}

// Ends a render however `make` ends: its waiters get its result, a failure
// is remembered for the source's version, and the next asker starts afresh.
class RenderEnd {
public:
    RenderEnd(PictureWork& work, const fs::path& output, std::shared_ptr<PictureRender> render,
              const std::optional<SourceVersion>& version)
        : work_(work), output_(output), render_(std::move(render)), version_(version) {}
    RenderEnd(const RenderEnd&) = delete;
    RenderEnd& operator=(const RenderEnd&) = delete;
    // Called with the lock held.
    void end() {
        // Makes a second call harmless: after a normal end the destructor must not lock again, as
        // the caller still holds the mutex.
        if (ended_) return;
        ended_ = true;
        render_->done = true;
        render_->result = result;
        // Without a known source version there is nothing to compare later, so such a failure is
        // not remembered.
        if (result == PictureResult::failed && version_) work_.failed[output_] = *version_;
        if (result == PictureResult::made) work_.failed.erase(output_);
        // Waiters keep their own shared pointer, so they can still read the result after the entry
        // is gone.
        work_.renders.erase(output_);
        render_->finished.notify_all();
    }
    ~RenderEnd() {
        // Reached without end() when `make` throws. The mutex is free at that point, so it is
        // taken here; otherwise the entry would stay and later askers would wait for a render that
        // never finishes.
        if (ended_) return;
        const std::lock_guard lock(work_.mutex);
        end();
    }

    // Stays not_finished when `make` throws, so no failure is recorded and a waiter with time left
    // may render.
    PictureResult result = PictureResult::not_finished;

private:
    PictureWork& work_;
    // A reference, like version_: both must outlive this object.
    const fs::path& output_;
    std::shared_ptr<PictureRender> render_;
    const std::optional<SourceVersion>& version_;
    bool ended_ = false;
};

// Counts a request among those waiting for pictures while it waits, and
// tells the watchers when it stops.
class WaitingRequest {
public:
    explicit WaitingRequest(PictureWork& work) : work_(work) {}
    // Called with the lock held.
    void start() {
        counted_ = true;
        ++work_.requests_waiting;
    }
    WaitingRequest(const WaitingRequest&) = delete;
    WaitingRequest& operator=(const WaitingRequest&) = delete;
    // Called with the lock held; the watchers are told once it is let go.
    void stop() {
        if (!counted_) return;
        counted_ = false;
        --work_.requests_waiting;
        stopped_ = true;
    }
    ~WaitingRequest() {
        // Still counted here means an exception skipped stop(). A request that was never counted
        // tells no watcher.
        if (counted_) {
            const std::lock_guard lock(work_.mutex);
            stop();
        }
        if (stopped_) turn_freed(work_);
    }

private:
    PictureWork& work_;
    bool counted_ = false;
    bool stopped_ = false;
};

// A changed source no longer equals the remembered version and gets a new try, as does one whose
// version cannot be read now.
bool failed_before(const PictureWork& work, const fs::path& output, const std::optional<SourceVersion>& version) {
    const auto it = work.failed.find(output);
    return it != work.failed.end() && version && it->second == *version;
}

}  // namespace

void limit_picture_requests(LibraryState& state, std::size_t most, std::chrono::milliseconds wait) {
    const std::lock_guard lock(state.pictures->mutex);
    // At least 1, since a limit of 0 would answer requests as busy even with nobody waiting.
    state.pictures->request_limit = std::max<std::size_t>(most, 1);
    state.pictures->request_wait = wait;
}

std::chrono::milliseconds picture_request_wait(const LibraryState& state) {
    const std::lock_guard lock(state.pictures->mutex);
    return state.pictures->request_wait;
}

std::uint64_t watch_picture_turns(LibraryState& state, std::function<void()> turn_free) {
    const std::lock_guard lock(state.pictures->mutex);
    // The number is the key under which stop_watching_picture_turns later removes the watcher.
    const std::uint64_t number = state.pictures->next_watcher++;
    state.pictures->turn_watchers.emplace(number, std::move(turn_free));
    return number;
}

void stop_watching_picture_turns(LibraryState& state, std::uint64_t watcher) {
    const std::lock_guard lock(state.pictures->mutex);
    state.pictures->turn_watchers.erase(watcher);
}

std::optional<SourceVersion> source_version(const fs::path& source) {
    const std::optional<FileInfo> info = file_info(source);
    if (!info) return std::nullopt;
    // Both times are kept beside the size, so a replacement of equal size with the same modified
    // time still differs when its changed time does.
    return SourceVersion{info->size, info->modified.seconds, info->modified.nanoseconds, info->changed.seconds,
                         info->changed.nanoseconds};
}

PictureOutcome make_picture_once(LibraryState& state, const fs::path& output, const fs::path& source,
                                 PictureAsker asker, std::chrono::steady_clock::time_point deadline,
                                 const PictureMaker& make) {
    PictureWork& work = *state.pictures;
    // Read before rendering: if the source changes meanwhile, a failure is recorded against the
    // old version and the new one is still tried.
    const std::optional<SourceVersion> version = source_version(source);
    const bool counted = asker == PictureAsker::request;
    // Declared before the lock, so the watchers are told once it is let go.
    WaitingRequest waiting(work);
    std::unique_lock lock(work.mutex);
    // Checked ahead of the limit, so a known failure is reported as failed even when the limit is
    // reached.
    if (failed_before(work, output, version)) return PictureOutcome::failed;
    // With a limit of 4 and 4 requests waiting, the fifth is turned away at once. Requests that
    // render count as well as those that wait for another's render.
    if (counted && work.requests_waiting >= work.request_limit) return PictureOutcome::busy;
    if (counted) waiting.start();

    for (;;) {
        // Checked again on each round, because the render just waited for may have failed.
        if (failed_before(work, output, version)) break;
        if (const auto it = work.renders.find(output); it != work.renders.end()) {
            const std::shared_ptr<PictureRender> render = it->second;
            // The wait releases the mutex and holds it again on return; false means the deadline
            // came before the render was done.
            if (!render->finished.wait_until(lock, deadline, [&] { return render->done; })) break;
            if (render->result == PictureResult::made) {
                waiting.stop();
                return PictureOutcome::made;
            }
            // A render that failed is remembered (above); one that did not
            // finish leaves the picture to whoever still has time.
            if (std::chrono::steady_clock::now() + shortest_render >= deadline) break;
            continue;
        }

        auto render = std::make_shared<PictureRender>();
        // The mutex has been held since the search above, so no other asker can have registered
        // the same output in between.
        work.renders.emplace(output, render);
        RenderEnd end(work, output, std::move(render), version);
        // Let go while rendering, so that others can find this entry and wait, or render other
        // outputs.
        lock.unlock();
        end.result = make(deadline);
        lock.lock();
        end.end();
        waiting.stop();
        // An unfinished render is also reported as failed here, but end() remembers only a real
        // failure.
        return end.result == PictureResult::made ? PictureOutcome::made : PictureOutcome::failed;
    }
    waiting.stop();
    return PictureOutcome::failed;
}

PictureFound make_requested_picture(LibraryState& state, const fs::path& output, const fs::path& source,
                                    std::chrono::milliseconds wait, const PictureMaker& make) {
    // With no time to wait, nothing is looked up or rendered and the empty result is returned.
    if (wait <= std::chrono::milliseconds::zero()) return {};
    switch (make_picture_once(state, output, source, PictureAsker::request, std::chrono::steady_clock::now() + wait,
                              make)) {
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
