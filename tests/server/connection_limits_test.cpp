#include "server/connection_limits.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(ConnectionLimits, OneDeviceCannotTakeEveryConnection) {
    ConnectionLimits limits({10, 3, 2});
    const std::string flood = "192.168.1.66", tv = "192.168.1.20", phone = "192.168.1.30";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.admit(flood, false));
    // The flooding device is held at its share; everybody else still gets in.
    EXPECT_FALSE(limits.admit(flood, false));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.admit(tv, false));
    EXPECT_TRUE(limits.admit(phone, false));
    EXPECT_TRUE(limits.admit(phone, false));
    // Eight of ten are open: the last two are kept for this computer.
    EXPECT_FALSE(limits.admit(phone, false));
    EXPECT_FALSE(limits.admit("192.168.1.31", false));
    EXPECT_TRUE(limits.admit("127.0.0.1", true));
    EXPECT_TRUE(limits.admit("127.0.0.1", true));
    EXPECT_FALSE(limits.admit("127.0.0.1", true));

    // Closing gives the slot back to its address and to the total.
    limits.release(flood);
    EXPECT_FALSE(limits.admit(phone, false));  // the shared part is still full
    limits.release("127.0.0.1");
    limits.release("127.0.0.1");
    EXPECT_TRUE(limits.admit(flood, false));
    EXPECT_FALSE(limits.admit(flood, false));
    // A refused connection was never counted, so releasing an unknown
    // address changes nothing.
    limits.release("10.9.9.9");
    EXPECT_FALSE(limits.admit(flood, false));
}

TEST(ConnectionLimits, LoopbackPeersShareOnlyTheTotal) {
    ConnectionLimits limits({5, 1, 1});
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limits.admit("127.0.0.1", true));
    EXPECT_FALSE(limits.admit("::1", true));
    EXPECT_FALSE(limits.admit("192.168.1.20", false));
}

}  // namespace
}  // namespace sv
