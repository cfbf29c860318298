/*
 * Hands address texts to inet_pton, which needs a zero-ended string, so the views are copied
 * first.
 */
#include "platform/address_text.h"

#include <arpa/inet.h>

#include <string>

namespace sv {

std::optional<std::array<unsigned char, 4>> ipv4_address_bytes(std::string_view text) {
    const std::string zero_ended(text);
    in_addr address{};
    if (::inet_pton(AF_INET, zero_ended.c_str(), &address) != 1) return std::nullopt;
    std::array<unsigned char, 4> bytes;
    const auto* raw = reinterpret_cast<const unsigned char*>(&address.s_addr);
    for (int i = 0; i < 4; ++i) bytes[i] = raw[i];
    return bytes;
}

bool is_ipv6_address_text(std::string_view text) {
    const std::string zero_ended(text);
    in6_addr address{};
    return ::inet_pton(AF_INET6, zero_ended.c_str(), &address) == 1;
}

bool is_loopback_address_text(std::string_view text) {
    // Any IPv4 text is settled here by its first byte; only other texts reach the IPv6 parse.
    if (const auto v4 = ipv4_address_bytes(text)) return (*v4)[0] == 127;
    const std::string zero_ended(text);
    in6_addr v6{};
    return ::inet_pton(AF_INET6, zero_ended.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace sv
