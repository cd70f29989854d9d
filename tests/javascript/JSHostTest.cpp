// The JavaScript host through script snippets: classes and construction,
// sealing, identity and lifetime of wrappers, namespaces and globals, native
// errors, error reports, promises, console output and functions crossing
// between Lua and JavaScript.

#include "JSTestSupport.h"

#include <algorithm>

using namespace Corvel3D;
using Corvel3D::Testing::JSHostTest;

namespace {

using JSHost = JSHostTest;

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(JSHost, ClassesConstructWithNew) {
  Ok(R"js(
    const v = new Vec3(1, 2, 3);
    check(v.x === 1 && v[0] === 1 && v.y === 2 && v[1] === 2 && v[2] === 3, "components");
    v.x = 5;
    check(v[0] === 5, "setter shared by the index alias");
    check(v instanceof Vec3 && Object.getPrototypeOf(v) === Vec3.prototype, "prototype");
    check(Vec3.length === 0 && Vec3.name === "Vec3", "constructor");
    const t = new TestObject(9);
    check(t.value === 9 && t.add(1) === 10 && t.name === "TestObject", "members");
    check(t.baseName() === "base", "inherited method");
    check(t instanceof TestBase, "instance of the parent class");
    check(TestObject.prototype.add.length === 1 && test.make.length === 1 && test.describe.length === 0, "lengths");
    t.value = 3;
    check(t.value === 3, "property setter");
    const d = Object.getOwnPropertyDescriptor(TestObject.prototype, "value");
    check(typeof d.get === "function" && d.get.name === "get value" && d.set.name === "set value" && !d.enumerable,
          "accessor");
    check(Object.getOwnPropertyDescriptor(TestObject.prototype, "name").set === undefined, "read-only property");
  )js");
  EXPECT_TRUE(Contains(Fails("Vec3(1, 2, 3);"), "Constructor Vec3 requires 'new'")) << h.GetLog();
  EXPECT_TRUE(Contains(Fails("new TestBase();"), "Illegal constructor.")) << h.GetLog();
}

TEST_F(JSHost, WrappersAndPrototypesAreSealed) {
  EXPECT_TRUE(Contains(Fails("test.object().extra = 1;"), "can't define property \"extra\": Object is not extensible"))
      << h.GetLog();
  EXPECT_TRUE(Contains(Fails("'use strict'; new Vec3(1, 2, 3).w = 1;"), "Object is not extensible")) << h.GetLog();
  EXPECT_TRUE(Contains(Fails("Vec3.prototype.extra = function () {};"), "not extensible")) << h.GetLog();
  Ok(R"js(
    try { test.object().x = 1; check(false, "no error"); }
    catch (e) { check(e instanceof Error && e.message.includes("not extensible"), e.message); }
  )js");
}

TEST_F(JSHost, JavaScriptSubclassesOfReflectedClasses) {
  Ok(R"js(
    class Point extends Vec3 {
      constructor(x, y, z) { super(x, y, z); this.label = "p"; }
      sum() { return this.x + this.y + this.z; }
    }
    const p = new Point(1, 2, 3);
    check(p instanceof Point && p instanceof Vec3, "instanceof");
    check(p.label === "p" && p.sum() === 6 && p[1] === 2, "own members and inherited accessors");
    p.extra = 4;
    check(p.extra === 4, "subclass instances can be extended");
    check(test.describe(p) === "vector3:1,2,3", test.describe(p));
    class Counter extends TestObject { twice() { return this.add(this.value); } }
    const c = new Counter(21);
    check(c.twice() === 42 && test.needObject(c) === 21, "subclass of an engine class");
  )js");
}

TEST_F(JSHost, MethodsCheckTheirReceiver) {
  Ok(R"js(
    for (const receiver of [{}, undefined, 5, Object.create(TestObject.prototype)]) {
      try { TestObject.prototype.add.call(receiver, 1); check(false, "no error"); }
      catch (e) {
        check(e.message === "'add' called on an object that does not implement interface Referenceable.", e.message);
      }
    }
    const getter = Object.getOwnPropertyDescriptor(TestObject.prototype, "value").get;
    try { getter.call({}); check(false, "no error"); }
    catch (e) { check(e.message.startsWith("'get value' called on"), e.message); }
  )js");
}

TEST_F(JSHost, NativeErrorsAreCatchable) {
  Ok(R"js(
    try { test.fail("boom"); check(false, "no error"); }
    catch (e) { check(e instanceof Error && e.message === "boom", String(e)); }
    try { test.needObject("x"); check(false, "no error"); }
    catch (e) { check(e.message === "Expected TestObject for argument 1", e.message); }
    try { test.getThis(); check(false, "no error"); }
    catch (e) { check(e.message === "'this' is null", e.message); }
  )js");
  const std::string errors = Fails("\n  test.fail('uncaught');");
  EXPECT_TRUE(Contains(errors, "Error: uncaught")) << errors;
  EXPECT_TRUE(Contains(errors, "File: test Line: 2 Column: ")) << errors;
}

TEST_F(JSHost, ScriptErrorsAreReportedWithTheirPosition) {
  std::string errors = Fails("let a = 1;\nlet b = ;");
  EXPECT_TRUE(Contains(errors, "SyntaxError")) << errors;
  EXPECT_TRUE(Contains(errors, "File: test Line: 2 Column: 8")) << errors;
  errors = Fails("\n\n  undefinedFunction();");
  EXPECT_TRUE(Contains(errors, "ReferenceError: undefinedFunction is not defined")) << errors;
  EXPECT_TRUE(Contains(errors, "File: test Line: 3 Column: ")) << errors;
  errors = Fails("throw 'plain';");
  EXPECT_TRUE(Contains(errors, "plain")) << errors;
  // A failing call from native code is reported and returns false.
  Ok("test.store(() => { throw new TypeError('from a handler'); });");
  h.ClearLog();
  EXPECT_FALSE(h.m_pStored->Call(CArgumentArray(), nullptr));
  EXPECT_TRUE(Contains(Errors(), "TypeError: from a handler")) << h.GetLog();
}

TEST_F(JSHost, ScriptTextWithAByteOrderMark) {
  EXPECT_TRUE(h.Run("\xEF\xBB\xBFtest.counter = '\xC3\xA9'.length;")) << h.GetLog();
  EXPECT_EQ(h.m_iCounter, 1);
}

TEST_F(JSHost, RunawayRecursionIsAnError) {
  const std::string errors = Fails("function f() { return f() + 1; } f();");
  EXPECT_TRUE(Contains(errors, "too much recursion")) << errors;
  Ok("check(1 + 1 === 2, 'the engine is still usable');");
}

TEST_F(JSHost, GlobalsOfAnEnvironment) {
  Ok(R"js(
    check(global === globalThis, "global");
    check(typeof collectGarbage === "function" && collectGarbage() === undefined, "collectGarbage");
    check(Reflect.parse("x + 1").body[0].expression.type === "BinaryExpression", "Reflect.parse");
    check(CONST_NEGATIVE === -5 && CONST_UNSIGNED === 4294967295, "constants");
    CONST_NEGATIVE = 1;
    check(CONST_NEGATIVE === -5, "constants are read-only");
    check(test.inner.hello() === "hello", "child namespace");
    test.counter = 12;
    check(test.counter === 12, "namespace property");
    test.inner.value = 3;
    check(test.inner.value === 3, "nested namespace property");
    check(typeof test.liveObjects === "number", "read-only namespace property");
    check(test.resourceName() === "testresource", test.resourceName());
    check(reflection.tostring(new TestObject(3)) === "TestObject(3)", "reflection");
    check(reflection.clone(new TestObject(8)).value === 8, "clone");
    const fn = reflection.createFunction(a => a * 2);
    check(fn instanceof Function === false && reflection.call(fn, 4) === 8, "Function objects");
    var shared = 1;
  )js");
  EXPECT_EQ(h.m_iCounter, 12);
  CScriptEnvironment* pOther = h.CreateEnvironment("other");
  ASSERT_NE(pOther, nullptr);
  const char code[] = "if (typeof shared !== 'undefined') throw new Error('globals leak'); Vec3.foo = 1;";
  CMemoryStream stream(code, sizeof(code) - 1);
  EXPECT_TRUE(pOther->DoFile(&stream, "other")) << h.GetLog();
  Ok("check(Vec3.foo === 1, 'resources share the engine classes');");
}

TEST_F(JSHost, ObjectsKeepTheirIdentityAcrossResources) {
  Ok("js.keep(new TestObject(17)); var mine = js.kept(); check(mine === js.kept(), 'identity');");
  CScriptEnvironment* pOther = h.CreateEnvironment("other");
  ASSERT_NE(pOther, nullptr);
  const char code[] = R"js(
    const o = js.kept();
    if (!(o instanceof TestObject) || o.value !== 17 || o !== js.kept() || o.add(1) !== 18) throw new Error("bad");
  )js";
  CMemoryStream stream(code, sizeof(code) - 1);
  EXPECT_TRUE(pOther->DoFile(&stream, "other")) << h.GetLog();
}

TEST_F(JSHost, LuaObjectsAndFunctionsCrossIntoJavaScript) {
  ASSERT_NE(m_pLua, nullptr);
  // An object made in Lua is the same JavaScript object every time.
  RunLua("js.keep(TestObject(5))");
  Ok("check(js.kept() === js.kept() && js.kept().value === 5, 'same wrapper');");
  // A Lua function reaches JavaScript, is called there and goes back to Lua as itself.
  RunLua("test.store(function(a, b) return a * b end)");
  Ok(R"js(
    const f = js.stored();
    check(typeof f === "function" && f(6, 7) === 42, "Lua function called from JavaScript");
    test.store(f);
    check(test.callStored(2, 3) === 6, "stored again");
  )js");
  RunLua("assert(test.callStored(4, 5) == 20)");
  // A JavaScript function called from Lua.
  Ok("test.store((s, n) => s.repeat(n));");
  RunLua("local f = js.stored(); assert(f('ab', 3) == 'ababab')");
  RunLua("test.store(function() error('lua failed') end)");
  h.ClearLog();
  Ok("try { js.stored()(); check(false, 'no error'); } catch (e) { check(e instanceof Error, String(e)); }");
}

TEST_F(JSHost, ConsoleWritesTheLog) {
  h.ClearLog();
  Ok(R"js(
    console.log("first", "second");
    console.info(12);
    console.log();
    console.warn({});
    console.error(null);
    console.assert(false, "assertion text");
    console.assert(1, "never");
    console.assert(0);
    check(console.info === console.log, "info is log");
    check(console.log.length === 1 && console.assert.length === 2, "lengths");
  )js");
  const std::vector<std::string> info = h.GetMessages(LOGTYPE_INFO);
  EXPECT_EQ(info, (std::vector<std::string>{"first", "12", "undefined"}));
  EXPECT_EQ(h.GetMessages(LOGTYPE_WARN), (std::vector<std::string>{"[object Object]"}));
  EXPECT_EQ(h.GetMessages(LOGTYPE_ERROR), (std::vector<std::string>{"null", "assertion text", "undefined"}));
}

TEST_F(JSHost, PromiseJobsRunBeforeControlReturns) {
  Ok(R"js(
    test.counter = 0;
    Promise.resolve(5).then(v => { test.counter = v; });
    (async () => { await null; test.inner.value = 8; })();
    check(test.counter === 0, "jobs wait for the script to finish");
  )js");
  EXPECT_EQ(h.m_iCounter, 5);
  EXPECT_EQ(h.m_iInnerValue, 8);
  // Resolved from a call of native code: the reaction runs before the call returns.
  Ok(R"js(
    let resolve;
    new Promise(r => { resolve = r; }).then(v => { test.counter = v * 2; });
    test.store(v => resolve(v));
  )js");
  CArgumentArray args;
  args.AddNumber(static_cast<int32_t>(21));
  ASSERT_TRUE(h.m_pStored->Call(args, nullptr));
  EXPECT_EQ(h.m_iCounter, 42);
}

TEST_F(JSHost, RejectedPromisesAreLogged) {
  h.ClearLog();
  Ok("Promise.reject(new Error('first rejection'));");
  EXPECT_TRUE(Contains(Errors(), "Error: first rejection")) << h.GetLog();
  h.ClearLog();
  Ok("const p = Promise.reject(new RangeError('handled later')); p.catch(() => {});");
  EXPECT_TRUE(Contains(Errors(), "RangeError: handled later")) << h.GetLog();
  h.ClearLog();
  Ok("(async () => { throw new Error('async failure'); })();");
  EXPECT_TRUE(Contains(Errors(), "Error: async failure")) << h.GetLog();
  h.ClearLog();
  Ok("Promise.reject(7);");
  EXPECT_TRUE(Contains(Errors(), "7")) << h.GetLog();
}

TEST_F(JSHost, SecondEngineIsRefusedCleanly) {
  CScripting scripting;
  std::vector<std::string> errors;
  scripting.m_LogSink = [&](eLogType type, const char* text) {
    if (type == LOGTYPE_ERROR)
      errors.push_back(text);
  };
  EXPECT_EQ(CJSScripting::Start(&scripting), nullptr);
  EXPECT_EQ(scripting.GetVMCount(), 0u);
  EXPECT_FALSE(errors.empty());
}

TEST_F(JSHost, EngineIdentity) {
  EXPECT_EQ(h.m_Scripting.GetVM("SpiderMonkey"), h.m_pVM);
  EXPECT_EQ(h.m_Scripting.GetVM("spidermonkey"), nullptr);
}

}  // namespace
