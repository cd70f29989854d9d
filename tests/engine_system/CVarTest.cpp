#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelCVars.h"

using namespace Corvel3D;

TEST(CVarSystem, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
  CVarSystem vars;
  vars.Set("Foo", "1");
  vars.Set("FOO", "2");
  ASSERT_EQ(vars.GetCount(), 1u);
  EXPECT_STREQ(vars.Find("foo"), "2");
  EXPECT_STREQ(vars.Find("Foo"), "2");
  EXPECT_EQ(vars.begin()->m_Name, "Foo");
  EXPECT_EQ(vars.begin()->m_uiHash, CRC32Hash::GetHash("foo", true));
}

TEST(CVarSystem, MissingVariableIsNull) {
  CVarSystem vars;
  EXPECT_EQ(vars.Find("anything"), nullptr);
  EXPECT_EQ(vars.GetCount(), 0u);
  EXPECT_EQ(vars.begin(), vars.end());
  vars.Set("a", "1");
  EXPECT_EQ(vars.Find("b"), nullptr);
  EXPECT_EQ(vars.Find(nullptr), nullptr);
}

TEST(CVarSystem, UpdatedVariableKeepsItsPlace) {
  CVarSystem vars;
  vars.Set("first", "1");
  vars.Set("second", "2");
  vars.Set("third", "3");
  vars.Set("FIRST", "one");
  vars.Set("empty", "");
  std::vector<std::string> order;
  for (const CVar& var : vars)
    order.push_back(var.m_Name + "=" + var.m_Value);
  EXPECT_EQ(order, (std::vector<std::string>{"first=one", "second=2", "third=3", "empty="}));
  EXPECT_STREQ(vars.Find("EMPTY"), "");
}

TEST(CVarSystem, NullNameOrValueSetsNothing) {
  CVarSystem vars;
  vars.Set(nullptr, "x");
  vars.Set("x", nullptr);
  EXPECT_EQ(vars.GetCount(), 0u);
}
