/*
 * Reads and writes a small JSON record about a video. Reading accepts an object or an array of
 * four values, and both forms pass through the same checks, so a caller gets a complete verdict or
 * nothing. Writing produces the object form, which parse_verdict reads back.
 */
#include "library/verdict.h"

#include <limits>
#include <set>

#include "platform/files.h"
#include "util/json_text.h"
#include "util/number_format.h"

namespace sv {

namespace {

std::optional<std::int64_t> as_int64(const Json& value) {
    // Tested first because is_number_integer also holds for unsigned values; one above the signed
    // maximum would otherwise change its value in the conversion.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<Verdict> from_values(const Json& rotation, const Json& prepared, const Json& size,
                                   const Json& modified) {
    const auto r = as_int64(rotation);
    if (!r || *r < std::numeric_limits<std::int32_t>::min() || *r > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    // The size must be stored as an unsigned number, so -1 and 3.0 are both refused.
    if (!prepared.is_boolean() || !size.is_number_unsigned()) return std::nullopt;
    const auto m = as_int64(modified);
    if (!m) return std::nullopt;
    return Verdict{static_cast<std::int32_t>(*r), prepared.get<bool>(), size.get<std::uint64_t>(), *m};
}

}  // namespace

std::optional<Verdict> parse_verdict(std::string_view text) {
    // The parser keeps only one value of a repeated member; a verdict with a
    // repeated member is refused instead.
    bool repeated = false;
    std::set<std::string> keys;
    const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 is the members of the outermost object. A repeated unknown member also refuses
        // the text, while repeats inside nested values are ignored.
        if (event == Json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    // The last argument turns exceptions off: invalid text gives a discarded value, tested next.
    const Json doc = Json::parse(text.begin(), text.end(), watch, false);
    if (doc.is_discarded() || repeated) return std::nullopt;
    if (doc.is_array()) {
        if (doc.size() != 4) return std::nullopt;
        return from_values(doc[0], doc[1], doc[2], doc[3]);
    }
    if (!doc.is_object()) return std::nullopt;
    // Checked before the at calls below, which throw for a missing member.
    for (const char* key : {"rotation", "prepared", "size", "modified"}) {
        if (!doc.contains(key)) return std::nullopt;
    }
    return from_values(doc.at("rotation"), doc.at("prepared"), doc.at("size"), doc.at("modified"));
}

std::string verdict_text(const Verdict& verdict) {
    return "{\"rotation\":" + format_int(verdict.rotation) + ",\"prepared\":" + (verdict.prepared ? "true" : "false") +
           ",\"size\":" + format_uint(verdict.size) + ",\"modified\":" + format_int(verdict.modified) + "}";
}

std::optional<Verdict> read_verdict(const std::filesystem::path& path) {
    const auto text = read_file(path);
    // An unreadable file and an invalid one look the same to the caller: no verdict.
    if (!text) return std::nullopt;
    return parse_verdict(*text);
}

bool write_verdict(const std::filesystem::path& path, const Verdict& verdict) {
    return write_file_atomically(path, verdict_text(verdict), 0644);
}

}  // namespace sv
