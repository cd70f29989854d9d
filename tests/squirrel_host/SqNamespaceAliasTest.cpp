// Namespace aliases in the Squirrel host: an aliased namespace is the very
// same table under each alias, and an alias never hides an existing name.

#include "Engine/CorvelStream.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "SquirrelScripting/CSqScripting.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corvel3D;

namespace {

TEST(SqNamespaceAlias, AliasIsTheSameTable) {
  CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CSqScripting::Start(s); });
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  // Aliases take effect in environments created afterwards.
  ReflectedNamespace& global = h.m_Scripting.m_Global;
  ReflectedNamespace* pTest = global.FindNamespace("test");
  ASSERT_NE(pTest, nullptr);
  pTest->AddAlias("tst");
  pTest->AddAlias("print");  // a standard global: stays the function
  ReflectedNamespace* pInner = pTest->FindNamespace("inner");
  ASSERT_NE(pInner, nullptr);
  pInner->AddAlias("nested");
  pInner->AddAlias("counter");  // a property of test: stays the property
  global.AddNamespace("first")->AddAlias("test");
  global.AddNamespace("second")->AddAlias("third");
  global.AddNamespace("third");

  CScriptEnvironment* pEnvironment = h.CreateEnvironment("aliases");
  ASSERT_NE(pEnvironment, nullptr);
  const char* code = R"sq(
    assert(tst == test);
    assert(test.nested == test.inner && tst.nested == test.inner);
    assert(tst.nested.hello() == "hello");
    tst.nested.value = 7;
    assert(test.inner.value == 7);
    tst.counter = 3;
    assert(test.counter == 3 && typeof test.counter == "integer");
    assert(typeof print == "function");
    assert(first != test && typeof test.describe == "function");
    assert(typeof third == "table" && third != second);
  )sq";
  CMemoryStream stream(code, strlen(code));
  EXPECT_TRUE(pEnvironment->DoFile(&stream, "aliases.nut")) << h.GetLog();
  EXPECT_EQ(h.m_iInnerValue, 7);
  EXPECT_EQ(h.m_iCounter, 3);
}

}  // namespace
