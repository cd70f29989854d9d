// The vector and matrix value types on their own, without any script host.

#include "Engine/CorvelMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Corvel3D;

namespace {

void ExpectNear(const CVector3D& a, const CVector3D& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

}  // namespace

TEST(Vector, InterpolateClampsToMinusOneOne) {
  const CVector3D a(1, 1, 1), b(3, 5, 7);
  EXPECT_EQ(a.Interpolate(b, 2), a.Interpolate(b, 1));
  EXPECT_EQ(a.Interpolate(b, 1), b);
  EXPECT_EQ(a.Interpolate(b, -3), a.Interpolate(b, -1));
  EXPECT_EQ(a.Interpolate(b, -1), CVector3D(-1, -3, -5));  // mirror of b through a
  EXPECT_EQ(a.Extrapolate(b, 2), CVector3D(5, 9, 13));
  EXPECT_EQ(CVector2D(0, 0).Interpolate({2, 4}, 5), CVector2D(2, 4));
}

TEST(Vector, Normalise) {
  CVector3D zero;
  EXPECT_EQ(zero.Normalise(), 0.0f);
  EXPECT_EQ(zero, CVector3D());
  CVector3D v(3, 4, 0);
  EXPECT_EQ(v.Normalise(), 5.0f);
  ExpectNear(v, {0.6f, 0.8f, 0});
}

TEST(Vector, SphericalInterpolation) {
  const CVector3D x(1, 0, 0);
  for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 4.0f})
    ExpectNear(x.SphericalInterpolate(x, t), x);
  // Quarter turn in the plane: a . b = 0, so theta = pi/2 and w stays (b - a) * 0 = 0.
  const CVector3D r = CVector3D(2, 0, 0).SphericalExtrapolate({0, 2, 0}, 0.5f);
  EXPECT_TRUE(std::isfinite(r.x));
  // Dot product beyond 1 in magnitude: acos gives NaN.
  const CVector3D n = CVector3D(2, 0, 0).SphericalInterpolate({3, 0, 0}, 0.5f);
  EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z));
  const CVector2D n2 = CVector2D(2, 0).SphericalInterpolate({3, 0}, 0.5f);
  EXPECT_TRUE(std::isnan(n2.x) && std::isnan(n2.y));
}

TEST(Vector, PolarAndSpherical) {
  ExpectNear(CVector3D(1, 2, 3).AddPolar(2, std::numbers::pi_v<float> / 2), {1, 4, 3});
  ExpectNear(CVector3D().AddSpherical(2, std::numbers::pi_v<float> / 2, 0), {2, 0, 0});
  ExpectNear(CVector3D(0, 3, 5).CartesianToPolar(), {3, std::numbers::pi_v<float> / 2, 5});
  const CVector3D s = CVector3D().CartesianToSpherical();
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_TRUE(std::isnan(s.y));
  const CVector2D p = CVector2D(-2, 0).CartesianToPolar();
  EXPECT_FLOAT_EQ(p.x, 2.0f);
  EXPECT_FLOAT_EQ(p.y, std::numbers::pi_v<float>);
  EXPECT_EQ(CVector3D(1, 0, 0).CrossProduct({0, 1, 0}), CVector3D(0, 0, 1));
  EXPECT_EQ(CVector3D(1, -2, 3).AbsDotProduct({-1, 1, 1}), 6.0f);
}

TEST(Matrix, ElementaryRotationsFollowTheRowVectorConvention) {
  const float a = 0.5f;
  CMatrix4x4 m;
  m.SetRotateZ(a);
  // Row 1 is the image of the x axis: (cos a, sin a, 0).
  ExpectNear(m.TransformCoordinate({1, 0, 0}), {cosf(a), sinf(a), 0});
  m.SetRotateX(a);
  ExpectNear(m.TransformCoordinate({0, 1, 0}), {0, cosf(a), sinf(a)});
  m.SetRotateY(a);
  ExpectNear(m.TransformCoordinate({1, 0, 0}), {cosf(a), 0, -sinf(a)});
}

TEST(Matrix, EulerRotationIsXThenYThenZ) {
  const CVector3D v(0.3f, -0.7f, 1.1f);
  CMatrix4x4 rx, ry, rz, expected, m;
  rx.SetRotateX(v.x);
  ry.SetRotateY(v.y);
  rz.SetRotateZ(v.z);
  expected.SetMultiply(rx, ry);
  expected.Multiply(rz);
  m.SetTranslate({5, 6, 7});
  m.SetRotate(v);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_NEAR(m.GetElement(i), expected.GetElement(i), 1e-6f) << i;
  EXPECT_EQ(m.GetTranslation(), CVector3D());  // translation cleared
}

TEST(Matrix, RotationReadBackRoundTrips) {
  const CVector3D cases[] = {{0, 0, 0},           {0.3f, -0.7f, 1.1f}, {-3.0f, 1.5f, 3.0f}, {2.5f, -1.4f, -2.9f},
                             {1.0f, 0.2f, -0.4f}, {-0.1f, 0.0f, 3.1f}};
  for (const CVector3D& v : cases) {
    CMatrix4x4 m = CMatrix4x4::Identity();
    m.SetTranslation({10, 20, 30});
    m.SetRotation(v);
    EXPECT_EQ(m.GetTranslation(), CVector3D(10, 20, 30));
    EXPECT_EQ(m.m[3][3], 1.0f);
    ExpectNear(m.GetRotation(), v, 2e-3f);
  }
}

TEST(Matrix, InverseOfScaleAndSingular) {
  CMatrix4x4 s, inv;
  s.SetScale({2, 2, 2});
  auto r = inv.SetInverse(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_FLOAT_EQ(*r, 0.125f);
  CMatrix4x4 expected;
  expected.SetScale({0.5f, 0.5f, 0.5f});
  EXPECT_EQ(inv, expected);
  EXPECT_FALSE(inv.SetInverse(CMatrix4x4()).has_value());

  // A general transform times its inverse is the identity.
  CMatrix4x4 m, mi, p;
  m.SetRotate({0.4f, 0.2f, -1.0f});
  m.SetTranslation({3, -4, 5});
  ASSERT_TRUE(mi.SetInverse(m).has_value());
  p.SetMultiply(m, mi);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(p.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
}

TEST(Matrix, TransformIgnoresFourthColumnAndMultiplyMayAlias) {
  CMatrix4x4 m = CMatrix4x4::Identity();
  m.SetTranslation({1, 2, 3});
  m.m[0][3] = 9;
  m.m[3][3] = 7;
  EXPECT_EQ(m.TransformCoordinate({1, 1, 1}), CVector3D(2, 3, 4));

  CMatrix4x4 a, b, ab;
  a.SetRotateX(0.3f);
  b.SetTranslate({1, 0, 0});
  ab.SetMultiply(a, b);
  a.SetMultiply(a, b);
  EXPECT_EQ(a, ab);
}
