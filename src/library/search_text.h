#pragma once
// The lower-cased search fields of a media item. The search arena of a
// snapshot is made from them; items keep only their plain fields.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/media_item.h"

namespace sv {

// The four fields a search looks in ("group", "title", "folder", "name", in
// that order), each lower-cased on its own by the full Unicode mapping (as a
// whole field, so a final sigma stays final) and stored one after another in
// `text`; field k ends at `ends[k]`.
struct SearchText {
    std::string text;
    std::array<std::uint32_t, 4> ends{};

    std::string_view field(std::size_t k) const {
        const std::uint32_t begin = k == 0 ? 0 : ends[k - 1];
        return std::string_view(text).substr(begin, ends[k] - begin);
    }
};

SearchText search_text_of(const MediaItem& item);

// Appends the text lower-cased by the full Unicode mapping. ASCII text
// (nearly every field) is lowered while it is copied, with no temporary.
void append_lowered(std::string& out, std::string_view field);

}  // namespace sv
