/*
 * Turns a text into a QR code drawn as SVG. encode goes through the versions from the smallest up;
 * for each, optimal_segments finds the cheapest split into runs, and the first version that holds
 * the result is used. The split is made again for each version because the width of the character
 * count field, and with it the price of starting a run, depends on the version. remote_qr_svg then
 * draws the dark modules as a single path.
 */
#include "server/remote_qr.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "util/number_format.h"

namespace sv {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The values index the cost arrays, so they must run from 0 to kModes - 1.
enum Mode { kByte = 0, kAlphanumeric = 1, kNumeric = 2 };
constexpr int kModes = 3;

const QrSegment::Mode& segment_mode(int mode) {
    switch (mode) {
        case kNumeric: return QrSegment::Mode::NUMERIC;
        case kAlphanumeric: return QrSegment::Mode::ALPHANUMERIC;
        default: return QrSegment::Mode::BYTE;
    }
}

bool is_numeric(char c) { return c >= '0' && c <= '9'; }

bool is_alphanumeric(char c) {
    // Capital letters only: the lower-case letters of a web address need byte mode.
    static constexpr std::string_view kCharset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    return kCharset.find(c) != std::string_view::npos;
}

// Splits the text into runs of bytes with the cheapest mode for each run
// at this version, by dynamic programming over the three modes. Costs are in
// sixths of a bit so that numeric (10/3 bits a digit) and alphanumeric
// (11/2 bits a character) stay whole numbers.
std::vector<QrSegment> optimal_segments(std::string_view text, int version) {
    std::array<int, kModes> head{};
    // Starting a run costs 4 mode bits plus the count field. For bytes at version 1 that is 4 + 8
    // = 12 bits, or 72 sixths.
    for (int m = 0; m < kModes; ++m) head[m] = (4 + segment_mode(m).numCharCountBits(version)) * 6;

    const std::size_t n = text.size();
    std::vector<std::array<int, kModes>> came_from(n);
    std::array<int, kModes> prev = head;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        std::array<int, kModes> cur;
        cur.fill(INT_MAX);
        // -1 marks a mode that cannot write this character. Byte mode always can, so the switch
        // step below gives the other modes a finite cost, and INT_MAX is not carried to the next
        // character.
        came_from[i].fill(-1);
        cur[kByte] = prev[kByte] + 48;
        came_from[i][kByte] = kByte;
        if (is_alphanumeric(c)) {
            cur[kAlphanumeric] = prev[kAlphanumeric] + 33;
            came_from[i][kAlphanumeric] = kAlphanumeric;
        }
        if (is_numeric(c)) {
            cur[kNumeric] = prev[kNumeric] + 20;
            came_from[i][kNumeric] = kNumeric;
        }
        // Or end the run here in mode `from` and start a new one in mode `to`.
        for (int to = 0; to < kModes; ++to) {
            for (int from = 0; from < kModes; ++from) {
                if (came_from[i][from] < 0) continue;
                // A finished run takes whole bits, so its cost is rounded up to a multiple of 6.
                // One digit at version 1 costs 84 + 20 = 104 sixths, which becomes 108, or 18
                // bits.
                const int cost = (cur[from] + 5) / 6 * 6 + head[to];
                if (came_from[i][to] < 0 || cost < cur[to]) {
                    cur[to] = cost;
                    came_from[i][to] = from;
                }
            }
        }
        prev = cur;
    }

    std::vector<int> modes(n);
    int mode = 0;
    for (int m = 1; m < kModes; ++m) {
        if (prev[m] < prev[mode]) mode = m;
    }
    for (std::size_t i = n; i-- > 0;) {
        // `mode` is the state after character i, and came_from gives the mode that wrote the
        // character itself. The two differ where a new run starts at i + 1.
        mode = came_from[i][mode];
        modes[i] = mode;
    }

    std::vector<QrSegment> segments;
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start;
        while (end < n && modes[end] == modes[start]) ++end;
        const std::string run(text.substr(start, end - start));
        switch (modes[start]) {
            case kNumeric: segments.push_back(QrSegment::makeNumeric(run.c_str())); break;
            case kAlphanumeric: segments.push_back(QrSegment::makeAlphanumeric(run.c_str())); break;
            default: segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(run.begin(), run.end())));
        }
        start = end;
    }
    return segments;
}

std::optional<QrCode> encode(std::string_view text) {
    for (int version = QrCode::MIN_VERSION; version <= QrCode::MAX_VERSION; ++version) {
        const auto segments = optimal_segments(text, version);
        const int bits = QrSegment::getTotalBits(segments, version);
        // Negative means that a run is too long for its count field here; a higher version may
        // have a wider one.
        if (bits < 0) continue;
        try {
            // With lowest and highest version equal, the library throws when the data does not
            // fit, instead of moving to a version this split was not made for. The last arguments
            // leave the mask to the library and keep the correction level at MEDIUM.
            return QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, version, version, -1, false);
        } catch (const qrcodegen::data_too_long&) {
        }
    }
    return std::nullopt;
}

}  // namespace

int remote_qr_version(std::string_view text) {
    const auto code = encode(text);
    // 0 is free to mean failure because real versions start at 1.
    return code ? code->getVersion() : 0;
}

std::optional<std::string> remote_qr_svg(std::string_view text) {
    const auto code = encode(text);
    if (!code) return std::nullopt;
    const int n = code->getSize();
    // Four light modules of margin on each side.
    const int side_modules = n + 8;
    // Rounded up so that the picture is at least 240 units wide: 25 modules give 33 with the
    // margin, 272 / 33 = 8 units each, and a side of 264.
    const int module = std::max(1, (240 + side_modules - 1) / side_modules);
    const std::string side = format_int(side_modules * module);
    const std::string step = format_int(module);

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" + side +
                      "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
    svg += "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#FFFFFF\"/>";
    svg += "<path fill=\"#0B0813\" d=\"";
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (!code->getModule(x, y)) continue;
            // Each dark module is its own closed square, shifted past the margin. At 8 units,
            // module (0, 0) gives "M32 32h8v8h-8z".
            svg += "M" + format_int((x + 4) * module) + " " + format_int((y + 4) * module) + "h" + step + "v" + step +
                   "h-" + step + "z";
        }
    }
    svg += "\"/></svg>";
    return svg;
}

}  // namespace sv
