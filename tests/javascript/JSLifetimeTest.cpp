// Lifetime of wrappers and environments: a wrapper lives while the native
// object is referenced or a script holds it, a stopped resource's globals and
// objects are collected, and script values held by native code survive the
// engine without harm.

#include "JSTestSupport.h"

using namespace Corvel3D;
using Corvel3D::Testing::JSHostTest;

namespace {

using JSLifetime = JSHostTest;

bool RunIn(CScriptEnvironment* pEnvironment, std::string_view code) {
  CMemoryStream stream(code.data(), code.size());
  return pEnvironment->DoFile(&stream, "cycle");
}

TEST_F(JSLifetime, ObjectsOnlyScriptsHoldAreCollected) {
  const int before = CScriptTestHarness::s_iLiveObjects;
  Ok("var made = [test.make('object'), new TestObject(1), new TestObject(2)];");
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before + 3);
  Host()->CollectGarbage();
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before + 3) << "still held by the script";
  Ok("made = null;");
  Host()->CollectGarbage();
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before);
}

TEST_F(JSLifetime, WrapperFollowsTheNativeReference) {
  // While native code holds the object, its wrapper survives collections.
  Ok(R"js(
    js.keep(new TestObject(3));
    var marks = new WeakMap();
    marks.set(js.kept(), "mark");
    collectGarbage();
    check(marks.get(js.kept()) === "mark", "the same wrapper after a collection");
  )js");
  // Native code lets go while a script holds it: the object lives on.
  const int live = CScriptTestHarness::s_iLiveObjects;
  Ok("var held = js.kept(); js.drop(); collectGarbage(); check(held.value === 3, 'usable');");
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, live);
  Ok("held = null; marks = null;");
  Host()->CollectGarbage();
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, live - 1);
}

TEST_F(JSLifetime, NativeCodeTakesAnObjectBackFromAScript) {
  const int before = CScriptTestHarness::s_iLiveObjects;
  // Made by a script (count zero), then referenced natively again: when the
  // wrapper dies the object stays and a fresh wrapper is made for it.
  Ok("var t = new TestObject(11); js.keep(t); t = null; collectGarbage();");
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before + 1);
  Ok("check(js.kept().value === 11 && js.kept() === js.kept(), 'fresh wrapper');");
  x.m_pKept = nullptr;
  Host()->CollectGarbage();
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before);
}

TEST_F(JSLifetime, StoppedResourcesAreCollected) {
  CScriptingVM* pVM = h.m_pVM;
  // The harness object lives natively for the whole test: its one wrapper stays.
  Ok("test.object();");
  Host()->CollectGarbage();
  const size_t environments = Host()->GetEnvironmentCount();
  const size_t wrappers = Host()->GetWrapperCount();
  const int objects = CScriptTestHarness::s_iLiveObjects;
  for (int cycle = 0; cycle < 100; ++cycle) {
    CScriptEnvironment* pEnvironment = pVM->CreateEnvironment("cycle");
    ASSERT_NE(pEnvironment, nullptr) << h.GetLog();
    pEnvironment->m_pResource = h.m_pResource;
    ASSERT_TRUE(RunIn(pEnvironment, R"js(
      var objects = [];
      for (let i = 0; i < 20; ++i) objects.push(new TestObject(i), new Vec3(i, i, i), test.make("object"));
      var me = test.object();
      var handler = () => objects.length;
      test.store(handler);
      Promise.resolve(objects).then(o => o.push(new TestObject(99)));
      class Sub extends TestObject {}
      var sub = new Sub(1);
      js.keep(sub);
    )js"))
        << h.GetLog();
    // While a function of the resource is held, its globals stay.
    CReturnValue result;
    ASSERT_TRUE(h.m_pStored->Call(CArgumentArray(), &result));
    EXPECT_EQ(CScriptTestHarness::Describe(result.GetReturnValue()), "integer:61");
    h.m_pStored = nullptr;
    x.m_pKept = nullptr;
    pEnvironment->Destroy();
    pVM->CollectGarbage();
  }
  EXPECT_EQ(Host()->GetEnvironmentCount(), environments);
  EXPECT_EQ(Host()->GetWrapperCount(), wrappers);
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, objects);
}

TEST_F(JSLifetime, HeldFunctionKeepsItsEnvironment) {
  CScriptEnvironment* pEnvironment = h.m_pVM->CreateEnvironment("held");
  ASSERT_NE(pEnvironment, nullptr);
  pEnvironment->m_pResource = h.m_pResource;
  ASSERT_TRUE(RunIn(pEnvironment, "var calls = 0; test.store(() => ++calls + test.resourceName());"));
  const size_t environments = Host()->GetEnvironmentCount();
  pEnvironment->Destroy();
  Host()->CollectGarbage();
  EXPECT_EQ(Host()->GetEnvironmentCount(), environments);
  CReturnValue result;
  ASSERT_TRUE(h.m_pStored->Call(CArgumentArray(), &result)) << h.GetLog();
  EXPECT_EQ(CScriptTestHarness::Describe(result.GetReturnValue()), "string:1testresource");
  h.m_pStored = nullptr;
  Host()->CollectGarbage();
  EXPECT_EQ(Host()->GetEnvironmentCount(), environments - 1);
}

// A function handed to a native by another resource's script still runs as
// part of the resource that made it.
TEST_F(JSLifetime, FunctionsBelongToTheResourceThatMadeThem) {
  Ok("Vec3.madeHere = () => test.resourceName();");
  CScriptEnvironment* pOther = h.m_pVM->CreateEnvironment("other");  // no resource
  ASSERT_NE(pOther, nullptr);
  ASSERT_TRUE(RunIn(pOther, "if (test.resourceName() !== 'none') throw new Error('has a resource');"
                            "test.store(Vec3.madeHere);"))
      << h.GetLog();
  CReturnValue result;
  ASSERT_TRUE(h.m_pStored->Call(CArgumentArray(), &result)) << h.GetLog();
  EXPECT_EQ(CScriptTestHarness::Describe(result.GetReturnValue()), "string:testresource");
  h.m_pStored = nullptr;
  pOther->Destroy();
}

TEST(JSEngineLifetime, ScriptValuesOutliveTheEngine) {
  Strong<CFunction> pFunction;
  Strong<CArgument> pValue;
  int before = CScriptTestHarness::s_iLiveObjects;
  {
    CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CJSScripting::Start(s); });
    ASSERT_TRUE(h.IsReady()) << h.GetLog();
    ASSERT_TRUE(h.Run("test.store(() => 1); var kept = new TestObject(1); var o = {};")) << h.GetLog();
    pFunction = h.m_pStored;
    ASSERT_TRUE(h.Run("test.store(() => o);"));
    CReturnValue result;
    ASSERT_TRUE(h.m_pStored->Call(CArgumentArray(), &result));
    pValue = result.GetReturnValue();
  }
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before);
  CReturnValue result;
  EXPECT_FALSE(pFunction->Call(CArgumentArray(), &result));
  Strong<CArgument> pClone = Strong<CArgument>::Adopt(pValue->Clone());
  EXPECT_EQ(pClone->m_Type, ARGUMENT_JSVALUE);
}

TEST(JSEngineLifetime, EngineRestarts) {
  for (int i = 0; i < 3; ++i) {
    CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CJSScripting::Start(s); });
    ASSERT_TRUE(h.IsReady()) << h.GetLog();
    EXPECT_TRUE(h.Run("if (new Vec3(1, 2, 3).y !== 2) throw new Error('bad');")) << h.GetLog();
  }
}

}  // namespace
