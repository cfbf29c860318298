/*
 * Turns Unix seconds into a UTC calendar date and reads the system clock in the same unit.
 */
#include "library/utc_date.h"

#include <chrono>

namespace sv {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Division rounds toward zero, so second -1 would fall on day 0; the step down puts it on 31
    // December 1969.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

UtcDate utc_date(std::int64_t unix_seconds) {
    // Days to civil date after Howard Hinnant's "days_from_civil" inverse;
    // eras of 400 years keep every step within 64 bits.
    const std::int64_t z = floor_div(unix_seconds, 86400) + 719468;
    // 1704067200 is day 19723: z = 739191, era 5, doe 8706, yoe 23, doy 306, mp 10, which gives 1
    // January 2024.
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);         // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                             // [0, 11]
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;                     // [1, 31]
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;                        // [1, 12]
    // January and February belong to the counting year that began the March before.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return UtcDate{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

}  // namespace sv
