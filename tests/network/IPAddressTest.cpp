#include <gtest/gtest.h>

#include "Network/CIPAddress.h"

using Corvel3D::CIPAddress;

TEST(IPAddress, ParsesAndRendersIPv4AndIPv6) {
  struct Case {
    const char* text;
    bool ok;
    const char* withPort;
    const char* withoutPort;
  } cases[] = {
      {"127.0.0.1:22000", true, "127.0.0.1:22000", "127.0.0.1"},
      {"10.1.2.3", true, "10.1.2.3:80", "10.1.2.3"},
      {"[::1]:5", true, "[::1]:5", "::1"},
      {"::1", true, "[::1]:80", "::1"},
      {"1.2.3.4:70000", false, "", ""},
      {"1.2.3.4:", false, "", ""},
      {"host.example:1", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    CIPAddress address;
    ASSERT_EQ(address.ParseHostAndPort(c.text, 80), c.ok) << c.text;
    if (!c.ok)
      continue;
    char buffer[64];
    ASSERT_TRUE(address.ToString(buffer, sizeof(buffer), true));
    EXPECT_STREQ(buffer, c.withPort);
    ASSERT_TRUE(address.ToString(buffer, sizeof(buffer), false));
    EXPECT_STREQ(buffer, c.withoutPort);
  }
}

TEST(IPAddress, ToStringTruncatesAndLoopbackKeepsPort) {
  CIPAddress address;
  address.SetIPv4(0xC0A80001, 22000);
  char small[6];
  ASSERT_TRUE(address.ToString(small, sizeof(small), true));
  EXPECT_STREQ(small, "192.1");
  EXPECT_FALSE(address.IsLoopback());
  address.SetToLoopback();
  EXPECT_TRUE(address.IsLoopback());
  EXPECT_EQ(address.GetPort(), 22000);
  EXPECT_EQ(address.GetIPv4(), 0x7F000001u);

  CIPAddress empty;
  char buffer[16];
  EXPECT_FALSE(empty.ToString(buffer, sizeof(buffer), false));
}
