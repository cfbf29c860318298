#pragma once
// The preparation workers: detached threads that take jobs from the shared
// queue one at a time for the life of the program.

#include <memory>

#include "library/library_state.h"

namespace sv {

// Runs one preparation job.
void run_prep_job(LibraryState& state, const PrepJob& job);

// Waits for jobs and runs them, for ever.
[[noreturn]] void preparation_worker_loop(LibraryState state, std::shared_ptr<JobQueue> jobs);

}  // namespace sv
