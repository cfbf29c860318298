#include "library/search_items.h"

#include <array>
#include <string>
#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "server/app_state.h"
#include "util/json_writer.h"
#include "util/unicode.h"

namespace sv {

namespace {

// Whether the field, lower-cased by Unicode rules, contains the needle
// (already lower-cased). ASCII text (nearly every field) is compared with
// its letters lowered on the fly, which gives the same answer as the full
// mapping without copying the field; a field with any other character takes
// the full mapping.
bool lowered_contains(std::string_view field, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n == 0) return true;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char first = needle[0];
    std::size_t i = 0;
    for (; i + n <= field.size(); ++i) {
        const char c = field[i];
        if (static_cast<unsigned char>(c) >= 0x80) return unicode_lower(field).find(needle) != std::string::npos;
        if (lower(c) != first) continue;
        std::size_t j = 1;
        while (j < n && lower(field[i + j]) == needle[j]) ++j;
        // A match that ends before any non-ASCII byte stays a match once
        // the rest of the field is lowered too.
        if (j == n) return true;
    }
    // Lower-casing can lengthen non-ASCII text (İ becomes two code points),
    // so a tail with such a character still needs the full mapping.
    for (; i < field.size(); ++i) {
        if (static_cast<unsigned char>(field[i]) >= 0x80) return unicode_lower(field).find(needle) != std::string::npos;
    }
    return false;
}

// The answer for one field, remembered for the next item: neighbours in the
// index share their group and often their title and folder.
struct FieldMatch {
    std::string_view last;
    bool known = false;
    bool found = false;

    bool contains(std::string_view field, std::string_view needle) {
        if (!known || field != last) {
            found = lowered_contains(field, needle);
            last = field;
            known = true;
        }
        return found;
    }
};

constexpr std::size_t kNoMatch = 4;

// The rank of an item whose fields were lowered when it was built: the
// first field that holds the needle. The fields lie one after another, so
// one pass finds the earliest occurrence; an occurrence that runs over the
// end of its field is no match and the pass goes on after its first byte.
std::size_t rank_in(const SearchText& search, std::string_view needle) {
    const std::string_view text(search.text);
    std::size_t field = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        while (at >= search.ends[field]) ++field;
        if (at + needle.size() <= search.ends[field]) return field;
    }
    return kNoMatch;
}

// The rank of an item filled in by hand, lowered field by field now.
std::size_t rank_lowering(const MediaItem& item, std::array<FieldMatch, 4>& matches, std::string_view needle) {
    const std::array<const std::string*, 4> fields{&item.group, &item.title, &item.folder, &item.name};
    for (std::size_t rank = 0; rank < fields.size(); ++rank) {
        if (matches[rank].contains(*fields[rank], needle)) return rank;
    }
    return kNoMatch;
}


// The ranked matches of the whole index, found in its search arena: one
// pass over one buffer finds each occurrence of the needle, and an item is
// done with at its first occurrence that lies within one field (the fields
// come in rank order).
void rank_arena(const LibrarySnapshot& index, std::string_view needle,
                std::array<std::vector<const MediaItem*>, 4>& ranked) {
    const SearchArena& arena = index.search_arena();
    const std::string_view text(arena.text);
    const std::uint32_t* ends = arena.field_ends.data();
    const std::size_t count = index.size();
    std::size_t item = 0;
    std::size_t at = text.find(needle);
    while (at != std::string_view::npos && item < count) {
        while (item < count && at >= ends[4 * item + 3]) ++item;
        if (item == count) break;
        std::size_t field = 0;
        while (at >= ends[4 * item + field]) ++field;
        if (at + needle.size() <= ends[4 * item + field]) {
            ranked[field].push_back(&index[item]);
            at = text.find(needle, ends[4 * item + 3]);
            ++item;
        } else {
            at = text.find(needle, at + 1);
        }
    }
}

}  // namespace

std::string search_items_text(const AppState& state, std::string_view text, std::uint64_t offset,
                              std::uint64_t limit, const std::optional<IdSet>& filter) {
    const std::string needle = unicode_lower(unicode_trim(text));
    if (needle.empty()) {
        std::string out = "{\"count\":0,\"items\":[],\"more\":false,\"query\":";
        append_json_string(out, text);
        out += '}';
        return out;
    }

    const SnapshotPtr index = state.index->current();
    // One list per rank keeps equal ranks in index order: the stable sort by
    // rank without a sort.
    std::array<std::vector<const MediaItem*>, 4> ranked;
    if (!filter) {
        rank_arena(*index, needle, ranked);
    } else {
        std::array<FieldMatch, 4> matches;
        for_each_input(*index, filter, [&](const MediaItem& item) {
            const std::size_t rank =
                item.search_text.made ? rank_in(item.search_text, needle) : rank_lowering(item, matches, needle);
            if (rank != kNoMatch) ranked[rank].push_back(&item);
        });
    }

    std::uint64_t count = 0;
    for (const auto& list : ranked) count += list.size();
    const PageBounds page = page_bounds(count, offset, limit);
    std::vector<const MediaItem*> items;
    items.reserve(page.size);
    std::uint64_t at = 0;
    for (const auto& list : ranked) {
        for (const MediaItem* item : list) {
            if (at >= page.begin && at - page.begin < page.size) items.push_back(item);
            ++at;
        }
    }

    std::string out = "{\"count\":";
    append_json_number(out, count);
    out += ",\"items\":";
    append_items_json(out, items);
    out += ",\"more\":";
    append_json_bool(out, page.more);
    out += ",\"offset\":";
    append_json_number(out, offset);
    out += ",\"query\":";
    append_json_string(out, text);
    out += '}';
    return out;
}

Json search_items(const AppState& state, std::string_view text, std::uint64_t offset, std::uint64_t limit,
                  const std::optional<IdSet>& filter) {
    return Json::parse(search_items_text(state, text, offset, limit, filter));
}

}  // namespace sv
