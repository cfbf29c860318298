/*
 * Formats numbers with std::to_chars, which ignores the C locale.
 */
#include "util/number_format.h"

#include <charconv>

namespace sv {

std::string format_int(std::int64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string format_uint(std::uint64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string format_fixed(double value, int digits) {
    // The largest doubles have 309 digits before the point, so 400 characters leave room for
    // decimals; a longer text gives "0".
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc()) return "0";
    return std::string(buf, result.ptr);
}

}  // namespace sv
