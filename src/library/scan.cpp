#include "library/scan.h"

#include "util/ascii.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "library/library_folders.h"
#include "library/media_id.h"
#include "library/media_types.h"
#include "library/search_text.h"
#include "library/titles.h"
#include "platform/folder_listing.h"
#include "platform/huge_pages.h"
#include "platform/memory.h"
#include "util/log.h"
#include "util/utf8.h"

namespace sv {

// The media files of one listed folder, handed to a helper thread, and the
// items it built for them.
struct FolderBatch {
    std::string folder;  // path text ending with "/"
    std::string label;   // the items' "folder"
    std::string media_folder;
    std::size_t relative_from = 0;  // where the path below the media folder starts
    bool ffmpeg = false;
    std::string names;                   // the files' names, each ended by a NUL
    std::vector<std::uint32_t> starts;  // where each name begins in `names`

    std::vector<MediaItem> items;
    std::shared_ptr<ItemBlock> block;        // made beside the items, where they will live
    std::string sort_text;                   // the lower-cased names, one after another
    std::vector<std::uint32_t> sort_starts;  // where each item's name begins (one more at the end)
    PrepRegistry entries;
    bool done = false;  // under the pipeline's mutex

    std::string_view sort_name(std::size_t i) const {
        return std::string_view(sort_text).substr(sort_starts[i], sort_starts[i + 1] - sort_starts[i]);
    }
};

// Helper threads that read metadata and build items, one folder at a time,
// and one collector thread that takes the built batches in walk order into
// the scan's list and registry and makes the partial publications, so the
// walk itself only lists folders.
class ScanPipeline {
public:
    ScanPipeline(LibraryState& state, std::uint64_t generation, ScanWork& work, unsigned threads)
        : state_(state), generation_(generation), work_(work) {
        try {
            for (unsigned i = 0; i < threads; ++i) builders_.emplace_back([this] { build_loop(); });
            collector_ = std::thread([this] { collect_loop(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~ScanPipeline() { stop(); }
    ScanPipeline(const ScanPipeline&) = delete;
    ScanPipeline& operator=(const ScanPipeline&) = delete;

    void submit(std::unique_ptr<FolderBatch> batch) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch.get());
            in_flight_.push_back(std::move(batch));
            ++submitted_;
        }
        work_ready_.notify_one();
    }

    // Waits until every submitted batch is in the scan's list.
    void wait_collected() {
        std::unique_lock lock(mutex_);
        collected_.wait(lock, [&] { return collected_count_ == submitted_; });
    }

    // Waits until every submitted batch is in the scan's list and the
    // publication the last of them brought (if any) is over.
    void wait_all() {
        std::unique_lock lock(mutex_);
        collected_.wait(lock, [&] { return collected_count_ == submitted_ && !publishing_; });
    }

    // Guards the count of found items, which the walk reads while the
    // collector adds batches.
    std::mutex& results_mutex() { return results_mutex_; }

private:
    void build_loop();
    void collect_loop();

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        work_ready_.notify_all();
        batch_done_.notify_all();
        for (std::thread& t : builders_) t.join();
        if (collector_.joinable()) collector_.join();
    }

    LibraryState& state_;
    std::uint64_t generation_;
    ScanWork& work_;
    std::mutex mutex_;
    std::condition_variable work_ready_, batch_done_, collected_;
    std::deque<FolderBatch*> queue_;
    std::deque<std::unique_ptr<FolderBatch>> in_flight_;
    std::size_t submitted_ = 0, collected_count_ = 0;
    bool publishing_ = false;
    bool stopping_ = false;
    std::mutex results_mutex_;
    std::vector<std::thread> builders_;
    std::thread collector_;
};

namespace {

constexpr std::string_view kLookingForMedia = "Looking for media\xE2\x80\xA6";
constexpr std::string_view kPreparingVideos = "Preparing videos\xE2\x80\xA6";

unsigned helper_thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n == 0 ? 2u : n, 2u, 8u);
}

std::string text_of(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : repair_utf8(bytes);
}

// Builds the item and registry entry of every file of the batch.
void build_batch(FolderBatch& batch) {
    const std::optional<OpenFolder> dir = OpenFolder::open(batch.folder);
    const std::size_t count = batch.starts.size();
    batch.block = std::make_shared<ItemBlock>();
    batch.items.reserve(count);
    batch.sort_starts.reserve(count + 1);
    batch.entries.reserve(count);
    std::string full_path = batch.folder;
    const std::size_t base_length = full_path.size();
    const std::string folder_text = text_of(batch.folder);
    // The batch's items share their folder texts and, through the pool,
    // their repeated short texts (group, type, extension, MIME type, size).
    const SharedText folder_label(batch.label);
    const SharedText root_folder(batch.media_folder);
    TextPool pool;

    for (std::size_t i = 0; i < count; ++i) {
        const char* name_bytes = batch.names.data() + batch.starts[i];
        const std::string_view name(name_bytes);
        // Metadata is read through links; a file whose metadata cannot be
        // read is still indexed, with size and time 0.
        const FileInfo info = dir ? dir->entry_info(name_bytes).value_or(FileInfo{}) : FileInfo{};
        full_path.resize(base_length);
        full_path += name;

        auto ext = file_extension(name);
        if (!ext) continue;  // the walk only hands over media names
        MediaItem item;
        item.name = text_of(name);
        item.ext = pool.get(*ext);
        const MediaKind kind = media_kind(item.ext);
        item.id = media_id(folder_text, item.name);
        const std::int64_t modified = info.modified.seconds > 0 ? info.modified.seconds : 0;
        TitleParts parts = friendly_title(item.name, modified);
        item.title = std::move(parts.title);
        item.taken = parts.taken;
        item.group = pool.get(parts.group);
        item.path = text_of(std::string_view(full_path).substr(batch.relative_from));
        std::replace(item.path.begin(), item.path.end(), '\\', '/');
        item.type = pool.get(media_kind_text(kind));
        item.mime = pool.get(mime_for_ext(item.ext));
        item.rotation = 0;
        item.size = info.size;
        item.sizeLabel = pool.get(size_label(item.size));
        item.folder = folder_label;
        item.rootFolder = root_folder;
        item.has_url = true;
        item.has_display_url = kind == MediaKind::photo;
        item.has_thumb_url = true;
        item.state = batch.ffmpeg ? Readiness::preparing : Readiness::ready;
        item.prepared = false;

        batch.entries.insert_or_assign(item.id, PrepEntry{full_path, item.mime, std::nullopt, std::nullopt});
        batch.sort_starts.push_back(static_cast<std::uint32_t>(batch.sort_text.size()));
        append_lowered(batch.sort_text, item.name);
        batch.items.push_back(std::move(item));
    }
    batch.sort_starts.push_back(static_cast<std::uint32_t>(batch.sort_text.size()));
    // The names are in the items now; their memory serves later batches.
    batch.names = std::string();
    batch.starts = std::vector<std::uint32_t>();
}

// Runs f on the part under its write lock when the scan is still current;
// the check and the change are one step, so a newer scan cannot slip in.
template <typename T, typename F>
bool write_if_current(LibraryState& state, Shared<T>& part, std::uint64_t generation, F&& f) {
    return part->write([&](T& value) {
        if (!scan_is_current(state, generation)) return false;
        f(value);
        return true;
    });
}

// Swaps `value` into the shared part when the scan is current; the previous
// shared value comes back in `value` and is freed outside the lock.
template <typename T>
bool swap_in_if_current(LibraryState& state, Shared<T>& part, std::uint64_t generation, T& value) {
    return write_if_current(state, part, generation, [&](T& shared) { std::swap(shared, value); });
}

// Moves the entries of `from` into `into`; an entry of a file walked later
// replaces one with the same id.
void add_entries(PrepRegistry& into, PrepRegistry& from) {
    into.merge(from);  // moves the nodes, copies nothing
    for (auto& [id, entry] : from) into.insert_or_assign(id, std::move(entry));
    from.clear();
}

// Moves the entries of a built batch into the scan's registry, or, once
// that is published, into the shared one (when the scan is still current).
void register_entries(LibraryState& state, std::uint64_t generation, ScanWork& work, FolderBatch& batch) {
    if (work.registry_published) {
        write_if_current(state, state.registry, generation,
                         [&](PrepRegistry& shared) { add_entries(shared, batch.entries); });
    } else {
        add_entries(work.registry, batch.entries);
    }
    batch.entries = {};
}

// Moves a built batch (its entries registered) into the scan's list.
void absorb(ScanWork& work, std::unique_ptr<FolderBatch> batch) {
    work.found += batch->items.size();
    std::shared_ptr<ItemBlock> block = std::move(batch->block);
    block->items = std::move(batch->items);
    batch->items = {};
    work.blocks.push_back(std::move(block));
    work.batches.push_back(std::move(batch));
}

// Writes the number of items found so far to the progress. With `wait`,
// waits first for every folder listed so far, and afterwards for the
// publication the last of them brought (the count is written before, so a
// publication held up by a reader never holds the count back). False when
// the scan is stale.
bool report_found(LibraryState& state, std::uint64_t generation, ScanWork& work, bool wait) {
    std::size_t found = 0;
    if (work.pipeline) {
        if (wait) work.pipeline->wait_collected();
        std::lock_guard lock(work.pipeline->results_mutex());
        found = work.found;
    } else {
        found = work.found;
    }
    if (found != work.reported) {
        if (!write_if_current(state, state.progress, generation, [&](ScanProgress& p) { p.indexed = found; })) {
            return false;
        }
        work.reported = found;
    }
    if (wait && work.pipeline) work.pipeline->wait_all();
    return true;
}

}  // namespace

bool index_order(const ScanOrderKey& a, const ScanOrderKey& b) {
    if (a.taken != b.taken) return a.taken > b.taken;
    return a.name < b.name;
}

namespace {

// Runs body(part) for part 0..parts-1, each on a thread of its own.
template <typename F>
void in_parallel(std::size_t parts, F&& body) {
    std::vector<std::thread> threads;
    threads.reserve(parts);
    try {
        for (std::size_t k = 1; k < parts; ++k) threads.emplace_back([&body, k] { body(k); });
    } catch (const std::system_error&) {
        // Fewer threads than asked: the parts without one run here.
        for (std::size_t k = threads.size() + 1; k < parts; ++k) body(k);
    }
    body(0);
    for (std::thread& t : threads) t.join();
}

// Big lists are split in this many parts for sorting and moving.
constexpr std::size_t kParallelFrom = 20000;

std::size_t parts_for(std::size_t n) { return n < kParallelFrom ? 1 : helper_thread_count(); }

// Makes room for `size` elements, at least doubling the capacity when it
// grows; a new buffer is offered huge pages before anything is written to it.
template <typename T>
void make_room(std::vector<T>& list, std::size_t size) {
    if (list.capacity() >= size) return;
    std::vector<T> grown;
    grown.reserve(std::max(size, 2 * list.capacity()));
    prefer_huge_pages(grown.data(), grown.capacity() * sizeof(T));
    grown.assign(list.begin(), list.end());
    list.swap(grown);
}

// The index order made total by the walk: keys equal in the index order
// keep the order in which the walk found them, which is the order of their
// places (batch, then slot). Sorting by it needs no stable sort.
bool walk_stable_order(const ScanOrderKey& a, const ScanOrderKey& b) {
    if (index_order(a, b)) return true;
    if (index_order(b, a)) return false;
    if (a.ref.block != b.ref.block) return a.ref.block < b.ref.block;
    return a.ref.slot < b.ref.slot;
}

// Sorts the keys: big lists in parts side by side, then the sorted parts
// are merged pairwise through `scratch`. Both lists are kept by the scan and
// used again, so a publication touches no fresh memory once they have grown.
void sort_keys(std::vector<ScanOrderKey>& keys, std::vector<ScanOrderKey>& scratch) {
    std::size_t parts = parts_for(keys.size());
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t k = 0; k <= parts; ++k) bounds[k] = keys.size() * k / parts;
    const auto at = [](std::vector<ScanOrderKey>& list, std::size_t i) {
        return list.begin() + static_cast<std::ptrdiff_t>(i);
    };
    in_parallel(parts, [&](std::size_t k) {
        std::sort(at(keys, bounds[k]), at(keys, bounds[k + 1]), walk_stable_order);
    });
    while (parts > 1) {
        make_room(scratch, keys.size());
        scratch.resize(keys.size());
        const std::size_t pairs = (parts + 1) / 2;
        in_parallel(pairs, [&](std::size_t p) {
            const std::size_t first = bounds[2 * p];
            const std::size_t middle = bounds[std::min(2 * p + 1, parts)];
            const std::size_t last = bounds[std::min(2 * p + 2, parts)];
            std::merge(at(keys, first), at(keys, middle), at(keys, middle), at(keys, last), at(scratch, first),
                       walk_stable_order);
        });
        std::vector<std::size_t> next;
        for (std::size_t p = 0; p < pairs; ++p) next.push_back(bounds[2 * p]);
        next.push_back(bounds[parts]);
        bounds = std::move(next);
        parts = bounds.size() - 1;
        keys.swap(scratch);
    }
}

// The finished batches that the index order does not hold yet, with the
// blocks of every finished batch (which the next snapshot shares).
struct NewBatches {
    std::size_t first = 0;  // the walk position of batches[0]
    std::vector<const FolderBatch*> batches;
    std::vector<std::shared_ptr<const ItemBlock>> blocks;
};

NewBatches new_batches(const ScanWork& work) {
    NewBatches fresh;
    fresh.first = work.ordered_batches;
    for (std::size_t b = work.ordered_batches; b < work.batches.size(); ++b) {
        fresh.batches.push_back(work.batches[b].get());
    }
    fresh.blocks = work.blocks;
    return fresh;
}

// Sorts the keys of the new batches into `work.fresh_keys`. A whole scan
// sorts each item once.
void sort_new_keys(ScanWork& work, const NewBatches& fresh_batches) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < fresh_batches.batches.size(); ++k) {
        count += fresh_batches.blocks[fresh_batches.first + k]->items.size();
    }
    std::vector<ScanOrderKey>& fresh = work.fresh_keys;
    fresh.clear();
    make_room(fresh, count);
    for (std::size_t k = 0; k < fresh_batches.batches.size(); ++k) {
        const std::size_t b = fresh_batches.first + k;
        const FolderBatch& batch = *fresh_batches.batches[k];
        const std::vector<MediaItem>& items = fresh_batches.blocks[b]->items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            fresh.push_back({items[i].taken, batch.sort_name(i),
                             ItemRef{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i)}});
        }
    }
    work.ordered_batches = fresh_batches.first + fresh_batches.batches.size();
    sort_keys(fresh, work.merge_scratch);
}

// Merges the sorted fresh keys into the ordered ones from the back: out(k)
// receives the key that lands at position k. Every fresh key comes later in
// the walk than every ordered one, so where two are equal in the index
// order the ordered one stays first.
template <typename Out>
void merge_from_back(const std::vector<ScanOrderKey>& ordered, std::size_t ordered_count,
                     const std::vector<ScanOrderKey>& fresh, Out&& out) {
    std::size_t i = ordered_count;
    std::size_t j = fresh.size();
    std::size_t at = i + j;
    while (j > 0) {
        if (i > 0 && index_order(fresh[j - 1], ordered[i - 1])) {
            out(--at, ordered[--i]);
        } else {
            out(--at, fresh[--j]);
        }
    }
    while (i > 0) {
        --i;
        out(--at, ordered[i]);
    }
}

// Brings `work.ordered` up to date with the new batches, merging in place:
// each publication moves the ordered keys once and touches no fresh memory
// once the lists have grown.
void extend_order(ScanWork& work, const NewBatches& fresh_batches) {
    sort_new_keys(work, fresh_batches);
    if (work.fresh_keys.empty()) return;
    std::vector<ScanOrderKey>& ordered = work.ordered;
    const std::size_t count = ordered.size();
    make_room(ordered, count + work.fresh_keys.size());
    ordered.resize(count + work.fresh_keys.size());
    // Keys already in place (before the first fresh one) need no move.
    merge_from_back(ordered, count, work.fresh_keys, [&](std::size_t at, const ScanOrderKey& key) {
        if (&ordered[at] != &key) ordered[at] = key;
    });
}

// Places of `count` items, in a list offered huge pages.
std::vector<ItemRef> new_order(std::size_t count) {
    std::vector<ItemRef> order;
    order.reserve(count);
    prefer_huge_pages(order.data(), order.capacity() * sizeof(ItemRef));
    return order;
}

// The snapshot of the ordered items.
SnapshotPtr snapshot_of(const ScanWork& work, std::vector<std::shared_ptr<const ItemBlock>> blocks) {
    std::vector<ItemRef> order = new_order(work.ordered.size());
    for (const ScanOrderKey& key : work.ordered) order.push_back(key.ref);
    return std::make_shared<LibrarySnapshot>(std::move(blocks), std::move(order));
}

// Publishes `index` when the scan is still current; the check and the swap
// are one step, so a newer scan cannot slip in between.
bool publish_if_current(LibraryState& state, std::uint64_t generation, SnapshotPtr index) {
    return state.index->publish_if(std::move(index), [&] { return scan_is_current(state, generation); });
}

// Publishes what the scan found so far, when that is more than at the last
// publication: the items stay where they are, only the order is new. The
// first publication of a scan puts the scan's registry in place of the
// shared one; the entries found after it go straight there as their batches
// finish. Runs where the batches are absorbed (the collector, or the walk
// when it builds items itself), so nothing else changes the scan's lists
// meanwhile; the walk and the helper threads go on. The next interval
// counts from the end of this publication, lengthened by three times what
// it took: a publication costs more the more was found, so publishing takes
// at most a quarter of the collector's time and a whole scan stays linear in
// its files. False when the scan is stale.
bool publish_copy(LibraryState& state, std::uint64_t generation, ScanWork& work) {
    const auto started = std::chrono::steady_clock::now();
    if (work.found == work.published) return true;
    work.published = work.found;
    if (!work.registry_published) {
        PrepRegistry replaced;  // the shared registry before this scan's, freed outside its lock
        if (!swap_in_if_current(state, state.registry, generation, work.registry)) return false;
        replaced.swap(work.registry);
        work.registry_published = true;
    }
    NewBatches fresh = new_batches(work);
    extend_order(work, fresh);
    const bool current = publish_if_current(state, generation, snapshot_of(work, std::move(fresh.blocks)));
    const auto ended = std::chrono::steady_clock::now();
    work.clock = ended + 3 * (ended - started);
    return current;
}

// Whether the interval since the last publication has passed (and the
// scan has not been found stale).
bool publication_due(const ScanWork& work) {
    return !work.stale && std::chrono::steady_clock::now() - work.clock >= kPublishInterval;
}

void publish_now(LibraryState& state, std::uint64_t generation, ScanWork& work) {
    if (!publish_copy(state, generation, work)) work.stale = true;
}

// Whether a file name has a media extension. Plain ASCII extensions (nearly
// all) are tested without an allocation; others by the full Unicode rules.
bool has_media_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view raw = name.substr(dot);
    char lower[8];
    if (raw.size() > sizeof lower) return false;
    bool ascii = true;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        lower[i] = c;
    }
    if (ascii) return media_kind(std::string_view(lower, raw.size())) != MediaKind::none;
    const auto ext = file_extension(name);
    return ext && media_kind(*ext) != MediaKind::none;
}

// Where the path below the media folder starts in a full path.
std::size_t relative_start(const std::string& media_folder) {
    if (!media_folder.empty() && media_folder.back() == '/') return media_folder.size();
    return media_folder.size() + 1;
}

// Files directly in the media folder (or in a folder without a name) belong
// to "Root"; others to the name of their folder.
std::string folder_label(const std::string& folder, const std::string& media_folder) {
    if (folder == media_folder) return "Root";
    std::string_view trimmed = folder;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "Root";
    return text_of(last);
}

}  // namespace

void ScanPipeline::build_loop() {
    for (;;) {
        FolderBatch* batch = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            batch = queue_.front();
            queue_.pop_front();
        }
        build_batch(*batch);
        {
            std::lock_guard lock(mutex_);
            batch->done = true;
        }
        batch_done_.notify_all();
    }
}

void ScanPipeline::collect_loop() {
    for (;;) {
        std::unique_ptr<FolderBatch> batch;
        {
            std::unique_lock lock(mutex_);
            batch_done_.wait(lock, [&] { return stopping_ || (!in_flight_.empty() && in_flight_.front()->done); });
            if (stopping_) return;
            batch = std::move(in_flight_.front());
            in_flight_.pop_front();
        }
        // The walk never reads the registry: a reader holding it up holds
        // up only the collector.
        register_entries(state_, generation_, work_, *batch);
        {
            std::lock_guard lock(results_mutex_);
            absorb(work_, std::move(batch));
        }
        const bool due = publication_due(work_);
        {
            std::lock_guard lock(mutex_);
            ++collected_count_;
            publishing_ = due;
        }
        collected_.notify_all();
        if (due) {
            publish_now(state_, generation_, work_);
            {
                std::lock_guard lock(mutex_);
                publishing_ = false;
            }
            collected_.notify_all();
        }
    }
}

ScanWork::ScanWork() = default;
ScanWork::~ScanWork() = default;

std::vector<MediaItem> found_items(const ScanWork& work) {
    std::vector<MediaItem> out;
    out.reserve(work.found);
    for (const auto& block : work.blocks) out.insert(out.end(), block->items.begin(), block->items.end());
    return out;
}

SnapshotPtr ordered_snapshot(ScanWork& work) {
    // The last order of the scan: the new keys are merged straight into the
    // snapshot's list, and the ordered keys are not kept.
    NewBatches fresh = new_batches(work);
    sort_new_keys(work, fresh);
    const std::size_t count = work.ordered.size() + work.fresh_keys.size();
    std::vector<ItemRef> order = new_order(count);
    order.resize(count);
    merge_from_back(work.ordered, work.ordered.size(), work.fresh_keys,
                    [&](std::size_t at, const ScanOrderKey& key) { order[at] = key.ref; });
    // The ordered keys no longer cover every batch: a later call starts over.
    work.ordered.clear();
    work.ordered_batches = 0;
    return std::make_shared<LibrarySnapshot>(std::move(fresh.blocks), std::move(order));
}

bool scan_is_current(const LibraryState& state, std::uint64_t generation) {
    return state.scan_generation->read([&](std::uint64_t current) { return current == generation; });
}

template <typename List>
std::vector<std::string> ids_preparing(const List& items) {
    std::vector<std::string> ids;
    for (const MediaItem& item : items) {
        if (item.state == Readiness::preparing) ids.push_back(item.id);
    }
    return ids;
}

std::vector<std::string> preparing_ids(const std::vector<MediaItem>& items) { return ids_preparing(items); }
std::vector<std::string> preparing_ids(const LibrarySnapshot& items) { return ids_preparing(items); }

bool walk_folder(LibraryState& state, const std::string& folder, const std::string& media_folder,
                 std::uint64_t generation, ScanWork& work) {
    if (!scan_is_current(state, generation)) return false;
    const bool top = work.depth == 0;
    if (top) work.walked.clear();

    std::optional<OpenFolder> dir = OpenFolder::open(folder);
    if (!dir) return true;  // cannot be listed: skipped silently
    const std::optional<FolderIdentity> folder_id = dir->identity();
    if (!folder_id) return true;
    const std::pair<std::uint64_t, std::uint64_t> identity{folder_id->device, folder_id->inode};
    if (!work.walked.insert(identity).second) return true;  // reached before on another path

    auto batch = std::make_unique<FolderBatch>();
    batch->folder = folder;
    if (batch->folder.empty() || batch->folder.back() != '/') batch->folder += '/';

    std::vector<std::string> subfolders;
    while (const std::optional<FolderEntry> entry = dir->next()) {
        const std::string_view name = entry->name;
        if (entry->kind == EntryKind::folder) {
            if (name.front() == '.' || ascii_iequals(name, "node_modules")) continue;
            subfolders.emplace_back(name);
        } else if (entry->kind == EntryKind::file && has_media_extension(name)) {
            batch->starts.push_back(static_cast<std::uint32_t>(batch->names.size()));
            batch->names.append(name);
            batch->names.push_back('\0');
        }
    }
    dir.reset();

    if (!batch->starts.empty()) {
        batch->label = folder_label(folder, media_folder);
        batch->media_folder = media_folder;
        batch->relative_from = relative_start(media_folder);
        batch->ffmpeg = work.ffmpeg;
        // The sort names live as long as the scan: made here, they stay out
        // of the helper threads' memory, where the items stay for good.
        batch->sort_text.reserve(batch->names.size());
        batch->sort_starts.reserve(batch->starts.size() + 1);
        if (!work.pipeline && !work.build_here) {
            try {
                work.pipeline = std::make_unique<ScanPipeline>(state, generation, work, helper_thread_count());
            } catch (const std::system_error&) {
                work.build_here = true;  // no threads to be had: build on the walking thread
            }
        }
        if (work.pipeline) {
            work.pipeline->submit(std::move(batch));
        } else {
            build_batch(*batch);
            register_entries(state, generation, work, *batch);
            absorb(work, std::move(batch));
            if (publication_due(work)) publish_now(state, generation, work);
        }
    }
    if (!report_found(state, generation, work, false)) return false;

    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t base_length = path.size();
    for (const std::string& sub : subfolders) {
        path.resize(base_length);
        path += sub;
        ++work.depth;
        const bool going_on = walk_folder(state, path, media_folder, generation, work);
        --work.depth;
        if (!going_on) return false;
    }

    // The walk of a media folder ends once every file in it has its item.
    return report_found(state, generation, work, top);
}

void run_scan(LibraryState& state, std::uint64_t generation) {
    const bool started = write_if_current(state, state.progress, generation, [](ScanProgress& p) {
        p.current = kLookingForMedia;
        p.indexed = 0;
        p.queued = 0;
        p.prepared = 0;
        p.scanning = true;
    });
    if (!started) return;

    ScanWork work;
    work.ffmpeg = state.ffmpeg.has_value();
    work.clock = std::chrono::steady_clock::now();

    for (const std::string& folder : folders_snapshot(state)) {
        if (!scan_is_current(state, generation)) return;
        if (!walk_folder(state, folder, folder, generation, work)) return;
    }
    if (!scan_is_current(state, generation)) return;
    work.pipeline.reset();

    SnapshotPtr index = ordered_snapshot(work);
    std::vector<std::string> ids = preparing_ids(*index);

    // Once a partial publication put the scan's registry in place, every
    // later entry went straight into it.
    if (!work.registry_published && !swap_in_if_current(state, state.registry, generation, work.registry)) return;
    if (!publish_if_current(state, generation, std::move(index))) return;

    const bool finished = write_if_current(state, state.progress, generation, [&](ScanProgress& p) {
        p.scanning = false;
        p.queued = ids.size();
        p.current = ids.empty() ? std::string() : std::string(kPreparingVideos);
    });
    if (!finished) return;

    std::lock_guard lock(state.prep_queue->mutex);
    if (!state.prep_queue->queue || !scan_is_current(state, generation)) return;
    for (std::string& id : ids) state.prep_queue->queue->send(PrepJob{std::move(id), generation});
}

void scan_thread(LibraryState state, std::uint64_t generation) {
    run_scan(state, generation);
    // The scan's own lists, names and sort keys are gone by now.
    return_free_memory();
}

void start_scan(LibraryState& state) {
    const std::uint64_t generation = state.scan_generation->write([](std::uint64_t& g) { return ++g; });
    try {
        std::thread(scan_thread, state, generation).detach();
    } catch (const std::exception& e) {
        log_line(std::string("[media] could not start a scan: ") + e.what());
    }
}

}  // namespace sv
