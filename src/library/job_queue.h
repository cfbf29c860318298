#pragma once
// An unbounded first-in-first-out queue of preparation jobs. Any number of
// threads send; the preparation workers share the receiving end and take
// one job at a time.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "library/scan_records.h"

namespace sv {

class JobQueue {
public:
    void send(PrepJob job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    // Waits until a job is there and takes it.
    PrepJob receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty(); });
        PrepJob job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PrepJob> jobs_;
};

}  // namespace sv
