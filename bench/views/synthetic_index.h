#pragma once
// A synthetic index for the view benchmarks (100,000 items unless asked
// otherwise): one big month of a fifth of them, the rest spread over ten years; 1% carry the word
// "Sunset"; every seventh item is a video.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "library/media_item.h"

namespace sv::bench {

inline const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

inline constexpr std::size_t kItems = 100000;
inline constexpr std::size_t kBigGroup = kItems / 5;  // items of the newest month
inline const char* const kBigGroupName = "July 2024";

// `count` items; the big month holds a fifth of them.
inline std::vector<MediaItem> synthetic_index(std::size_t count = kItems) {
    const std::size_t big = count / 5;
    std::vector<MediaItem> items;
    items.reserve(count);
    // Items share their repeated texts as the scan's do.
    TextPool pool;
    std::vector<SharedText> folders;
    for (std::size_t f = 0; f < 40; ++f) folders.emplace_back("Camera Roll " + std::to_string(f));
    const SharedText root = "/home/ann/Pictures";
    const std::int64_t newest = 1721800000;  // late July 2024
    for (std::size_t i = 0; i < count; ++i) {
        MediaItem item;
        char id[32];
        std::snprintf(id, sizeof id, "Ab%020zu", i);
        item.id = id;
        const bool video = i % 7 == 0;
        const bool match = i % 100 == 37;  // 1% of items carry the searched word
        item.name = (match ? "sunset_" : "IMG_") + std::to_string(20240000 + i) + (video ? ".mp4" : ".jpg");
        item.title = match ? "Sunset at the lake" : "Photo from the family archive";
        // The big group first, then the rest spread over 10 years of months.
        const std::size_t month_back = i < big ? 0 : 1 + (i - big) * 119 / (count - big);
        const std::size_t months = 2024 * 12 + 6 - month_back;  // July 2024 is month 6 of 2024
        item.group = pool.get(std::string(kMonths[months % 12]) + " " + std::to_string(months / 12));
        item.taken = newest - static_cast<std::int64_t>(i) * 3000;
        item.folder = folders[i % 40];
        item.rootFolder = root;
        item.path = item.folder.str() + "/" + item.name;
        item.type = pool.get(video ? "video" : "photo");
        item.ext = pool.get(video ? ".mp4" : ".jpg");
        item.mime = pool.get(video ? "video/mp4" : "image/jpeg");
        item.size = 3000000 + i;
        item.sizeLabel = pool.get("2.9 MB");
        item.has_url = true;
        item.has_display_url = !video;
        item.has_thumb_url = true;
        item.state = Readiness::ready;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace sv::bench
