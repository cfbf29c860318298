/*
 * Turns a text into a 22-character id that ignores letter case. The lower-cased bytes are hashed
 * twice, forwards and backwards, and the two 64-bit results are written as base64 characters. The
 * two-part form feeds the same bytes to the same hashes without building the joined text, so both
 * forms must stay in step or one file would get two ids.
 */
#include "library/media_id.h"

#include <array>
#include <cstdint>

#include "util/unicode.h"

namespace sv {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kForwardBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kBackwardBasis = 0x84222325cbf29ce4ULL;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

namespace {

unsigned char ascii_lower(unsigned char b) {
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
        // negative.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The id text of the two hashes.
std::string id_text(std::uint64_t h1, std::uint64_t h2) {
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first by shifting, so the id does not depend on the machine's byte order.
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(h1 >> (8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(h2 >> (8 * i));
    }

    std::string out;
    out.reserve(22);
    std::size_t i = 0;
    // Five rounds take 15 bytes and give 20 characters, leaving i at 15 for the last byte.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // 16 bytes leave one: two characters, no padding.
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    return out;
}

}  // namespace

std::string media_id(std::string_view text) {
    // unicode_lower repairs invalid UTF-8 (U+FFFD) before lower-casing.
    const std::string lower = unicode_lower(text);

    std::uint64_t h1 = kForwardBasis;
    // Unsigned arithmetic wraps modulo 2^64, which the hash relies on.
    for (unsigned char b : lower) h1 = (h1 ^ b) * kFnvPrime;
    std::uint64_t h2 = kBackwardBasis;
    for (auto it = lower.rbegin(); it != lower.rend(); ++it) h2 = (h2 ^ static_cast<unsigned char>(*it)) * kFnvPrime;
    return id_text(h1, h2);
}

std::string media_id(std::string_view first, std::string_view second) {
    if (!is_ascii(first) || !is_ascii(second)) {
        // Lower-casing and repair may look across the join.
        std::string joined(first);
        joined += second;
        return media_id(joined);
    }
    std::uint64_t h1 = kForwardBasis;
    for (const std::string_view part : {first, second}) {
        for (const char c : part) h1 = (h1 ^ ascii_lower(static_cast<unsigned char>(c))) * kFnvPrime;
    }
    std::uint64_t h2 = kBackwardBasis;
    // The parts swap places as well as being read backwards: "ab" and "cd" must give d, c, b, a,
    // as the joined text would.
    for (const std::string_view part : {second, first}) {
        for (auto it = part.rbegin(); it != part.rend(); ++it) {
            h2 = (h2 ^ ascii_lower(static_cast<unsigned char>(*it))) * kFnvPrime;
        }
    }
    return id_text(h1, h2);
}

}  // namespace sv
