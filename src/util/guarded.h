#pragma once
// A value behind a readers-writer lock. Readers copy out what they need;
// writers change the value in place. A writer that fails half-way through a
// change ends the program: nobody may go on with half-written state.

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace sv {

[[noreturn]] inline void die_with_poisoned_lock(const char* what) noexcept {
    std::fprintf(stderr, "fatal: a thread failed while changing shared state (%s)\n", what);
    std::fflush(stderr);
    std::terminate();
}

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Calls f(const T&) under the read lock and returns its result.
    template <typename F>
    decltype(auto) read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // Calls f(T&) under the write lock and returns its result.
    template <typename F>
    decltype(auto) write(F&& f) {
        std::unique_lock lock(mutex_);
        try {
            return std::forward<F>(f)(value_);
        } catch (const std::exception& e) {
            die_with_poisoned_lock(e.what());
        } catch (...) {
            die_with_poisoned_lock("unknown error");
        }
    }

    T snapshot() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    void replace(T next) {
        std::unique_lock lock(mutex_);
        value_ = std::move(next);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

// A guarded value that copies of a state record share.
template <typename T>
using Shared = std::shared_ptr<Guarded<T>>;

template <typename T>
Shared<T> make_shared_part(T initial = T{}) {
    return std::make_shared<Guarded<T>>(std::move(initial));
}

}  // namespace sv
