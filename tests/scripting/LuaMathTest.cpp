// Every member of Vec2, Vec3 and Matrix4x4 as scripts see them.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

using namespace Corvel3D;

namespace {

class LuaMath : public ::testing::Test {
protected:
  LuaMath() : h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }) {}

  void SetUp() override {
    ASSERT_TRUE(h.IsReady()) << h.GetLog();
    ASSERT_TRUE(h.Run(R"lua(
      function near(a, b, eps) return math.abs(a - b) <= (eps or 1e-5) end
      function same3(v, x, y, z, eps) return near(v.x, x, eps) and near(v.y, y, eps) and near(v.z, z, eps) end
      function same2(v, x, y, eps) return near(v.x, x, eps) and near(v.y, y, eps) end
      function err(f, ...) local ok, e = pcall(f, ...) assert(not ok, "expected an error") return e end
      function isnan(x) return x ~= x end
    )lua",
                      "helpers.lua"))
        << h.GetLog();
  }

  void Ok(const char* code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

  CScriptTestHarness h;
};

TEST_F(LuaMath, Vec2) {
  Ok(R"lua(
    local v = Vec2()
    assert(v.x == 0 and v.y == 0)
    v = Vec2(5)
    assert(v.x == 5 and v.y == 0)
    v = Vec2(1, 2, 99)
    assert(v.x == 1 and v.y == 2)
    assert(err(Vec2, "a") == "Expected number for argument 1")
    assert(tostring(Vec2(1, 2.5)) == "X: 1.000 Y: 2.500")
    assert(reflection.clone == reflection.clone)
    v.y = -3
    assert(v.y == -3)
    assert(same2(Vec2(1, 2):addPolar(2, math.pi / 2), 1, 4))
    local a, b = Vec2(0, 0), Vec2(2, 4)
    assert(same2(a:interpolate(b, 0.5), 1, 2))
    assert(same2(a:interpolate(b, 2), 2, 4))
    assert(same2(a:interpolate(b, -3), -2, -4))
    assert(same2(a:extrapolate(b, 2), 4, 8))
    assert(same2(a:interpolate({2, 4}, 1), 2, 4))
    assert(err(a.interpolate, a, {1}, 1) == "Expected Vector2D for argument 1")
    assert(err(a.interpolate, a, b) == "Expected number for argument 2")
    assert(same2(Vec2(1, 0):sphericalInterpolate(Vec2(1, 0), 0.7), 1, 0))
    local n = Vec2(2, 0):sphericalExtrapolate(Vec2(3, 0), 0.5)
    assert(isnan(n.x) and isnan(n.y))
    assert(same2(Vec2(0, 3):cartesianToPolar(), 3, math.pi / 2))
    local c = Vec2(0, 1):sphericalInterpolate(Vec2(1, 0), 5)
    local d = Vec2(0, 1):sphericalInterpolate(Vec2(1, 0), 1)
    assert(same2(c, d.x, d.y))
  )lua");
}

TEST_F(LuaMath, Vec3) {
  Ok(R"lua(
    local v = Vec3(1, 2)
    assert(v.x == 1 and v.y == 2 and v.z == 0)
    assert(tostring(Vec3(1, 2, 3)) == "X: 1.000 Y: 2.000 Z: 3.000")
    assert(err(tostring, Vec3(1e37, 1e37, 1e37)) == "Unable to generate the string")
    assert(tostring(Vec2(1e37, 1e37)):len() < 128)
    v = Vec3(3, 4, 0)
    assert(v.length == 5 and v.squaredLength == 25)
    local w = Vec3(0, 0, 0)
    assert(v:distance(w) == 5 and v:squaredDistance(w) == 25)
    assert(v:dotProduct(Vec3(1, 1, 1)) == 7)
    assert(Vec3(1, -2, 3):absDotProduct(Vec3(-1, 1, 1)) == 6)
    assert(v:distance({0, 0, 0}) == 5)
    assert(err(v.distance, v, {1, 2}) == "Expected Vector3D for argument 1")
    assert(err(v.distance, v, {1, "x", 3}) == "Expected Vector3D for argument 1")
    assert(v:distance({1, 2.5, 3}) > 0)
    assert(w:normalise() == 0 and w.x == 0 and w.y == 0 and w.z == 0)
    assert(v:normalise() == 5 and same3(v, 0.6, 0.8, 0))
    assert(same3(Vec3(1, 0, 0):crossProduct(Vec3(0, 1, 0)), 0, 0, 1))
    assert(same3(Vec3(2, 4, 6):midPoint(Vec3(0, 0, 2)), 1, 2, 4))
    assert(same3(Vec3(1, 2, 3):addPolar(2, 0), 3, 2, 3))
    assert(same3(Vec3(0, 0, 0):addSpherical(2, math.pi / 2, 0), 2, 0, 0))
    assert(same3(Vec3(0, 0, 0):addSpherical(2, 0, 0), 0, 0, 2))
    local a, b = Vec3(1, 1, 1), Vec3(3, 5, 7)
    assert(same3(a:interpolate(b, 2), 3, 5, 7))
    assert(same3(a:interpolate(b, -3), -1, -3, -5))
    assert(same3(a:extrapolate(b, 2), 5, 9, 13))
    assert(same3(Vec3(1, 0, 0):sphericalInterpolate(Vec3(1, 0, 0), 0.3), 1, 0, 0))
    local n = Vec3(2, 0, 0):sphericalInterpolate(Vec3(3, 0, 0), 0.5)
    assert(isnan(n.x) and isnan(n.y) and isnan(n.z))
    assert(same3(Vec3(1, 0, 0):sphericalExtrapolate(Vec3(1, 0, 0), 3), 1, 0, 0))
    assert(same3(Vec3(0, 3, 5):cartesianToPolar(), 3, math.pi / 2, 5))
    local s = Vec3(0, 0, 2):cartesianToSpherical()
    assert(same3(s, 2, 0, 0))
    s = Vec3():cartesianToSpherical()
    assert(s.x == 0 and isnan(s.y))
    local r = Vec3(1, 2, 3):crossProduct(Vec3(4, 5, 6))
    assert(r:is_a(Vec3) and same3(r, -3, 6, -3))
  )lua");
}

TEST_F(LuaMath, Matrix4x4) {
  Ok(R"lua(
    local m = Matrix4x4(7, 8)
    for i = 0, 15 do assert(m:getElement(i) == ((i % 5 == 0) and 1 or 0)) end
    assert(m.m11 == 1 and m.m12 == 0 and m.m44 == 1)
    m.m23 = 5
    assert(m:getElement(6) == 5 and m.m23 == 5)
    m:setElement(6, 2)
    assert(m.m23 == 2)
    assert(err(m.getElement, m, 16) == "invalid index")
    assert(err(m.getElement, m, -1) == "invalid index")
    assert(err(m.getVector3, m, 4) == "invalid index")
    assert(err(m.setElement, m, 16, "x") == "invalid index")
    assert(err(m.setElement, m, 1, "x") == "Expected number for argument 2")
    assert(err(m.getElement, m, "x") == "Expected integer for argument 1")

    m:setTranslate(Vec3(1, 2, 3))
    assert(same3(m:getVector3(3), 1, 2, 3) and same3(m:getVector3(0), 1, 0, 0))
    assert(same3(m:transformCoordinate(Vec3(1, 1, 1)), 2, 3, 4))
    m:setElement(3, 9)  -- fourth column is ignored
    m.m44 = 5
    assert(same3(m:transformCoordinate(Vec3(1, 1, 1)), 2, 3, 4))

    m:setRotate(Vec3(0.1, 0.2, 0.3))
    assert(same3(m:getVector3(3), 0, 0, 0) and m.m44 == 1)
    m:setIdentity()
    assert(m.m11 == 1 and m.m41 == 0)

    local s = Matrix4x4()
    s:setScale(Vec3(2, 2, 2))
    local inv = Matrix4x4()
    assert(inv:setInverse(s) == 0.125)
    assert(inv.m11 == 0.5 and inv.m22 == 0.5 and inv.m33 == 0.5 and inv.m44 == 1 and inv.m12 == 0)
    local zero = Matrix4x4()
    for i = 0, 15 do zero:setElement(i, 0) end
    local before = inv.m11
    assert(inv:setInverse(zero) == nil and inv.m11 == before)

    local rz = Matrix4x4()
    rz:setRotateZ(math.pi / 2)
    assert(same3(rz:transformCoordinate(Vec3(1, 0, 0)), 0, 1, 0))
    local rx = Matrix4x4()
    rx:setRotateX(math.pi / 2)
    assert(same3(rx:transformCoordinate(Vec3(0, 1, 0)), 0, 0, 1))
    local ry = Matrix4x4()
    ry:setRotateY(math.pi / 2)
    assert(same3(ry:transformCoordinate(Vec3(1, 0, 0)), 0, 0, -1))

    -- setMultiply: rx x ry x rz equals setRotate
    local p = Matrix4x4()
    p:setMultiply(rx, ry, rz)
    local q = Matrix4x4()
    q:setRotate(Vec3(math.pi / 2, math.pi / 2, math.pi / 2))
    for i = 0, 15 do assert(near(p:getElement(i), q:getElement(i)), i) end
    local t = Matrix4x4()
    t:multiply(rx)
    t:multiply(ry, rz)
    for i = 0, 15 do assert(near(t:getElement(i), q:getElement(i)), i) end
    -- a failed check keeps the products already applied
    local u = Matrix4x4()
    assert(err(u.multiply, u, rz, 5) == "Expected Matrix4x4 for argument 2")
    for i = 0, 15 do assert(near(u:getElement(i), rz:getElement(i))) end
    assert(err(u.setMultiply, u) == "Expected Matrix4x4 for argument 1")
    assert(err(u.setRotateX, u, "a") == "Expected number for argument 1")
    assert(err(u.setTranslate, u, 1) == "Expected Vector3D for argument 1")
    assert(err(Matrix4x4.setIdentity, Vec3()) == "Matrix4x4 expected for 'this'")
  )lua");
}

TEST_F(LuaMath, InstancesAreValuesWhenPassedToNatives) {
  Ok(R"lua(
    local v = Vec3(1, 2, 3)
    local copy = test.echo(v)
    assert(not rawequal(copy, v) and copy:is_a(Vec3) and copy.z == 3)
    copy.z = 9
    assert(v.z == 3)
    local m = Matrix4x4()
    local mc = test.echo(m)
    assert(not rawequal(m, mc) and mc.m11 == 1)
  )lua");
}

}  // namespace
