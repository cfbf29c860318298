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

// Which file to serve for one media id.
struct PrepEntry {
    std::filesystem::path source;
    std::string mime;
    std::optional<std::filesystem::path> prepared;
    std::optional<std::filesystem::path> thumbnail;
};

using PrepRegistry = std::unordered_map<std::string, PrepEntry>;

struct PrepJob {
    std::string id;
    std::uint64_t generation = 0;
};

}  // namespace sv
