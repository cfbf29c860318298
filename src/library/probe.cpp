/*
 * Runs ffprobe on a media file and condenses its JSON report and error text into a ProbeSummary.
 * probe_media starts the child process, hands the captured output to parse_probe_output and the
 * error text to refused_picture_size, then keeps the larger picture size of the two. A missing or
 * wrongly typed field becomes empty or 0 instead of failing the probe, so nullopt is left for a
 * run or report that gave nothing to read.
 */
#include "library/probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "library/ffmpeg_arguments.h"
#include "platform/child_process.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace sv {

namespace {

// An empty result also keeps the search in parse_probe_output open: a later stream of the same
// kind may still supply the name.
std::string codec_name(const Json& stream) {
    const auto it = stream.find("codec_name");
    if (it == stream.end() || !it->is_string()) return {};
    return unicode_lower(it->get<std::string>());
}

// A decimal number with an optional sign; nothing for anything else.
std::optional<std::int32_t> parse_int32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The digits are read as unsigned, so a second sign, as in "+-90", is refused.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The negative range reaches one further: "-2147483648" is accepted while "2147483648" is not.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    if (magnitude > static_cast<std::uint64_t>(limit)) return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

// The duration must be a JSON string that is a number to its last character: "12.5" gives 12.5,
// while "12.5s" gives 0.
double parse_duration(const Json& doc) {
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_object()) return 0;
    const auto it = format->find("duration");
    if (it == format->end() || !it->is_string()) return 0;
    std::string_view text = it->get_ref<const std::string&>();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", hence the finite check.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

// Side data wins over the "rotate" tag, and its first integer rotation ends the search; a
// fractional or text value is passed over.
std::int32_t stream_rotation(const Json& stream) {
    const auto side = stream.find("side_data_list");
    if (side != stream.end() && side->is_array()) {
        for (const Json& element : *side) {
            if (!element.is_object()) continue;
            const auto r = element.find("rotation");
            if (r == element.end()) continue;
            // Cut to 32 bits, as a cast of a wider integer would.
            if (r->is_number_unsigned()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(r->get<std::uint64_t>()));
            // Unsigned values also count as integers in this JSON library, so they are tested
            // first. Either way 4294967206 comes out as -90.
            if (r->is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(r->get<std::int64_t>()));
        }
    }
    const auto tags = stream.find("tags");
    if (tags != stream.end() && tags->is_object()) {
        const auto rotate = tags->find("rotate");
        if (rotate != tags->end() && rotate->is_string()) {
            if (auto value = parse_int32(rotate->get_ref<const std::string&>())) return *value;
        }
    }
    return 0;
}

// Returns 0 when a side is missing, negative or not an integer, which leaves the caller's maximum
// unchanged.
std::uint64_t picture_size(const Json& stream) {
    const auto width = stream.find("width");
    const auto height = stream.find("height");
    if (width == stream.end() || height == stream.end() || !width->is_number_unsigned() ||
        !height->is_number_unsigned()) {
        return 0;
    }
    // Each side is a 32-bit value in ffprobe's output; a larger one is cut
    // so the product cannot overflow and still counts as huge.
    const std::uint64_t side_limit = 0xffffffffu;
    return std::min(width->get<std::uint64_t>(), side_limit) * std::min(height->get<std::uint64_t>(), side_limit);
}

}  // namespace

// Valid JSON of an unexpected shape, such as [], yields a default summary; only text that does not
// parse yields nullopt.
std::optional<ProbeSummary> parse_probe_output(std::string_view text) {
    const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    ProbeSummary summary;
    if (!doc.is_object()) return summary;
    summary.duration = parse_duration(doc);
    const auto streams = doc.find("streams");
    if (streams == doc.end() || !streams->is_array()) return summary;
    for (const Json& stream : *streams) {
        if (!stream.is_object()) continue;
        const auto type = stream.find("codec_type");
        if (type == stream.end() || !type->is_string()) continue;
        const std::string& kind = type->get_ref<const std::string&>();
        // The size covers every video stream, even those after the one that supplies the codec, so
        // a large second picture still counts.
        if (kind == "video") summary.largest_picture = std::max(summary.largest_picture, picture_size(stream));
        // Codec and rotation come from the same stream: the first that names its codec overwrites
        // a rotation left by a nameless one before it.
        if (kind == "video" && summary.video_codec.empty()) {
            summary.video_codec = codec_name(stream);
            summary.rotation = stream_rotation(stream);
        } else if (kind == "audio" && summary.audio_codec.empty()) {
            summary.audio_codec = codec_name(stream);
        }
    }
    return summary;
}

std::uint64_t refused_picture_size(std::string_view errors) {
    // "Picture size {w}x{h} exceeds specified max pixel count {n}, ..."
    constexpr std::string_view lead = "Picture size ";
    constexpr std::string_view tail = " exceeds specified max pixel count";
    std::uint64_t largest = 0;
    // Scans every message, since several pictures may be refused; "Picture size 20000x15000
    // exceeds specified max pixel count" gives 300000000. A match that does not parse is skipped,
    // and the search resumes one character on.
    for (std::size_t at = errors.find(lead); at != std::string_view::npos; at = errors.find(lead, at + 1)) {
        const std::string_view rest = errors.substr(at + lead.size());
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        const char* const end = rest.data() + rest.size();
        const auto w = std::from_chars(rest.data(), end, width);
        // The end check must come before the dereference, because the text may stop right after
        // the width.
        if (w.ec != std::errc() || w.ptr == end || *w.ptr != 'x') continue;
        const auto h = std::from_chars(w.ptr + 1, end, height);
        if (h.ec != std::errc() || !std::string_view(h.ptr, static_cast<std::size_t>(end - h.ptr)).starts_with(tail)) {
            continue;
        }
        largest = std::max(largest, std::min<std::uint64_t>(width, 0xffffffffu) * std::min<std::uint64_t>(height, 0xffffffffu));
    }
    return largest;
}

std::optional<ProbeSummary> probe_media(const LibraryState& state, const std::filesystem::path& source) {
    if (!state.ffprobe) return std::nullopt;
    ChildOptions options;
    options.standard_output = ChildOutput::capture;
    options.standard_error = ChildOutput::capture;
    options.time_limit = probe_time_limit;
    // What a file's streams and tags make ffprobe print is the file's to
    // choose: more than a real file's report is not kept, nor parsed.
    options.capture_limit = probe_output_limit;
    const ChildResult run = run_child(*state.ffprobe, probe_arguments(source), options);
    if (!run.started || run.timed_out) return std::nullopt;
    // Output that reaches the limit may have been cut short, so it is not parsed at all.
    std::optional<ProbeSummary> summary =
        run.output.size() < probe_output_limit ? parse_probe_output(run.output) : std::nullopt;
    // A picture beyond the pixel limit makes ffprobe give up, often before
    // it prints anything; its message still tells the size the file
    // declares.
    if (const std::uint64_t refused = refused_picture_size(run.errors)) {
        // An empty summary is made here so that the refused size reaches the caller even without a
        // report.
        if (!summary) summary = ProbeSummary{};
        summary->largest_picture = std::max(summary->largest_picture, refused);
    }
    return summary;
}

}  // namespace sv
