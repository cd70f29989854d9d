// Every message id of the protocol has a readable name, and only those do.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Network/NetMessages.h"

using namespace Corvel3D;

TEST(MessageNames, EveryIdHasItsOwnNameAndOthersAreUnknown) {
  std::set<std::string> names;
  for (const tNetMessage& message : g_NetMessages) {
    const uint32_t id = message.m_uiId;
    const std::string name = GetNetMessageName(id);
    EXPECT_NE(name, "unknown") << id;
    // insert reports false for a name already in the set, so two ids sharing one fail here.
    EXPECT_TRUE(names.insert(name).second) << "two ids named " << name;
  }
  // The loop would still pass with names swapped between ids, so two are pinned to their exact
  // text.
  EXPECT_STREQ(GetNetMessageName(NETMSG_CHAT), "chat");
  EXPECT_STREQ(GetNetMessageName(NETMSG_CREATE_ELEMENTS), "create elements");
  for (uint32_t id : {0u, 32u, 100u, 181u, 0xFFFFFFFFu})
    EXPECT_STREQ(GetNetMessageName(id), "unknown") << id;
}
