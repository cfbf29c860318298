/*
 * Lower-cases a media item's four search fields into one string, recording where each ends.
 */
#include "library/search_text.h"

#include "util/unicode.h"

namespace sv {

void append_lowered(std::string& out, std::string_view field) {
    for (char c : field) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Nothing has been appended yet at this point, so the whole field goes through the
            // mapping exactly once.
            out += unicode_lower(field);
            return;
        }
    }
    const std::size_t at = out.size();
    out += field;
    for (std::size_t i = at; i < out.size(); ++i) {
        const char c = out[i];
        if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    }
}

SearchText search_text_of(const MediaItem& item) {
    SearchText search;
    search.text.reserve(item.group.size() + item.title.size() + item.folder.size() + item.name.size());
    const std::string* const fields[] = {&item.group.str(), &item.title, &item.folder.str(), &item.name};
    for (std::size_t k = 0; k < 4; ++k) {
        append_lowered(search.text, *fields[k]);
        // Measured after lowering, because the Unicode mapping can change a field's length in
        // bytes.
        search.ends[k] = static_cast<std::uint32_t>(search.text.size());
    }
    return search;
}

}  // namespace sv
