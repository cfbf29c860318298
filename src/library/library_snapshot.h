#pragma once
// The published media index. A scan (or a change of single items) builds a
// new `LibrarySnapshot` and swaps the pointer in; readers take the pointer
// and read the items without any lock, for as long as they like. Snapshots
// never change once published, so everything that depends only on one
// snapshot (its JSON text, group and year summaries, the search arena) is
// made once, lazily, and kept with it.
//
// Items live in blocks (one per scanned folder) that later snapshots share:
// a partial publication during a scan adds blocks and a new order, and a
// change of one item copies only that item's block.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/media_item.h"

namespace sv {

// Items that are never changed once a snapshot holds them.
struct ItemBlock {
    std::vector<MediaItem> items;
};

// Where an item of the index order lives.
struct ItemRef {
    std::uint32_t block = 0;
    std::uint32_t slot = 0;
};

// One group of the index ("July 2024", "Undated") with its items.
struct GroupInfo {
    std::string key;
    std::uint64_t videos = 0;          // items whose "type" is "video"
    std::int64_t newest = 0;           // the largest "taken"
    std::vector<std::uint32_t> items;  // positions in the index order
};

// What depends only on the items' order, groups, types and times, which
// preparation never changes: kept from one snapshot to the next when only
// the readiness of items changes.
struct IndexShape {
    std::vector<GroupInfo> groups;  // in first-appearance order
    std::unordered_map<std::string, std::uint32_t> group_at;
    // Positions of the dated items, by the UTC month (1-12) and day (1-31)
    // of their "taken", in index order.
    std::array<std::vector<std::uint32_t>, 13 * 32> by_day;
    std::string group_summaries_json;  // the array of group objects
    std::string year_summary_json;     // the year object of the whole index

    const GroupInfo* group(std::string_view key) const;
};

// The searched fields of every item in index order, lowered. Groups, titles
// and folders repeat from item to item, so each distinct text is kept once,
// with the positions of its items, and tested once per search; the names lie
// one after another, so that one pass over one buffer finds the matches
// among them.
struct SearchArena {
    struct Text {
        std::string text;
        std::vector<std::uint32_t> items;  // positions in index order
    };
    std::array<std::vector<Text>, 3> distinct;  // group, title, folder texts
    std::string names;                          // every item's name, one after another
    std::vector<std::uint32_t> name_ends;       // per item: where its name ends
};

// Whether a reader may make what a snapshot has not made yet, or takes only
// what is made already (never making it, never waiting for whoever makes it).
enum class CacheUse { make, ready_only };

// A value made at most once, on first use, by whoever asks first; the cell
// may be shared by snapshots for which the value is the same.
template <typename T>
class LazyCell {
public:
    template <typename Make>
    const T& get(Make&& make) {
        std::call_once(once_, [&] {
            value_ = std::forward<Make>(make)();
            made_.store(true, std::memory_order_release);
        });
        return value_;
    }

    // The value once it is made; null while nobody has made it or while
    // someone is still making it.
    const T* peek() const { return made_.load(std::memory_order_acquire) ? &value_ : nullptr; }

private:
    std::once_flag once_;
    std::atomic<bool> made_{false};
    T value_{};
};

class LibrarySnapshot {
public:
    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = MediaItem;
        Iterator() = default;
        Iterator(const LibrarySnapshot* snapshot, std::size_t at) : snapshot_(snapshot), at_(at) {}
        const MediaItem& operator*() const { return (*snapshot_)[at_]; }
        const MediaItem* operator->() const { return &(*snapshot_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const LibrarySnapshot* snapshot_ = nullptr;
        std::size_t at_ = 0;
    };

    LibrarySnapshot();
    LibrarySnapshot(std::vector<std::shared_ptr<const ItemBlock>> blocks, std::vector<ItemRef> order);
    // The items in the order given, as one block.
    explicit LibrarySnapshot(std::vector<MediaItem> items);

    std::size_t size() const { return order_->size(); }
    bool empty() const { return order_->empty(); }
    const MediaItem& operator[](std::size_t position) const {
        const ItemRef ref = (*order_)[position];
        return blocks_[ref.block]->items[ref.slot];
    }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    // A copy of the items in index order.
    std::vector<MediaItem> items() const;

    const IndexShape& shape() const;
    const SearchArena& search_arena() const;
    // The JSON array of every item, in index order, shared by every reply
    // that sends it.
    const std::shared_ptr<const std::string>& items_json() const;

    // The same, as `use` allows: with CacheUse::ready_only, null unless it
    // is made already.
    const IndexShape* shape(CacheUse use) const;
    const std::shared_ptr<const std::string>* items_json(CacheUse use) const;

    // A reply part made from this snapshot alone, kept under `key` so that
    // the same question is answered once per snapshot. The cache holds a
    // bounded number of bytes; past that it starts again.
    template <typename T, typename Make>
    std::shared_ptr<const T> cached(const std::string& key, Make&& make) const {
        if (auto found = find_cached(key)) return std::static_pointer_cast<const T>(found);
        auto made = std::make_shared<const T>(std::forward<Make>(make)());
        keep_cached(key, made, cached_size(*made));
        return made;
    }

    // The same, as `use` allows: with CacheUse::ready_only, null unless the
    // part is kept already.
    template <typename T, typename Make>
    std::shared_ptr<const T> cached(const std::string& key, CacheUse use, Make&& make) const {
        if (use == CacheUse::make) return cached<T>(key, std::forward<Make>(make));
        return std::static_pointer_cast<const T>(find_cached(key));
    }

    // A snapshot with the first item (in index order) that `pick` accepts
    // changed by `change`, which may touch only the fields preparation sets
    // (state, rotation, prepared, mime, thumbUrl): only that item's block is
    // copied, and the shape and search arena are kept. Null when no item is
    // picked.
    std::shared_ptr<const LibrarySnapshot> with_first_changed(
        const std::function<bool(const MediaItem&)>& pick, const std::function<void(MediaItem&)>& change) const;

    // A snapshot with the item added at the end of the order.
    std::shared_ptr<const LibrarySnapshot> with_appended(MediaItem item) const;

private:
    template <typename T>
    static std::size_t cached_size(const T& value) {
        if constexpr (requires { value.size(); }) {
            return value.size();
        } else {
            return value.text.size();
        }
    }
    std::shared_ptr<const void> find_cached(const std::string& key) const;
    void keep_cached(const std::string& key, std::shared_ptr<const void> value, std::size_t bytes) const;

    struct ReplyCache {
        std::mutex mutex;
        std::unordered_map<std::string, std::shared_ptr<const void>> entries;
        std::size_t bytes = 0;
    };

    std::vector<std::shared_ptr<const ItemBlock>> blocks_;
    std::shared_ptr<const std::vector<ItemRef>> order_;
    std::shared_ptr<LazyCell<IndexShape>> shape_ = std::make_shared<LazyCell<IndexShape>>();
    std::shared_ptr<LazyCell<SearchArena>> arena_ = std::make_shared<LazyCell<SearchArena>>();
    std::shared_ptr<LazyCell<std::shared_ptr<const std::string>>> items_json_ =
        std::make_shared<LazyCell<std::shared_ptr<const std::string>>>();
    std::shared_ptr<ReplyCache> replies_ = std::make_shared<ReplyCache>();
};

using SnapshotPtr = std::shared_ptr<const LibrarySnapshot>;

// The index as the state holds it: the current snapshot behind a short
// lock that only guards the pointer. Changes are made by one writer at a
// time (building the next snapshot from the current one) and swapped in.
class PublishedIndex {
public:
    PublishedIndex();
    PublishedIndex(const PublishedIndex&) = delete;
    PublishedIndex& operator=(const PublishedIndex&) = delete;

    SnapshotPtr current() const;

    // Calls f(const LibrarySnapshot&) on the current snapshot; no lock is
    // held while f runs.
    template <typename F>
    decltype(auto) read(F&& f) const {
        const SnapshotPtr held = current();
        return std::forward<F>(f)(*held);
    }

    // A copy of the current items in index order.
    std::vector<MediaItem> snapshot() const { return current()->items(); }

    void publish(SnapshotPtr next);
    // Publishes only when `still_wanted()`, asked while no other change can
    // come in between; answers whether it published.
    bool publish_if(SnapshotPtr next, const std::function<bool()>& still_wanted);

    // Replaces the whole index with these items, in this order.
    void replace(std::vector<MediaItem> items);

    // Changes the first item with this id (see with_first_changed); false
    // when no item has it.
    bool update_first(std::string_view id, const std::function<void(MediaItem&)>& change);

    void append(MediaItem item);

    // Any change to a copy of the whole list; for rare whole changes.
    void write(const std::function<void(std::vector<MediaItem>&)>& change);

private:
    mutable std::mutex pointer_mutex_;
    std::mutex writer_mutex_;
    SnapshotPtr current_;
};

}  // namespace sv
