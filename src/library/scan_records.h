#pragma once
// Records the scan fills and the preparation workers update.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace sv {

struct ScanProgress {
    bool scanning = false;
    std::uint64_t indexed = 0;
    std::uint64_t queued = 0;
    std::uint64_t prepared = 0;
    std::string current;

    bool operator==(const ScanProgress&) const = default;
};

// Which file to serve for one media id. The paths are kept as plain text:
// a path object also keeps a list of its parts, which for every file of a
// big library costs more than the text itself.
struct PrepEntry {
    std::string source;
    std::string mime;
    std::optional<std::string> prepared;
    std::optional<std::string> thumbnail;
};

using PrepRegistry = std::unordered_map<std::string, PrepEntry>;

struct PrepJob {
    std::string id;
    std::uint64_t generation = 0;
};

}  // namespace sv
