// Namespace aliases: the alias list itself, and the Lua host offering an
// aliased namespace under each alias as the very same table.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include "Engine/CorvelStream.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corvel3D;

namespace {

TEST(NamespaceAlias, ListIgnoresEmptyRepeatedAndOwnName) {
  ReflectedNamespace global("");
  ReflectedNamespace* pGta = global.AddNamespace("gta");
  pGta->AddAlias("game");
  pGta->AddAlias("game");
  pGta->AddAlias("");
  pGta->AddAlias(nullptr);
  pGta->AddAlias("gta");
  pGta->AddAlias("g");
  ASSERT_EQ(pGta->m_Aliases.size(), 2u);
  EXPECT_EQ(pGta->m_Aliases[0], "game");
  EXPECT_EQ(pGta->m_Aliases[1], "g");
  EXPECT_TRUE(pGta->HasAlias("game"));
  EXPECT_FALSE(pGta->HasAlias("Game"));
  // An alias is no name of its own: registration still goes by the real name.
  EXPECT_EQ(global.FindNamespace("game"), nullptr);
  EXPECT_NE(global.AddNamespace("game"), pGta);
}

TEST(NamespaceAlias, HasMemberCoversEveryKind) {
  ReflectedNamespace global("");
  global.RegisterFunction("fn", "", nullptr);
  global.AddProperty(nullptr, "prop", 4, nullptr, nullptr);
  global.NewClass("Klass");
  global.AddNamespace("child");
  for (const char* name : {"fn", "prop", "Klass", "child"})
    EXPECT_TRUE(global.HasMember(name)) << name;
  EXPECT_FALSE(global.HasMember("other"));
  EXPECT_FALSE(global.HasMember("Fn"));
}

// Aliases added to the harness tree; they take effect in environments created afterwards.
void AddAliases(CScripting& scripting) {
  ReflectedNamespace& global = scripting.m_Global;
  ReflectedNamespace* pTest = global.FindNamespace("test");
  ASSERT_NE(pTest, nullptr);
  pTest->AddAlias("tst");
  pTest->AddAlias("print");  // a standard global: stays the function
  ReflectedNamespace* pInner = pTest->FindNamespace("inner");
  ASSERT_NE(pInner, nullptr);
  pInner->AddAlias("nested");
  pInner->AddAlias("counter");                       // a property of test: stays the property
  global.AddNamespace("first")->AddAlias("test");    // an earlier sibling's name
  global.AddNamespace("second")->AddAlias("third");  // a later sibling's name
  global.AddNamespace("third");
}

TEST(LuaNamespaceAlias, AliasIsTheSameTable) {
  CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); });
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  AddAliases(h.m_Scripting);
  if (HasFatalFailure())
    return;
  CScriptEnvironment* pEnvironment = h.CreateEnvironment("aliases");
  ASSERT_NE(pEnvironment, nullptr);
  const char* code = R"lua(
    assert(rawequal(tst, test))
    assert(rawequal(test.nested, test.inner) and rawequal(tst.nested, test.inner))
    assert(tst.nested.hello() == "hello")
    tst.nested.value = 7
    assert(test.inner.value == 7)
    tst.counter = 3
    assert(test.counter == 3 and math.type(test.counter) == "integer")
    assert(type(print) == "function")
    assert(not rawequal(first, test) and type(test.describe) == "function")
    assert(type(third) == "table" and not rawequal(third, second))
  )lua";
  CMemoryStream stream(code, strlen(code));
  EXPECT_TRUE(pEnvironment->DoFile(&stream, "aliases.lua")) << h.GetLog();
  EXPECT_EQ(h.m_iInnerValue, 7);
  EXPECT_EQ(h.m_iCounter, 3);
}

}  // namespace
