#include "library/preparation_worker.h"

namespace sv {

void run_prep_job(AppState&, const PrepJob&) {
    // Media preparation is not built yet: jobs are taken and dropped.
}

void preparation_worker_loop(AppState state, std::shared_ptr<JobQueue> jobs) {
    for (;;) {
        const PrepJob job = jobs->receive();
        run_prep_job(state, job);
    }
}

}  // namespace sv
