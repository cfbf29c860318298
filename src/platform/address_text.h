#pragma once
// IP address texts read by the system's own rules.

#include <array>
#include <optional>
#include <string_view>

namespace sv {

// The four bytes of an IPv4 address text ("192.168.1.20"); nothing for any
// other text.
std::optional<std::array<unsigned char, 4>> ipv4_address_bytes(std::string_view text);

// An IPv6 address text without brackets ("::1", "fe80::1").
bool is_ipv6_address_text(std::string_view text);

// An IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool is_loopback_address_text(std::string_view text);

}  // namespace sv
