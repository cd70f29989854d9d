// Vector operations that need the single-precision library functions.

#include "Engine/CorvelMath.h"

#include <algorithm>

namespace Corvel3D {

namespace {

float ClampFactor(float t) { return std::clamp(t, -1.0f, 1.0f); }

// Shared by both vector sizes: a * cos(alpha) + w * sin(alpha), where w is the
// normalised (b - a) * (a . b) and alpha = t * acos(a . b).
template <typename V>
V Spherical(const V& a, const V& b, float t) {
  const float d = a.DotProduct(b);
  const float alpha = t * acosf(d);
  V w = (b - a) * d;
  const float len = w.Length();
  if (len > 0.0f)
    w = w * (1.0f / len);
  float s, c;
  sincosf(alpha, &s, &c);
  return a * c + w * s;
}

}  // namespace

CVector2D CVector2D::AddPolar(float r, float a) const {
  float s, c;
  sincosf(a, &s, &c);
  return {x + r * c, y + r * s};
}

CVector2D CVector2D::Interpolate(const CVector2D& v, float t) const { return Extrapolate(v, ClampFactor(t)); }
CVector2D CVector2D::Extrapolate(const CVector2D& v, float t) const { return *this + (v - *this) * t; }
CVector2D CVector2D::SphericalInterpolate(const CVector2D& v, float t) const {
  return Spherical(*this, v, ClampFactor(t));
}
CVector2D CVector2D::SphericalExtrapolate(const CVector2D& v, float t) const { return Spherical(*this, v, t); }
CVector2D CVector2D::CartesianToPolar() const { return {sqrtf(x * x + y * y), atan2f(y, x)}; }

float CVector3D::Normalise() {
  const float len = Length();
  if (len > 0.0f) {
    const float inv = 1.0f / len;
    x *= inv;
    y *= inv;
    z *= inv;
  }
  return len;
}

CVector3D CVector3D::AddPolar(float r, float a) const {
  float s, c;
  sincosf(a, &s, &c);
  return {x + r * c, y + r * s, z};
}

CVector3D CVector3D::AddSpherical(float r, float theta, float phi) const {
  float st, ct, sp, cp;
  sincosf(theta, &st, &ct);
  sincosf(phi, &sp, &cp);
  return {x + r * st * cp, y + r * st * sp, z + r * ct};
}

CVector3D CVector3D::Interpolate(const CVector3D& v, float t) const { return Extrapolate(v, ClampFactor(t)); }
CVector3D CVector3D::Extrapolate(const CVector3D& v, float t) const { return *this + (v - *this) * t; }
CVector3D CVector3D::SphericalInterpolate(const CVector3D& v, float t) const {
  return Spherical(*this, v, ClampFactor(t));
}
CVector3D CVector3D::SphericalExtrapolate(const CVector3D& v, float t) const { return Spherical(*this, v, t); }
CVector3D CVector3D::CartesianToPolar() const { return {sqrtf(x * x + y * y), atan2f(y, x), z}; }

CVector3D CVector3D::CartesianToSpherical() const {
  const float r = Length();
  return {r, acosf(z / r), atan2f(y, x)};
}

}  // namespace Corvel3D
