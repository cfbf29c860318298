#pragma once
// Direct JSON text output for the hot paths (large lists of items): text is
// appended to a string as it goes, with no tree of values in between. The
// output is byte for byte what json_text() writes for the same value.

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// Appends a JSON string literal (with its quotation marks). Invalid UTF-8
// becomes U+FFFD exactly as json_text() does it.
void append_json_string(std::string& out, std::string_view text);

void append_json_number(std::string& out, std::uint64_t value);
void append_json_number(std::string& out, std::int64_t value);

inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Appends `"key":` (the key is written as given; keys are our own ASCII).
inline void append_json_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace sv
