#pragma once
// The cached verdict of a video: what preparation decided, keyed by the
// source's size and last-write time, so that a later scan skips the probe
// and every tool run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

struct Verdict {
    std::int32_t rotation = 0;  // as the probe reported it
    bool prepared = false;      // a prepared copy was made or reused
    std::uint64_t size = 0;     // of the source when the verdict was written
    std::int64_t modified = 0;  // of the source, seconds since 1970

    bool operator==(const Verdict&) const = default;
};

// Reads {"rotation":..,"prepared":..,"size":..,"modified":..} (other members
// ignored) or the array of the four values in that order. Nothing for text
// that is not JSON, a missing or repeated member, or a value of the wrong
// type or out of range.
std::optional<Verdict> parse_verdict(std::string_view text);

// Compact JSON, members in the order above.
std::string verdict_text(const Verdict& verdict);

std::optional<Verdict> read_verdict(const std::filesystem::path& path);

// Replaces the file whole; false when it could not be written.
bool write_verdict(const std::filesystem::path& path, const Verdict& verdict);

}  // namespace sv
