#pragma once
// Readable titles, month groups and the moment a picture was taken, made from
// a file name and the file's last-write time. All calendar arithmetic is on
// Unix seconds in UTC (proleptic Gregorian calendar, no time zones).

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

struct TitleParts {
    std::string title;
    std::string group;       // "January 2023" or "Undated"
    std::int64_t taken = 0;  // Unix seconds; 0 when nothing gives a moment

    bool operator==(const TitleParts&) const = default;
};

// Title, month group and moment of a file name (with its extension).
// `modified` is the file's last-write time in Unix seconds, 0 when unknown.
TitleParts friendly_title(std::string_view name, std::int64_t modified);

// The word title of a text: "_" and "-" become spaces, runs of white space
// collapse to one space, and more than 42 characters are cut to 39 and "…".
std::string join_words(std::string_view text);

// Every "_" and every "-" replaced by a space.
std::string underscores_to_spaces(std::string_view text);

// Unix seconds of 00:00:00 UTC of that day; days past the month's end count
// on into the next month.
std::int64_t civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day);

// "Thursday 5 January 2023, 10:15am"
std::string date_time_text(std::int64_t unix_seconds);

// "January 2023"
std::string month_group(std::int64_t unix_seconds);

}  // namespace sv
