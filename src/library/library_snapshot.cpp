/*
 * Holds the media index as immutable snapshots and publishes new ones while readers keep using the
 * old. A snapshot is a set of shared item blocks and an order that refers into them, so a small
 * change shares the blocks it leaves alone. The group shape, search text and items JSON are built
 * from the items on first request. PublishedIndex uses two locks, taken in a fixed order: the
 * writer lock spans a whole change so that no update is lost, and the pointer lock is held only to
 * copy or swap the current pointer.
 */
#include "library/library_snapshot.h"

#include <algorithm>

#include "library/media_item_json.h"
#include "library/search_text.h"
#include "library/summary_text.h"
#include "library/utc_date.h"

namespace sv {

namespace {

// No day exceeds 31, so 32 slots per month keep dates apart: 31 January is 63 and 1 February is
// 65. whole_index_rows works out the same number itself, so the two must change together.
std::size_t day_slot(unsigned month, unsigned day) { return month * 32 + day; }

IndexShape build_shape(const LibrarySnapshot& index) {
    IndexShape shape;
    std::vector<const MediaItem*> items;
    items.reserve(index.size());
    // The index is in date order, so an item nearly always belongs to the
    // group of the one before it: that group is tried before the map.
    std::uint32_t last = 0;
    for (std::uint32_t at = 0; at < index.size(); ++at) {
        const MediaItem& item = index[at];
        items.push_back(&item);
        if (shape.groups.empty() || shape.groups[last].key != item.group) {
            auto [it, added] = shape.group_at.try_emplace(item.group, static_cast<std::uint32_t>(shape.groups.size()));
            if (added) shape.groups.push_back(GroupInfo{item.group, 0, item.taken, {}});
            last = it->second;
        }
        GroupInfo& group = shape.groups[last];
        group.items.push_back(at);
        if (item.type == "video") ++group.videos;
        group.newest = std::max(group.newest, item.taken);
        // Undated items stay in their group but enter no day slot.
        if (item.taken != 0) {
            const UtcDate date = utc_date(item.taken);
            shape.by_day[day_slot(date.month, date.day)].push_back(at);
        }
    }
    // Both summaries need the finished loop, since counts and newest dates change up to the last
    // item.
    shape.group_summaries_json = group_summaries_text(shape.groups);
    shape.year_summary_json = year_summary_text(items);
    return shape;
}

// Group, title and folder texts are stored once each with the positions of the items that share
// them. Names are joined into one text, and name_ends marks where each stops: "ab" and "cde" give
// the ends 2 and 5, so a name starts where the one before it ends.
SearchArena build_arena(const LibrarySnapshot& index) {
    SearchArena arena;
    arena.name_ends.reserve(index.size());
    // Keyed by the text as the items hold it, so each distinct text is
    // lowered once; neighbours in the index mostly share it, so the text of
    // the item before is tried first.
    std::array<std::unordered_map<std::string_view, std::uint32_t>, 3> seen;
    std::array<std::string_view, 3> last{};
    std::array<std::uint32_t, 3> last_slot{};
    std::uint32_t at = 0;
    for (const MediaItem& item : index) {
        const std::string* const fields[] = {&item.group.str(), &item.title, &item.folder.str()};
        for (std::size_t f = 0; f < 3; ++f) {
            const std::string_view text = *fields[f];
            // `last` starts out empty, so without the test for the first item an empty text there
            // would seem already seen and use a slot that does not exist yet.
            if (at == 0 || text != last[f]) {
                const auto [it, added] =
                    seen[f].try_emplace(text, static_cast<std::uint32_t>(arena.distinct[f].size()));
                if (added) {
                    SearchArena::Text lowered;
                    append_lowered(lowered.text, text);
                    arena.distinct[f].push_back(std::move(lowered));
                }
                last[f] = text;
                last_slot[f] = it->second;
            }
            arena.distinct[f][last_slot[f]].items.push_back(at);
        }
        append_lowered(arena.names, item.name);
        arena.name_ends.push_back(static_cast<std::uint32_t>(arena.names.size()));
        ++at;
    }
    return arena;
}

std::shared_ptr<const std::string> build_items_json(const LibrarySnapshot& index) {
    auto text = std::make_shared<std::string>();
    // About half a kilobyte per item; one reservation saves the copies.
    text->reserve(index.size() * 560 + 2);
    *text += '[';
    bool first = true;
    for (const MediaItem& item : index) {
        if (!first) *text += ',';
        first = false;
        append_media_item_json(*text, item);
    }
    *text += ']';
    return text;
}

std::vector<ItemRef> straight_order(std::size_t count) {
    std::vector<ItemRef> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = ItemRef{0, static_cast<std::uint32_t>(i)};
    return order;
}

}  // namespace

const GroupInfo* IndexShape::group(std::string_view key) const {
    // The result points into `groups` and is valid only as long as this shape.
    const auto it = group_at.find(std::string(key));
    return it == group_at.end() ? nullptr : &groups[it->second];
}

// Even an empty snapshot gets an order, because other methods read `*order_` without a test.
LibrarySnapshot::LibrarySnapshot() : order_(std::make_shared<const std::vector<ItemRef>>()) {}

LibrarySnapshot::LibrarySnapshot(std::vector<std::shared_ptr<const ItemBlock>> blocks, std::vector<ItemRef> order)
    : blocks_(std::move(blocks)), order_(std::make_shared<const std::vector<ItemRef>>(std::move(order))) {}

// The order is made in the initializer list, where `items` still has its size; the body then moves
// the items into the single block.
LibrarySnapshot::LibrarySnapshot(std::vector<MediaItem> items)
    : order_(std::make_shared<const std::vector<ItemRef>>(straight_order(items.size()))) {
    auto block = std::make_shared<ItemBlock>();
    block->items = std::move(items);
    blocks_.push_back(std::move(block));
}

std::vector<MediaItem> LibrarySnapshot::items() const { return std::vector<MediaItem>(begin(), end()); }

const IndexShape& LibrarySnapshot::shape() const {
    return shape_->get([&] { return build_shape(*this); });
}

const SearchArena& LibrarySnapshot::search_arena() const {
    return arena_->get([&] { return build_arena(*this); });
}

const std::shared_ptr<const std::string>& LibrarySnapshot::items_json() const {
    return items_json_->get([&] { return build_items_json(*this); });
}

// With ready_only nothing is built, so the caller must expect null.
const IndexShape* LibrarySnapshot::shape(CacheUse use) const {
    return use == CacheUse::make ? &shape() : shape_->peek();
}

const std::shared_ptr<const std::string>* LibrarySnapshot::items_json(CacheUse use) const {
    return use == CacheUse::make ? &items_json() : items_json_->peek();
}

// Copies only the block of the first matching item, though after `replace` that one block holds
// the whole index. The copy keeps the shape and search text of this snapshot, so `change` must
// leave group, date, type, title, folder and name as they are. Null means that nothing matched.
std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::with_first_changed(
    const std::function<bool(const MediaItem&)>& pick, const std::function<void(MediaItem&)>& change) const {
    for (const ItemRef ref : *order_) {
        const MediaItem& item = blocks_[ref.block]->items[ref.slot];
        if (!pick(item)) continue;
        auto block = std::make_shared<ItemBlock>(*blocks_[ref.block]);
        change(block->items[ref.slot]);
        auto next = std::make_shared<LibrarySnapshot>(*this);
        next->blocks_[ref.block] = std::move(block);
        // Same order, groups and searched fields; only the JSON text differs.
        next->items_json_ = std::make_shared<LazyCell<std::shared_ptr<const std::string>>>();
        // Kept replies contain item JSON too, and the copied snapshot would otherwise share the
        // cache of this one.
        next->replies_ = std::make_shared<ReplyCache>();
        return next;
    }
    return nullptr;
}

// The item gets a block of its own at slot 0 and the last place in the order, whatever its date.
// The result is constructed afresh instead of copied, because the shape and search text of this
// snapshot do not include the new item.
std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::with_appended(MediaItem item) const {
    auto blocks = blocks_;
    auto block = std::make_shared<ItemBlock>();
    block->items.push_back(std::move(item));
    blocks.push_back(std::move(block));
    std::vector<ItemRef> order = *order_;
    order.push_back(ItemRef{static_cast<std::uint32_t>(blocks.size() - 1), 0});
    return std::make_shared<LibrarySnapshot>(std::move(blocks), std::move(order));
}

// Reply parts kept per snapshot: enough for the pages a few televisions
// browse, small next to the index itself.
constexpr std::size_t kReplyCacheBytes = std::size_t{32} << 20;

// The caller gets shared ownership, so a value stays valid after the cache is cleared.
std::shared_ptr<const void> LibrarySnapshot::find_cached(const std::string& key) const {
    std::lock_guard lock(replies_->mutex);
    const auto it = replies_->entries.find(key);
    return it == replies_->entries.end() ? nullptr : it->second;
}

void LibrarySnapshot::keep_cached(const std::string& key, std::shared_ptr<const void> value, std::size_t bytes) const {
    std::lock_guard lock(replies_->mutex);
    // There is no eviction one by one: with 30 MiB held, a new part of 4 MiB empties the cache and
    // is then the only entry.
    if (replies_->bytes + bytes > kReplyCacheBytes) {
        replies_->entries.clear();
        replies_->bytes = 0;
    }
    if (bytes > kReplyCacheBytes) return;
    // If another thread has kept the same key meanwhile, its value stays and the bytes are not
    // counted twice.
    if (replies_->entries.emplace(key, std::move(value)).second) replies_->bytes += bytes;
}

// Readers find an empty snapshot before anything is published.
PublishedIndex::PublishedIndex() : current_(std::make_shared<LibrarySnapshot>()) {}

SnapshotPtr PublishedIndex::current() const {
    std::lock_guard lock(pointer_mutex_);
    return current_;
}

void PublishedIndex::publish(SnapshotPtr next) {
    std::lock_guard writer(writer_mutex_);
    {
        std::lock_guard lock(pointer_mutex_);
        current_.swap(next);
    }
    // The previous snapshot, if nobody else holds it, is freed here, outside
    // both locks.
}

bool PublishedIndex::publish_if(SnapshotPtr next, const std::function<bool()>& still_wanted) {
    std::lock_guard writer(writer_mutex_);
    // Asked under the writer lock, so no other publication can slip in between the answer and the
    // swap. `still_wanted` must not call a publishing method, which would wait for this same lock.
    if (!still_wanted()) return false;
    std::lock_guard lock(pointer_mutex_);
    current_.swap(next);
    return true;
}

void PublishedIndex::replace(std::vector<MediaItem> items) {
    publish(std::make_shared<LibrarySnapshot>(std::move(items)));
}

bool PublishedIndex::update_first(std::string_view id, const std::function<void(MediaItem&)>& change) {
    // Declared outside the inner block: after the swap it holds the previous snapshot, which is
    // then released when both locks are free.
    SnapshotPtr next;
    {
        std::lock_guard writer(writer_mutex_);
        // current() takes and releases the pointer lock itself, so it has to run before that lock
        // is taken below.
        next = current()->with_first_changed([&](const MediaItem& item) { return item.id == id; }, change);
        if (!next) return false;
        std::lock_guard lock(pointer_mutex_);
        current_.swap(next);
    }
    return true;
}

void PublishedIndex::append(MediaItem item) {
    // Declared before the locks and so destroyed after them, which frees the previous snapshot
    // outside both.
    SnapshotPtr next;
    std::lock_guard writer(writer_mutex_);
    next = current()->with_appended(std::move(item));
    std::lock_guard lock(pointer_mutex_);
    current_.swap(next);
}

// Copies every item, hands the copy to `change` and publishes the result as one new block, so it
// costs more than update_first or append but allows any edit. The writer lock is held from the
// copy to the swap; `change` must not call another writing method, which would deadlock.
void PublishedIndex::write(const std::function<void(std::vector<MediaItem>&)>& change) {
    SnapshotPtr next;
    std::lock_guard writer(writer_mutex_);
    std::vector<MediaItem> items = current()->items();
    change(items);
    next = std::make_shared<LibrarySnapshot>(std::move(items));
    std::lock_guard lock(pointer_mutex_);
    current_.swap(next);
}

}  // namespace sv
