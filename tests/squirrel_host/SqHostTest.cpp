// The Squirrel host through script snippets: conversions both ways, classes
// and properties, object identity and release, namespaces, constants, the
// trimmed standard library, native errors, print and error reports.

#include "SquirrelScripting/CSqScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include "Engine/CorvelStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvel3D;

namespace {

CScriptingVM* StartSquirrel(CScripting* pScripting) { return CSqScripting::Start(pScripting); }

class SqHost : public ::testing::Test {
protected:
  SqHost() : h(StartSquirrel) {}

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }

  // Runs a snippet that must succeed; its asserts report through the log.
  void Ok(const char* code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

  bool HasMessage(eLogType type, const std::string& text) const {
    for (const std::string& message : h.GetMessages(type))
      if (message == text)
        return true;
    return false;
  }

  CSqScripting* Host() { return static_cast<CSqScripting*>(h.m_pVM); }

  CScriptTestHarness h;
};

TEST_F(SqHost, SquirrelValuesArriveAsArguments) {
  Ok(R"sq(
    local d = test.describe;
    assert(d(null) == "nil");
    assert(d(true, false) == "boolean:true; boolean:false");
    assert(d(2147483646) == "integer:2147483646");
    assert(d(2147483647) == "long:2147483647");
    assert(d(-2147483648) == "integer:-2147483648");
    assert(d(-2147483649) == "long:-2147483649");
    assert(d(0x7FFFFFFFFFFFFFFF) == "long:9223372036854775807");
    assert(d(2.5) == "float:2.5");
    assert(d(3.0) == "float:3");
    assert(d("a\x00b") == "string:a\\0b");
    assert(d([1, "two", [false]]) == "array[integer:1, string:two, array[boolean:false]]");
    assert(d([]) == "array[]");
    assert(d(function() {}) == "function");
    assert(d(Vec3(1, 2, 3)) == "vector3:1,2,3");
    assert(d(Vec2(1, 2)) == "vector2:1,2");
    assert(d(Matrix4x4()) == "matrix:1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1");
    assert(d(TestObject(5)) == "object:TestObject");
    local b = blob(3); b[0] = 120; b[2] = 121;
    assert(d(b) == "bytes:3");
    assert(d({a = 1}) == "ARGUMENT_SQREF");
    assert(d(TestObject) == "ARGUMENT_SQREF");
    assert(d(print) == "ARGUMENT_SQREF");
    assert(d(newthread(function() {})) == "ARGUMENT_SQREF");
    assert(d(TestObject.weakref()) == "ARGUMENT_SQREF");
    class Script {}
    assert(d(Script()) == "ARGUMENT_SQREF");
  )sq");
}

TEST_F(SqHost, ArgumentsArriveAsSquirrelValues) {
  Ok(R"sq(
    local m = test.make;
    assert(m("long") == 1099511627776);
    assert(m("int") == -7 && typeof m("int") == "integer");
    assert(m("float") == 1.5 && typeof m("float") == "float");
    assert(m("double") == 0.25 && typeof m("double") == "float");
    assert(m("true") == true);
    local s = m("string0");
    assert(s.len() == 3 && s[1] == 0);
    local b = m("bytes");
    assert(typeof b == "blob" && b.len() == 3 && b[0] == 'x' && b[1] == 0 && b[2] == 'y');
    local a = m("array");
    assert(typeof a == "array" && a.len() == 3 && a[0] == 1 && a[1] == "two" && a[2][0] == false);
    local t = m("map");
    assert(typeof t == "table" && t.a == 1 && t.b == "x");
    local v2 = m("vec2");
    assert(typeof v2 == "Vec2" && v2.x == 1.5 && v2.y == -2.0);
    local v3 = m("vec3");
    assert(typeof v3 == "Vec3" && v3.x == 1 && v3.y == 2 && v3.z == 3);
    assert(typeof m("matrix") == "Matrix4x4");
    assert(m("nil") == null);
    assert(m("undefined") == null);
    assert(m("nothing") == null);
    local o = m("object");
    assert(typeof o == "TestObject" && o.value == 42);
    assert(m("nullfunction") == null);
  )sq");
}

}  // namespace

namespace {

TEST_F(SqHost, FailingSnippetReportsFalse) {
  EXPECT_FALSE(h.Run("assert(false);"));
  EXPECT_FALSE(h.GetMessages(LOGTYPE_ERROR).empty());
}

TEST_F(SqHost, ClassesConstructAndExposeProperties) {
  Ok(R"sq(
    local o = TestObject(5);
    assert(typeof o == "TestObject");
    assert(o.value == 5);
    o.value = 9;
    assert(o.value == 9);
    assert(o.name == "TestObject");
    assert(o.add(1) == 10);
    assert(o.baseName() == "base");
    assert(o instanceof TestObject && o instanceof TestBase);
    assert(o.tostring() == "TestObject(9)");
    local v = Vec3(1, 2, 3);
    v.x = 4;
    assert(v.x == 4 && typeof v == "Vec3");
    local c = clone v;
    c.y = 7;
    assert(v.y == 2 && c.y == 7 && typeof c == "Vec3");
    local oc = clone o;
    oc.value = 1;
    assert(o.value == 9 && oc.value == 1);
  )sq");
}

TEST_F(SqHost, PropertyAndClassErrors) {
  struct tCase {
    const char* m_Code;
    const char* m_Error;
  };
  const tCase cases[] = {
      {"local o = TestObject(1); local x = o.missing;", "sqvm: the index 'missing' does not exist."},
      {"local o = TestObject(1); o.missing = 3;", "sqvm: the index 'missing' does not exist."},
      {"local o = TestObject(1); o.name = \"x\";", "sqvm: the index 'name' does not exist."},
      {"class Mine extends Vec3 {}", "sqvm: this class cannot be inherited."},
      {"local r = clone test.object(); local c = clone TestResource();",
       "sqvm: instances of this class cannot be cloned."},
      {"local o = TestObject(1); local f = o.add; f(2);", "sqvm: the object is not a class instance."},
      {"TestObject(\"x\");", "sqvm: Expected integer for argument 1."},
      {"test.fail(\"custom text\");", "sqvm: custom text."},
      {"test.getThis();", "sqvm: 'this' is null."},
  };
  for (const tCase& c : cases) {
    h.ClearLog();
    EXPECT_FALSE(h.Run(c.m_Code)) << c.m_Code;
    EXPECT_TRUE(HasMessage(LOGTYPE_ERROR, c.m_Error)) << c.m_Code << "\n" << h.GetLog();
  }
}

TEST_F(SqHost, NativeErrorsAreCaughtByTryCatch) {
  Ok(R"sq(
    local caught = null;
    try { test.fail("bad thing"); } catch (e) { caught = e; }
    assert(caught == "bad thing");
    try { test.needObject(3); } catch (e) { caught = e; }
    assert(caught == "Expected TestObject for argument 1");
    try { local x = TestObject(1).nothing; } catch (e) { caught = e; }
    assert(caught == "the index 'nothing' does not exist");
    try { test.failSilently(); } catch (e) { caught = e; }
    assert(caught == "");
  )sq");
  EXPECT_TRUE(h.GetMessages(LOGTYPE_ERROR).empty()) << h.GetLog();
}

TEST_F(SqHost, PushedObjectsKeepTheirIdentity) {
  Ok(R"sq(
    local a = test.object();
    local b = test.object();
    assert(a == b);
    assert(test.echo(a) == a);
    assert(test.needObject(a) == 7);
    local o = TestObject(3);
    assert(test.echo(o) == o);
    assert(test.maybeObject(0, null) == false && test.maybeObject(0, o) == true);
  )sq");
}

TEST_F(SqHost, ReleasedInstancesLetGoOfTheirObjects) {
  const int before = CScriptTestHarness::s_iLiveObjects;
  Ok(R"sq(
    local list = [];
    for (local i = 0; i < 10; ++i) list.append(TestObject(i));
    assert(test.liveObjects >= 10);
    list = null;
  )sq");
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before);
  // The same instance comes back while a script holds it; once dropped, a new one is made.
  Ok(R"sq(
    local a = test.object();
    ::kept <- a.weakref();
    a = null;
    assert(::kept == null);
    a = test.object();
    assert(a.value == 7);
  )sq");
}

TEST_F(SqHost, NamespacesAndProperties) {
  Ok(R"sq(
    assert(test.inner.hello() == "hello");
    test.counter = 5;
    assert(test.counter == 5);
    test.inner.value = 12;
    assert(test.inner.value == 12);
    assert(typeof test == "table" && typeof test.inner == "table");
    assert(typeof reflection.tostring == "function");
    assert(reflection.tostring(TestObject(2)) == "TestObject(2)");
    local caught = null;
    try { test.liveObjects = 1; } catch (e) { caught = e; }
    assert(caught == "the index 'liveObjects' does not exist");
    try { local x = test.nothing; } catch (e) { caught = e; }
    assert(caught == "the index 'nothing' does not exist");
    try { undefinedGlobal = 1; } catch (e) { caught = e; }
    assert(caught == "the index 'undefinedGlobal' does not exist");
  )sq");
  EXPECT_EQ(h.m_iCounter, 5);
  EXPECT_EQ(h.m_iInnerValue, 12);
}

TEST_F(SqHost, TypeofClassNameAndToString) {
  Ok(R"sq(
    assert(typeof TestObject(1) == "TestObject");
    assert(typeof Vec2(0, 0) == "Vec2");
    assert(TestObject(4).tostring() == "TestObject(4)");
    assert(test.resourceName() == "testresource");
  )sq");
}

TEST_F(SqHost, ResourceRootTableIsTrimmed) {
  Ok(R"sq(
    local root = getroottable();
    foreach (name in ["dofile", "loadfile", "writeclosuretofile", "system", "remove", "rename", "file", "getenv"])
      assert(!(name in root), name);
    foreach (name in ["stdout", "stderr", "stdin", "blob", "regexp", "format", "clock", "time", "date", "sqrt",
                      "RAND_MAX", "PI", "print", "compilestring", "split", "endswith"])
      assert(name in root, name);
    assert(RAND_MAX == 2147483647);
    assert(regexp("a+").match("aaa"));
    assert(format("%d-%s", 3, "x") == "3-x");
  )sq");
}

TEST_F(SqHost, PrintAndErrorGoToTheLog) {
  Ok(R"sq(
    print("hello from squirrel");
    error("to the error log");
  )sq");
  EXPECT_TRUE(HasMessage(LOGTYPE_INFO, "hello from squirrel")) << h.GetLog();
  EXPECT_TRUE(HasMessage(LOGTYPE_ERROR, "to the error log")) << h.GetLog();
}

TEST_F(SqHost, CompileErrorsNameFileLineAndColumn) {
  EXPECT_FALSE(h.Run("local a = 1;\nlocal = ;\n", "broken.nut"));
  const std::vector<std::string> errors = h.GetMessages(LOGTYPE_ERROR);
  ASSERT_EQ(errors.size(), 1u) << h.GetLog();
  EXPECT_EQ(errors[0].rfind("sqvm: 'broken.nut' (Ln:2 Col:", 0), 0u) << errors[0];
}

TEST_F(SqHost, RuntimeErrorsDumpTheStack) {
  EXPECT_FALSE(h.Run("function inner() { throw \"deep\"; }\nfunction outer() { inner(); }\nouter();\n", "stack.nut"));
  const std::vector<std::string> errors = h.GetMessages(LOGTYPE_ERROR);
  ASSERT_GE(errors.size(), 4u) << h.GetLog();
  EXPECT_EQ(errors[0], "sqvm: deep.");
  EXPECT_EQ(errors[1], "Stack Dump:");
  EXPECT_EQ(errors[2], "[1]: function [inner()] stack.nut line [1]");
  EXPECT_EQ(errors[3], "[2]: function [outer()] stack.nut line [2]");
}

}  // namespace
