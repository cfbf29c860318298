#pragma once
// A small pool of threads for blocking work (network exchanges, dialogs'
// waits): tasks run in the order given, on up to `max_threads` threads that
// are started as the work needs them. Destroying the pool waits for the
// tasks already given.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sv {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 16);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> task);

private:
    void worker();

    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace sv
