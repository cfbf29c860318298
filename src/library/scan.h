#pragma once
// The folder scan: walks the saved media folders, builds the media index and
// the preparation registry privately, publishes them into the shared state
// (registry first, then index; partial publications at most every 400 ms,
// made by the thread that collects the built items while the walk goes on)
// and queues preparation jobs. Every start of a scan raises the scan generation;
// a scan whose generation is no longer the newest changes nothing more.
//
// Lock order: a scan checks its generation while it holds the write lock of
// `registry`, `index` or `progress`, so a stale scan can never swap in its
// results after a newer scan published. Nobody may take those locks while
// holding `scan_generation`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/library_snapshot.h"
#include "library/library_state.h"

namespace sv {

// Partial results are published at most this often.
inline constexpr std::chrono::milliseconds kPublishInterval{400};

struct FolderBatch;
class ScanPipeline;

// An item found by the scan, with what sorts it: newest "taken" first, then
// the lower-cased name (which lives in the item's batch).
struct ScanOrderKey {
    std::int64_t taken = 0;
    std::string_view name;
    ItemRef ref;
};

// The order of the index: true when a sorts before b. Newest "taken" first;
// equal "taken" by the lower-cased names compared byte for byte (a proper
// prefix first). Keys equal in both keep their walk order: the scan sorts
// stably.
bool index_order(const ScanOrderKey& a, const ScanOrderKey& b);

// The working state of one scan, private to its thread. The walk lists the
// folders; helper threads read the metadata of each folder's media files and
// build their items, which come back in walk order as finished batches.
struct ScanWork {
    ScanWork();
    ~ScanWork();
    ScanWork(const ScanWork&) = delete;
    ScanWork& operator=(const ScanWork&) = delete;

    std::vector<std::unique_ptr<FolderBatch>> batches;  // finished, in walk order (their sort names)
    // The items of each finished batch, in walk order: shared by every
    // snapshot published from this scan, never copied.
    std::vector<std::shared_ptr<const ItemBlock>> blocks;
    // Written by the collector under its results lock, read by the walk
    // under the same lock.
    std::size_t found = 0;                              // items in `blocks`
    // From here to `stale`: the collector's own (the walk's when it builds
    // items itself).
    std::size_t published = 0;                          // items at the last partial publication
    // The items of the first `ordered_batches` batches in index order; each
    // publication merges in only the batches that came since.
    std::vector<ScanOrderKey> ordered;
    std::size_t ordered_batches = 0;
    // Working lists of the sort, kept from one publication to the next.
    std::vector<ScanOrderKey> fresh_keys, merge_scratch;
    // The scan's registry until its first partial publication puts it in
    // place of the shared one; from then on the entries of each finished
    // batch go straight into the shared registry, each moved there once.
    PrepRegistry registry;
    bool registry_published = false;  // the shared registry is this scan's
    std::chrono::steady_clock::time_point clock;  // where the next publication interval counts from
    bool stale = false;  // a publication found a newer scan: no more publications

    bool ffmpeg = false;         // items start "preparing" when ffmpeg is there
    std::uint64_t reported = 0;  // "indexed" as last written to the progress
    // Folders (device, inode) walked already from the current media folder:
    // a folder that links reach on several paths (or a link back to a
    // folder the walk is inside of) is walked once, on the first path the
    // walk meets; each saved media folder is walked whole.
    std::set<std::pair<std::uint64_t, std::uint64_t>> walked;
    std::size_t depth = 0;  // of the folder being walked, 0 for the media folder
    std::unique_ptr<ScanPipeline> pipeline;
    bool build_here = false;  // helper threads could not be started
};

// The items found so far, in walk order.
std::vector<MediaItem> found_items(const ScanWork& work);

// Raises the scan generation and starts a scan on a detached thread.
void start_scan(LibraryState& state);

// The body of a scan thread.
void scan_thread(LibraryState state, std::uint64_t generation);

// The whole scan of generation g, on the calling thread.
void run_scan(LibraryState& state, std::uint64_t generation);

// Walks `folder` and its sub-folders into `work`. Returns false when the scan
// is no longer current (the walk stopped and every caller should stop too).
bool walk_folder(LibraryState& state, const std::string& folder, const std::string& media_folder,
                 std::uint64_t generation, ScanWork& work);

// True while `generation` is the newest scan generation.
bool scan_is_current(const LibraryState& state, std::uint64_t generation);

// Ids of the items that wait for preparation, in list order.
std::vector<std::string> preparing_ids(const std::vector<MediaItem>& items);
std::vector<std::string> preparing_ids(const LibrarySnapshot& items);

// The items of `work` in index order (newest first, then by lower-cased
// name; equal items keep the walk order), as a snapshot sharing the scan's
// blocks. Made for the end of a scan: the keys ordered so far are merged
// straight into the snapshot and given up.
SnapshotPtr ordered_snapshot(ScanWork& work);

}  // namespace sv
