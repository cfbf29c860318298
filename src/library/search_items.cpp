#include "library/search_items.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "library/library_state.h"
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

// The rank of an item: the first of its fields that holds the needle.
std::size_t rank_lowering(const MediaItem& item, std::array<FieldMatch, 4>& matches, std::string_view needle) {
    const std::array<const std::string*, 4> fields{&item.group.str(), &item.title, &item.folder.str(), &item.name};
    for (std::size_t rank = 0; rank < fields.size(); ++rank) {
        if (matches[rank].contains(*fields[rank], needle)) return rank;
    }
    return kNoMatch;
}

using Ranked = std::array<std::vector<const MediaItem*>, 4>;

// Whether the needle's inner bytes (all but its first and last) lie at `at`.
inline bool inner_bytes_match(const char* at, std::string_view needle) {
    for (std::size_t j = 1; j + 1 < needle.size(); ++j) {
        if (at[j] != needle[j]) return false;
    }
    return true;
}

// Of the places a vector step marked (bit i: the place from + i), the first
// where the whole needle matches: true with `from` moved there.
inline bool first_full_match(unsigned mask, const char* s, std::string_view needle, std::size_t& from) {
    for (; mask != 0; mask &= mask - 1) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (inner_bytes_match(s + from + bit, needle)) {
            from += bit;
            return true;
        }
    }
    return false;
}

#if defined(__x86_64__)
// Thirty-two places at a time are tested for the needle's first, middle and
// last byte together, which rules out nearly every place without looking
// further (a search for "_2024" would otherwise stop at the "_" of every
// camera file name). True with `from` at the match; false with `from` at
// the first place not yet tested.
__attribute__((target("avx2"))) bool find_wide(const char* s, std::size_t end, std::string_view needle,
                                               std::size_t& from) {
    const std::size_t k = needle.size();
    const std::size_t mid = k / 2;
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i middle = _mm256_set1_epi8(needle[mid]);
    const __m256i last = _mm256_set1_epi8(needle[k - 1]);
    for (; from + 32 <= end; from += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + from));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + from + mid));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + from + k - 1));
        const __m256i hits = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, middle)),
                                              _mm256_cmpeq_epi8(c, last));
        if (first_full_match(static_cast<unsigned>(_mm256_movemask_epi8(hits)), s, needle, from)) return true;
    }
    return false;
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// The same sixteen places at a time with the instructions every x86-64
// processor has.
bool find_narrow(const char* s, std::size_t end, std::string_view needle, std::size_t& from) {
#if defined(__SSE2__)
    const std::size_t k = needle.size();
    const std::size_t mid = k / 2;
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i middle = _mm_set1_epi8(needle[mid]);
    const __m128i last = _mm_set1_epi8(needle[k - 1]);
    for (; from + 16 <= end; from += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from + mid));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from + k - 1));
        const __m128i hits =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, middle)), _mm_cmpeq_epi8(c, last));
        if (first_full_match(static_cast<unsigned>(_mm_movemask_epi8(hits)), s, needle, from)) return true;
    }
#else
    (void)s;
    (void)end;
    (void)needle;
    (void)from;
#endif
    return false;
}

// Where the needle next occurs at or after `from`.
std::size_t find_needle(std::string_view text, std::string_view needle, std::size_t from) {
    const std::size_t k = needle.size();
    if (k >= 2 && text.size() >= k) {
        const std::size_t end = text.size() - k + 1;  // places a match may start
#if defined(__x86_64__)
        if (has_avx2() && find_wide(text.data(), end, needle, from)) return from;
#endif
        if (find_narrow(text.data(), end, needle, from)) return from;
    }
    return text.find(needle, from);
}

// The ranked matches of the whole index, from its search arena: each
// distinct group, title and folder text is tested once and lends its rank to
// its items, the names are searched in one pass over their buffer (a match
// must lie within one name), and each item keeps the rank of its first field
// that holds the needle. Ranks are marked in bitmaps read back in index
// order, so the cost follows the matches, not the library's size.
void rank_whole_index(const LibrarySnapshot& index, std::string_view needle, Ranked& ranked) {
    const SearchArena& arena = index.search_arena();
    const std::size_t n = index.size();
    const std::size_t words = n / 64 + 1;
    std::vector<std::uint64_t> taken(words, 0);
    const auto take = [&](std::uint32_t at, std::vector<std::uint64_t>& rank) {
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if (taken[at / 64] & bit) return;
        taken[at / 64] |= bit;
        rank[at / 64] |= bit;
    };
    const auto read_back = [&](const std::vector<std::uint64_t>& rank, std::vector<const MediaItem*>& out) {
        for (std::size_t w = 0; w < words; ++w) {
            for (std::uint64_t bits = rank[w]; bits != 0; bits &= bits - 1) {
                out.push_back(&index[w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))]);
            }
        }
    };
    for (std::size_t f = 0; f < 3; ++f) {
        std::vector<std::uint64_t> rank;
        for (const SearchArena::Text& text : arena.distinct[f]) {
            if (find_needle(text.text, needle, 0) == std::string_view::npos) continue;
            if (rank.empty()) rank.assign(words, 0);
            for (const std::uint32_t at : text.items) take(at, rank);
        }
        if (!rank.empty()) read_back(rank, ranked[f]);
    }
    const std::string_view names(arena.names);
    std::size_t item = 0;
    for (std::size_t at = find_needle(names, needle, 0); at != std::string_view::npos;) {
        while (at >= arena.name_ends[item]) ++item;
        if (at + needle.size() <= arena.name_ends[item]) {
            if (!(taken[item / 64] & (std::uint64_t{1} << (item % 64)))) ranked[3].push_back(&index[item]);
            at = find_needle(names, needle, arena.name_ends[item]);
        } else {
            at = find_needle(names, needle, at + 1);
        }
    }
}

}  // namespace

std::string search_items_text(const LibraryState& state, std::string_view text, std::uint64_t offset,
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
    Ranked ranked;
    if (!filter) {
        rank_whole_index(*index, needle, ranked);
    } else {
        std::array<FieldMatch, 4> matches;
        for_each_input(*index, filter, [&](const MediaItem& item) {
            const std::size_t rank = rank_lowering(item, matches, needle);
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

Json search_items(const LibraryState& state, std::string_view text, std::uint64_t offset, std::uint64_t limit,
                  const std::optional<IdSet>& filter) {
    return Json::parse(search_items_text(state, text, offset, limit, filter));
}

}  // namespace sv
