/*
 * Turns a source's size and last-write time into a small JSON record and later decides whether
 * that record still speaks for the source. A record that is unreadable, malformed or out of date
 * counts as no failure, so the work is tried again.
 */
#include "library/prep_failure.h"

#include "platform/files.h"
#include "util/json_text.h"
#include "util/number_format.h"

namespace sv {
namespace fs = std::filesystem;

std::string failure_text(const FileStamp& stamp) {
    return "{\"size\":" + format_uint(stamp.size) + ",\"modified\":" + std::to_string(stamp.modified) + "}";
}

std::optional<FileStamp> parse_failure(std::string_view text) {
    const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto size = doc.find("size");
    const auto modified = doc.find("modified");
    if (size == doc.end() || modified == doc.end() || !size->is_number_unsigned() || !modified->is_number_integer()) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = size->get<std::uint64_t>();
    if (modified->is_number_unsigned()) {
        const auto value = modified->get<std::uint64_t>();
        // Non-negative numbers are parsed as unsigned, so 9223372036854775808 gets this far; it
        // does not fit the signed field and is refused instead of wrapping.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        stamp.modified = static_cast<std::int64_t>(value);
    } else {
        stamp.modified = modified->get<std::int64_t>();
    }
    return stamp;
}

bool failure_remembered(const fs::path& record, const fs::path& source) {
    const std::optional<std::string> text = read_file(record);
    if (!text) return false;
    const std::optional<FileStamp> stamp = parse_failure(*text);
    // A replacement with equal size and whole-second time passes the stamp comparison; the
    // status-change check still catches it.
    return stamp && *stamp == file_stamp(source) && output_current(record, source);
}

void remember_failure(const fs::path& record, const fs::path& source) {
    write_file_atomically(record, failure_text(file_stamp(source)), 0644);
}

}  // namespace sv
