#pragma once
// Copies of the scan progress and the index size, and the progress's JSON form.

#include <cstdint>

#include "library/library_state.h"
#include "util/json_text.h"

namespace sv {

ScanProgress progress_snapshot(const LibraryState& state);

// {"current": ..., "indexed": ..., "prepared": ..., "queued": ..., "scanning": ...}
Json progress_to_json(const ScanProgress& progress);

// The number of items in the index.
std::uint64_t file_count(const LibraryState& state);

}  // namespace sv
