#pragma once
// Dotted IPv4 address text, read strictly.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

// Four decimal numbers up to 255 separated by dots, without leading zeros,
// signs or blanks. Nothing for any other text.
std::optional<std::array<unsigned char, 4>> parse_dotted_ipv4(std::string_view text);

std::string dotted_ipv4_text(const std::array<unsigned char, 4>& bytes);

}  // namespace sv
