#pragma once
// UTF-8 helpers: validation, repair of invalid sequences and decoding.

#include <string>
#include <string_view>
#include <vector>

namespace sv {

bool is_valid_utf8(std::string_view text);

// Replaces every invalid sequence with U+FFFD, one replacement per maximal
// invalid subpart (the practice Unicode recommends).
std::string repair_utf8(std::string_view text);

// Decodes into code points; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

}  // namespace sv
