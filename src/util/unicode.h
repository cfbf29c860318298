#pragma once
// Unicode text rules shared by the whole program: full lower-case mapping
// (with final sigma), white space and letter/number tests, trimming.

#include <string>
#include <string_view>

namespace sv {

// Lower-cases by the full Unicode mapping (context-sensitive final sigma
// included). Invalid UTF-8 is repaired first.
std::string unicode_lower(std::string_view text);

// True for characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// True for alphabetic characters and numbers (Nd, Nl, No).
bool is_unicode_alphanumeric(char32_t c);
bool is_unicode_alphabetic(char32_t c);
bool is_unicode_numeric(char32_t c);

// Removes leading and trailing Unicode white space.
std::string unicode_trim(std::string_view text);

}  // namespace sv
