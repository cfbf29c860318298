#pragma once
// One indexed photo or video.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

enum class Readiness { ready, preparing, unverified };

// The four fields a search looks in ("group", "title", "folder", "name", in
// that order), each lower-cased on its own by the full Unicode mapping and
// stored one after another in `text`; field k ends at `ends[k]`. Made once
// when the item is built (`set_search_text`), so a search compares bytes
// without lower-casing anything. An item whose `made` is false (one filled
// in by hand) is lowered field by field at search time instead.
struct SearchText {
    std::string text;
    std::array<std::uint32_t, 4> ends{};
    bool made = false;

    std::string_view field(std::size_t k) const {
        const std::uint32_t begin = k == 0 ? 0 : ends[k - 1];
        return std::string_view(text).substr(begin, ends[k] - begin);
    }

    bool operator==(const SearchText&) const = default;
};

struct MediaItem {
    std::string id;
    std::string name;
    std::string title;
    std::int64_t taken = 0;
    std::string group;
    std::string path;
    std::string type;
    std::string ext;
    std::string mime;
    std::int32_t rotation = 0;
    std::uint64_t size = 0;
    std::string sizeLabel;
    std::string folder;
    std::string rootFolder;
    std::string url;
    std::string displayUrl;
    std::string thumbUrl;
    Readiness state = Readiness::preparing;
    bool prepared = false;
    // Derived from group, title, folder and name; not part of the JSON form.
    // Whoever changes one of those four after building calls
    // `set_search_text` again.
    SearchText search_text;

    bool operator==(const MediaItem&) const = default;
};

}  // namespace sv
