#pragma once
// The text form of "config.json": a strict reader and a byte-exact writer.

#include <optional>
#include <string>
#include <string_view>

#include "library/settings_records.h"

namespace sv {

struct ParsedConfig {
    std::optional<DiskConfig> config;  // nothing when the text is refused
    std::string error;                 // why it was refused
};

// Reads settings text. Refused as a whole: invalid UTF-8, a byte-order mark,
// anything but white space after the value, a record member given twice,
// null anywhere, a value of the wrong kind, an album without "id" or "name",
// surplus values in the array form of a record. Unknown members are skipped.
// "accountSecret" comes back exactly as stored.
ParsedConfig parse_disk_config(std::string_view text);

// Writes settings text: two-space indent, members in record order, no line
// break after the last brace. "accountSecret" is written as the record holds
// it: the caller puts the protected text there.
std::string write_disk_config(const DiskConfig& config);

}  // namespace sv
