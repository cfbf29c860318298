#pragma once
// Calendar dates from Unix seconds: UTC, proleptic Gregorian, for the whole
// range of a signed 64-bit number of seconds.

#include <cstdint>

namespace sv {

struct UtcDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31

    bool operator==(const UtcDate&) const = default;
};

UtcDate utc_date(std::int64_t unix_seconds);

// The current time in whole seconds since 1970-01-01 UTC; 0 when the system
// clock stands before 1970.
std::int64_t unix_now();

}  // namespace sv
