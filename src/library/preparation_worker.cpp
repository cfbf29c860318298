#include "library/preparation_worker.h"

#include "library/preparation.h"
#include "library/scan.h"

namespace sv {

void run_prep_job(LibraryState& state, const PrepJob& job) {
    // A job queued by a scan that a newer scan replaced is dropped: the newer
    // scan has queued its own job for the same item.
    if (!scan_is_current(state, job.generation)) return;
    prepare_video(state, job.id);
}

void preparation_worker_loop(LibraryState state, std::shared_ptr<JobQueue> jobs) {
    for (;;) {
        const PrepJob job = jobs->receive();
        run_prep_job(state, job);
    }
}

}  // namespace sv
