#pragma once
// Records the scan fills and the preparation workers update.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/shared_text.h"

namespace sv {

struct ScanProgress {
    bool scanning = false;
    std::uint64_t indexed = 0;
    std::uint64_t queued = 0;
    std::uint64_t prepared = 0;
    std::string current;

    bool operator==(const ScanProgress&) const = default;
};

// What preparation made for one file: a copy the TVs can play, a small
// picture. Most files never get either.
struct PrepOutputs {
    std::optional<std::string> prepared;
    std::optional<std::string> thumbnail;

    bool operator==(const PrepOutputs&) const = default;
};

// Which file to serve for one media id. The paths are kept as plain text:
// a path object also keeps a list of its parts, which for every file of a
// big library costs more than the text itself. The outputs are kept apart
// and only once there are any, so an entry without them stays small.
class PrepEntry {
public:
    std::string source;
    SharedText mime;

    PrepEntry() = default;
    PrepEntry(std::string source, SharedText mime, std::optional<std::string> prepared = std::nullopt,
              std::optional<std::string> thumbnail = std::nullopt);
    PrepEntry(const PrepEntry& other);
    PrepEntry& operator=(const PrepEntry& other);
    PrepEntry(PrepEntry&&) noexcept = default;
    PrepEntry& operator=(PrepEntry&&) noexcept = default;
    ~PrepEntry() = default;

    const std::optional<std::string>& prepared() const;
    const std::optional<std::string>& thumbnail() const;
    void set_prepared(std::optional<std::string> path);
    void set_thumbnail(std::optional<std::string> path);

private:
    PrepOutputs& outputs();
    void drop_outputs_if_empty();

    std::unique_ptr<PrepOutputs> outputs_;  // null while there are none
};

// Hashes ids as text, so that a lookup may also come with a string_view. A
// hash of our own also keeps the map from storing each key's hash beside
// it (it does for std::hash of strings), which a big library pays per file.
struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

using PrepRegistry = std::unordered_map<std::string, PrepEntry, IdHash, std::equal_to<>>;

struct PrepJob {
    std::string id;
    std::uint64_t generation = 0;
};

}  // namespace sv
