// Values crossing between JavaScript and native code, every conversion row in
// both directions.

#include "JSTestSupport.h"

using namespace Corvel3D;
using Corvel3D::Testing::JSHostTest;

namespace {

using JSConversion = JSHostTest;

TEST_F(JSConversion, JavaScriptValuesArriveAsArguments) {
  Ok(R"js(
    const d = (...a) => test.describe(...a);
    check(d(undefined) === "undefined", d(undefined));
    check(d(null) === "nil", d(null));
    check(d(5, -2147483648, 2147483647) === "integer:5; integer:-2147483648; integer:2147483647", d(5));
    check(d(2147483648).startsWith("double:"), d(2147483648));
    check(d(2.5) === "double:2.5", d(2.5));
    check(d(1.5 * 2) === "integer:3", d(1.5 * 2));
    check(d(-0) === "double:-0", d(-0));
    check(d(true, false) === "boolean:true; boolean:false", "booleans");
    check(d("h\u00e9") === "string:h\u00e9", d("h\u00e9"));
    check(d("a\0b") === "string:a", d("a\0b"));
    check(d(Symbol("s")) === "undefined", "symbol");
    check(d(function () {}) === "function", "function");
    check(d(new ArrayBuffer(3)) === "bytes:3", d(new ArrayBuffer(3)));
    check(d(new ArrayBuffer(0)) === "bytes:0", "empty buffer");
    check(d(new TestObject(4)) === "object:TestObject", "object");
    check(d(new Vec3(1, 2, 3)) === "vector3:1,2,3", d(new Vec3(1, 2, 3)));
    check(d(new Vec2(1, 2)) === "vector2:1,2", "vec2");
    check(d(new Matrix4x4()) === "matrix:1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1", d(new Matrix4x4()));
    check(d([1, "two", [false]]) === "array[integer:1, string:two, array[boolean:false]]", d([1, "two", [false]]));
    check(d([]) === "array[]", "empty array");
    check(d({a: 1}) === "ARGUMENT_JSVALUE", d({a: 1}));
    check(d(new Date()) === "ARGUMENT_JSVALUE", "date");
    check(d(Object.create(Vec3.prototype)) === "ARGUMENT_JSVALUE", "object made from a prototype");
    check(d(Vec3.prototype) === "undefined", "a wrapper without engine object");
  )js");
}

TEST_F(JSConversion, ArgumentsArriveAsJavaScriptValues) {
  Ok(R"js(
    check(test.make("long") === 1099511627776, "long");
    check(test.make("int") === -7, "int");
    check(test.make("float") === 1.5 && test.make("double") === 0.25, "floats");
    check(test.make("true") === true, "boolean");
    const s = test.make("string0");
    check(s === "a" && s.length === 1, "string cut at NUL");
    const b = test.make("bytes");
    check(b instanceof ArrayBuffer && b.byteLength === 3 && new Uint8Array(b)[2] === 121, "bytes");
    const a = test.make("array");
    check(Array.isArray(a) && a.length === 3 && a[0] === 1 && a[1] === "two" && a[2][0] === false, "array");
    const m = test.make("map");
    check(Object.getPrototypeOf(m) === Object.prototype && m.a === 1 && m.b === "x", "map");
    check(Object.keys(m).sort().join() === "a,b", "map keys");
    const v2 = test.make("vec2"), v3 = test.make("vec3"), mx = test.make("matrix");
    check(v2 instanceof Vec2 && v2.x === 1.5 && v2.y === -2, "vec2");
    check(v3 instanceof Vec3 && v3.x === 1 && v3[2] === 3, "vec3");
    check(mx instanceof Matrix4x4, "matrix");
    check(test.make("nil") === null, "null");
    check(test.make("undefined") === undefined, "undefined");
    check(test.make("nothing") === undefined, "nothing");
    const o = test.make("object");
    check(o instanceof TestObject && o.value === 42, "object");
    const f = test.make("function");
    check(typeof f === "function" && f(1, 2, 3) === 3, "function");
    check(test.make("nullfunction") === null, "null function returned");
  )js");
}

TEST_F(JSConversion, NumbersAndTextAtTheEdges) {
  Ok(R"js(
    check(js.big() === 9007199254740992, "long above 2^53 gives the nearest double: " + js.big());
    check(js.badText() === "a\ufffdb", "malformed UTF-8 is replaced");
    const m = js.protoMap();
    check(Object.getPrototypeOf(m) === Object.prototype, "prototype unchanged");
    check(Object.getOwnPropertyNames(m).sort().join() === "__proto__,k", Object.getOwnPropertyNames(m).join());
    let deep = js.deep(100), levels = 0;
    while (Array.isArray(deep)) { deep = deep[0]; ++levels; }
    check(levels === 65 && deep === undefined, "nesting is cut after 64 levels, got " + levels);
  )js");
}

TEST_F(JSConversion, ObjectsAndReferencesComeBackAsThemselves) {
  Ok(R"js(
    const o = {a: 1};
    check(test.echo(o) === o, "plain object");
    const d = new Date();
    check(test.echo(d) === d, "date");
    const f = function () {};
    check(test.echo(f) === f, "function of this engine");
    const t = new TestObject(2);
    check(test.echo(t) === t, "wrapper");
    check(test.object() === test.object(), "same engine object twice");
    const v = new Vec3(1, 2, 3);
    const back = test.echo(v);
    check(back !== v && back instanceof Vec3 && back.z === 3, "vectors are values");
    check(test.echo(Symbol()) === undefined, "symbol");
  )js");
}

TEST_F(JSConversion, ValuesPassedIntoJavaScriptFunctions) {
  Ok(R"js(
    test.store(function (...a) {
      return a.map(v => v === null ? "null" : v === undefined ? "undefined" :
                        typeof v === "object" ? v.constructor.name : typeof v).join(",");
    });
  )js");
  CArgumentArray args;
  args.AddNull();
  args.AddUndefined();
  args.AddNumber(static_cast<int64_t>(3));
  args.AddString("s");
  args.AddVector3D({1, 2, 3});
  args.AddObject(h.m_pObject);
  args.Append(new CArgumentArray());
  args.Append(new CArgumentMap());
  args.AddBytes(reinterpret_cast<const uint8_t*>("ab"), 2);
  args.Append(new CArgumentNetObject());  // no object behind it
  args.Append(new CArgumentFunction(nullptr));
  args.m_Elements.push_back(nullptr);
  CReturnValue result;
  ASSERT_TRUE(h.m_pStored->Call(args, &result)) << h.GetLog();
  EXPECT_EQ(CScriptTestHarness::Describe(result.GetReturnValue()),
            "string:null,undefined,number,string,Vec3,TestObject,Array,Object,ArrayBuffer,null,undefined,undefined");
}

TEST_F(JSConversion, ReturnValuesOfJavaScriptFunctions) {
  Ok("test.store((a, b) => a + b);");
  CArgumentArray args;
  args.AddNumber(static_cast<int32_t>(2));
  args.AddNumber(2.5);
  CReturnValue result;
  ASSERT_TRUE(h.m_pStored->Call(args, &result));
  EXPECT_EQ(CScriptTestHarness::Describe(result.GetReturnValue()), "double:4.5");
  EXPECT_TRUE(h.m_pStored->Call(args, nullptr));

  Ok("test.store(() => ({a: 1}));");
  CReturnValue object;
  ASSERT_TRUE(h.m_pStored->Call(CArgumentArray(), &object));
  ASSERT_NE(object.GetReturnValue(), nullptr);
  EXPECT_EQ(object.GetReturnValue()->m_Type, ARGUMENT_JSVALUE);
  // A clone refers to the same object; handed back, it is that object.
  Strong<CArgument> pClone = Strong<CArgument>::Adopt(object.GetReturnValue()->Clone());
  Ok("test.store(o => o.a === 1);");
  CArgumentArray pass;
  pass.Add(pClone);
  CReturnValue same;
  ASSERT_TRUE(h.m_pStored->Call(pass, &same));
  EXPECT_EQ(CScriptTestHarness::Describe(same.GetReturnValue()), "boolean:true");
}

TEST_F(JSConversion, ValuesWithoutAJavaScriptForm) {
  // A Lua-only value: null when a native returns it, undefined when passed in.
  RunLua("test.store(function() return coroutine.create(function() end) end)");
  Ok("check(js.stored()() === null, 'returned');");
  Ok("test.store(v => v === undefined);");
  RunLua("assert(js.stored()(coroutine.create(function() end)) == true)");
}

TEST_F(JSConversion, ConversionFailureFailsTheCall) {
  const std::string errors = Fails(R"js(
    const a = [1, 2];
    Object.defineProperty(a, 1, { get() { throw new Error("element unreadable"); } });
    test.describe(a);
  )js");
  EXPECT_NE(errors.find("element unreadable"), std::string::npos) << errors;
  EXPECT_EQ(h.Run("check(js.typeOf(undefined) === 'ARGUMENT_UNDEFINED', 'still usable')"), true) << h.GetLog();
}

}  // namespace
