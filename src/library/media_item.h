#pragma once
// One indexed photo or video.

#include <cstdint>
#include <string>

namespace sv {

enum class Readiness { ready, preparing, unverified };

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

    bool operator==(const MediaItem&) const = default;
};

}  // namespace sv
