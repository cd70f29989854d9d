// Namespace aliases in the JavaScript host: an aliased namespace is the very
// same object under each alias, and an alias never hides an existing name.

#include "Engine/CorvelStream.h"
#include "JSScripting/CJSScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Corvel3D;

namespace {

TEST(JSNamespaceAlias, AliasIsTheSameObject) {
  CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CJSScripting::Start(s); });
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  // Aliases take effect in environments created afterwards.
  ReflectedNamespace& global = h.m_Scripting.m_Global;
  ReflectedNamespace* pTest = global.FindNamespace("test");
  ASSERT_NE(pTest, nullptr);
  pTest->AddAlias("tst");
  pTest->AddAlias("Math");  // a standard global: stays the built-in
  ReflectedNamespace* pInner = pTest->FindNamespace("inner");
  ASSERT_NE(pInner, nullptr);
  pInner->AddAlias("nested");
  pInner->AddAlias("counter");  // a property of test: stays the property
  global.AddNamespace("first")->AddAlias("test");
  global.AddNamespace("second")->AddAlias("third");
  global.AddNamespace("third");

  CScriptEnvironment* pEnvironment = h.CreateEnvironment("aliases");
  ASSERT_NE(pEnvironment, nullptr);
  const char* code = R"js(
    function check(condition, message) { if (!condition) throw new Error('check failed: ' + message); }
    check(tst === test, 'tst');
    check(test.nested === test.inner && tst.nested === test.inner, 'nested');
    check(tst.nested.hello() === 'hello', 'hello');
    tst.nested.value = 7;
    check(test.inner.value === 7, 'value');
    tst.counter = 3;
    check(test.counter === 3, 'counter');
    check(typeof Math.floor === 'function', 'Math');
    check(first !== test && typeof test.describe === 'function', 'first');
    check(typeof third === 'object' && third !== second, 'third');
  )js";
  CMemoryStream stream(code, strlen(code));
  EXPECT_TRUE(pEnvironment->DoFile(&stream, "aliases.js")) << h.GetLog();
  EXPECT_EQ(h.m_iInnerValue, 7);
  EXPECT_EQ(h.m_iCounter, 3);
}

}  // namespace
