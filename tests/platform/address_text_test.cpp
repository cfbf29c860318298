// IP address texts as the system reads them.

#include <gtest/gtest.h>

#include "platform/address_text.h"

namespace sv {
namespace {

TEST(AddressText, ReadsIpv4Ipv6AndLoopback) {
    struct Case {
        const char* text;
        bool ipv4, ipv6, loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true, false, true},        {"127.81.2.1", true, false, true},
        {"192.168.1.20", true, false, false},    {"::1", false, true, true},
        {"fe80::1", false, true, false},         {"::ffff:127.0.0.1", false, true, false},
        {"localhost", false, false, false},      {"127.0.0", false, false, false},
        {"127.0.0.1 ", false, false, false},     {"[::1]", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipv4_address_bytes(c.text).has_value(), c.ipv4) << c.text;
        EXPECT_EQ(is_ipv6_address_text(c.text), c.ipv6) << c.text;
        EXPECT_EQ(is_loopback_address_text(c.text), c.loopback) << c.text;
    }
    // Bytes come in the order they are written: 192 is at index 0.
    EXPECT_EQ(ipv4_address_bytes("192.168.1.20"), (std::array<unsigned char, 4>{192, 168, 1, 20}));
}

}  // namespace
}  // namespace sv
