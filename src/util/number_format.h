#pragma once
// Locale-independent number formatting. GTK calls setlocale() at start-up, so
// nothing in the program may format numbers through the C locale.

#include <cstdint>
#include <string>

namespace sv {

std::string format_int(std::int64_t value);
std::string format_uint(std::uint64_t value);
// Fixed notation with the given number of digits after the point.
std::string format_fixed(double value, int digits);

}  // namespace sv
