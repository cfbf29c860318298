#include "library/search_items.h"

#include <array>
#include <string>
#include <vector>

#include "library/paging.h"
#include "library/view_input.h"
#include "server/app_state.h"
#include "util/unicode.h"

namespace sv {

namespace {

// Whether the field, lower-cased by Unicode rules, contains the needle.
// ASCII fields (nearly all of them) are lowered into a reused buffer, which
// gives the same text as the full mapping without an allocation per field.
bool lowered_contains(std::string_view field, std::string_view needle, std::string& buffer) {
    if (field.size() < needle.size()) {
        // Lower-casing can lengthen non-ASCII text (İ becomes two code
        // points), so only ASCII fields may be ruled out by length.
        bool ascii = true;
        for (char c : field) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) return false;
    }
    buffer.assign(field);
    for (char& c : buffer) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return unicode_lower(field).find(needle) != std::string::npos;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return buffer.find(needle) != std::string::npos;
}

}  // namespace

Json search_items(const AppState& state, std::string_view text, std::uint64_t offset, std::uint64_t limit,
                  const std::optional<IdSet>& filter) {
    const std::string needle = unicode_lower(unicode_trim(text));
    Json out = Json::object();
    out["query"] = text;
    if (needle.empty()) {
        out["count"] = 0;
        out["items"] = Json::array();
        out["more"] = false;
        return out;
    }

    return state.index->read([&](const std::vector<MediaItem>& index) {
        // One list per rank keeps equal ranks in index order: the stable
        // sort by rank without a sort.
        std::array<std::vector<const MediaItem*>, 4> ranked;
        std::string buffer;
        for_each_input(index, filter, [&](const MediaItem& item) {
            const std::array<const std::string*, 4> fields{&item.group, &item.title, &item.folder, &item.name};
            for (std::size_t rank = 0; rank < fields.size(); ++rank) {
                if (lowered_contains(*fields[rank], needle, buffer)) {
                    ranked[rank].push_back(&item);
                    return;
                }
            }
        });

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

        out["count"] = count;
        out["offset"] = offset;
        out["items"] = items_json(items);
        out["more"] = page.more;
        return out;
    });
}

}  // namespace sv
