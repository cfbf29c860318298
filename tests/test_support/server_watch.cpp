/*
 * Each watch polls on its own thread from construction until finish(), sharing only atomics with
 * its readers; the results are final once finish() has returned.
 */
#include "test_support/server_watch.h"

#include <exception>

#include "test_support/http_client.h"
#include "test_support/processes.h"

namespace sv::test {

using Clock = std::chrono::steady_clock;

// thread_ is declared last in the class, so the atomics this loop uses are initialised before it
// starts.
InfoWatch::InfoWatch(std::uint16_t port)
    : thread_([this, port] {
          while (!stop_) {
              const auto start = Clock::now();
              int status = 0;
              try {
                  status = get(port, "/api/info").status;
              } catch (const std::exception&) {
                  // The server is gone: counted below.
              }
              const auto took = Clock::now() - start;
              // An exception leaves status at 0, so it counts too.
              if (status != 200) ++failures_;
              if (took > slowest_.load()) slowest_ = took;
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      }) {}

void InfoWatch::finish() {
    stop_ = true;
    // When the destructor calls this after an explicit finish(), the thread is no longer joinable.
    if (thread_.joinable()) thread_.join();
}

FamilyMemoryWatch::FamilyMemoryWatch(int pid)
    : thread_([this, pid] {
          while (!stop_) {
              const std::uint64_t now = family_memory(pid);
              if (now > peak_.load()) peak_ = now;
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      }) {}

void FamilyMemoryWatch::finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace sv::test
