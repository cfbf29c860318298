/*
 * Runs tasks from one queue on threads that share a mutex and a condition variable. submit()
 * queues a task and may start a thread, while worker() takes tasks from the front. The destructor
 * raises the stop flag and joins, and workers leave only once the queue is empty.
 */
#include "util/blocking_pool.h"

#include <utility>

namespace sv {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void BlockingPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Another thread only when nobody is free to take the task.
        if (idle_ < tasks_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { worker(); });
    }
    wake_.notify_one();
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;  // stopping and nothing left
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, so that submit() and the other workers can go on.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace sv
