/*
 * Reads scan progress and index size for reporting; progress_to_json works on the value passed in
 * and touches no shared state.
 */
#include "library/progress.h"

namespace sv {

ScanProgress progress_snapshot(const LibraryState& state) { return state.progress->snapshot(); }

Json progress_to_json(const ScanProgress& progress) {
    return Json{{"current", progress.current},
                {"indexed", progress.indexed},
                {"prepared", progress.prepared},
                {"queued", progress.queued},
                {"scanning", progress.scanning}};
}

// Counts the published index, which can lag behind progress.indexed during a scan.
std::uint64_t file_count(const LibraryState& state) {
    return std::uint64_t{state.index->current()->size()};
}

}  // namespace sv
