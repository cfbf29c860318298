#pragma once
// Watches kept on a server under test while it works: how slowly
// "/api/info" answers, and how much memory the server and its children
// hold together.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace sv::test {

// Asks "/api/info" every 20 ms and keeps the slowest answer and the number
// of failed ones.
class InfoWatch {
public:
    explicit InfoWatch(std::uint16_t port);
    InfoWatch(const InfoWatch&) = delete;
    InfoWatch& operator=(const InfoWatch&) = delete;
    ~InfoWatch() { finish(); }
    void finish();
    std::chrono::steady_clock::duration slowest() const { return slowest_; }
    int failures() const { return failures_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::chrono::steady_clock::duration> slowest_{std::chrono::steady_clock::duration::zero()};
    std::atomic<int> failures_{0};
    std::thread thread_;
};

// Samples the resident memory of a process and all its descendants every
// 20 ms and keeps the largest sum.
class FamilyMemoryWatch {
public:
    explicit FamilyMemoryWatch(int pid);
    FamilyMemoryWatch(const FamilyMemoryWatch&) = delete;
    FamilyMemoryWatch& operator=(const FamilyMemoryWatch&) = delete;
    ~FamilyMemoryWatch() { finish(); }
    void finish();
    std::uint64_t peak() const { return peak_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

}  // namespace sv::test
