#pragma once
// One indexed photo or video.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/shared_text.h"

namespace sv {

enum class Readiness : std::uint8_t { ready, preparing, unverified };

struct MediaItem {
    // Texts of the item's own.
    std::string id;
    std::string name;
    std::string title;
    std::string path;
    // Texts that many items hold alike (the items of one folder, one month,
    // one kind of file): shared, not copied, by the items made together.
    SharedText group;
    SharedText type;
    SharedText ext;
    SharedText mime;
    SharedText sizeLabel;
    SharedText folder;
    SharedText rootFolder;
    std::int64_t taken = 0;
    std::uint64_t size = 0;
    std::int32_t rotation = 0;
    Readiness state = Readiness::preparing;
    bool prepared = false;
    // The item's links are made from its id when asked for (see item_url
    // and the two below); each flag says whether the link is there, and a
    // missing link reads "".
    bool has_url = false;
    bool has_display_url = false;
    bool has_thumb_url = false;

    bool operator==(const MediaItem&) const = default;
};

// "/media/{id}": the file itself.
inline std::string item_url(const MediaItem& item) { return item.has_url ? "/media/" + item.id : std::string(); }

// "/display/{id}": a screen-sized picture of a photo.
inline std::string display_url(const MediaItem& item) {
    return item.has_display_url ? "/display/" + item.id : std::string();
}

// "/thumbnails/{id}".
inline std::string thumb_url(const MediaItem& item) {
    return item.has_thumb_url ? "/thumbnails/" + item.id : std::string();
}

}  // namespace sv
