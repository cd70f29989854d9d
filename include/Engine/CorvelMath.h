#pragma once
// Value types for positions, directions and transforms: CVector2D, CVector3D and
// CMatrix4x4. All arithmetic is single precision and all angles are radians.
// Matrices are row-major; points are row vectors multiplied on the left
// (p' = p x M), so rows 1 to 3 hold the transformed axes and row 4 the translation.

#include <cmath>
#include <cstddef>
#include <optional>

namespace Corvel3D {

class CVector2D {
public:
  float x = 0.0f;
  float y = 0.0f;

  constexpr CVector2D() = default;
  constexpr CVector2D(float fX, float fY) : x(fX), y(fY) {}

  constexpr CVector2D operator+(const CVector2D& v) const { return {x + v.x, y + v.y}; }
  constexpr CVector2D operator-(const CVector2D& v) const { return {x - v.x, y - v.y}; }
  constexpr CVector2D operator*(float f) const { return {x * f, y * f}; }
  constexpr bool operator==(const CVector2D&) const = default;

  constexpr float SquaredLength() const { return x * x + y * y; }
  float Length() const { return sqrtf(SquaredLength()); }
  constexpr float DotProduct(const CVector2D& v) const { return x * v.x + y * v.y; }

  // (x + r cos a, y + r sin a)
  CVector2D AddPolar(float r, float a) const;
  // this + (v - this) * t, with t clamped to [-1, 1] for Interpolate only.
  CVector2D Interpolate(const CVector2D& v, float t) const;
  CVector2D Extrapolate(const CVector2D& v, float t) const;
  // Spherical blend of the two vectors as given (neither is normalised).
  CVector2D SphericalInterpolate(const CVector2D& v, float t) const;
  CVector2D SphericalExtrapolate(const CVector2D& v, float t) const;
  // (length, atan2(y, x))
  CVector2D CartesianToPolar() const;
};

class CVector3D {
public:
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  constexpr CVector3D() = default;
  constexpr CVector3D(float fX, float fY, float fZ) : x(fX), y(fY), z(fZ) {}

  constexpr CVector3D operator+(const CVector3D& v) const { return {x + v.x, y + v.y, z + v.z}; }
  constexpr CVector3D operator-(const CVector3D& v) const { return {x - v.x, y - v.y, z - v.z}; }
  constexpr CVector3D operator*(float f) const { return {x * f, y * f, z * f}; }
  constexpr bool operator==(const CVector3D&) const = default;

  constexpr float SquaredLength() const { return x * x + y * y + z * z; }
  float Length() const { return sqrtf(SquaredLength()); }
  float Distance(const CVector3D& v) const { return (*this - v).Length(); }
  constexpr float SquaredDistance(const CVector3D& v) const { return (*this - v).SquaredLength(); }
  constexpr float DotProduct(const CVector3D& v) const { return x * v.x + y * v.y + z * v.z; }
  float AbsDotProduct(const CVector3D& v) const { return fabsf(x * v.x) + fabsf(y * v.y) + fabsf(z * v.z); }
  constexpr CVector3D CrossProduct(const CVector3D& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  constexpr CVector3D MidPoint(const CVector3D& v) const { return (*this + v) * 0.5f; }

  // Scales to unit length and returns the length before; a zero vector stays as it is and gives 0.
  float Normalise();

  // (x + r cos a, y + r sin a, z)
  CVector3D AddPolar(float r, float a) const;
  // (x + r sin(theta) cos(phi), y + r sin(theta) sin(phi), z + r cos(theta))
  CVector3D AddSpherical(float r, float theta, float phi) const;
  CVector3D Interpolate(const CVector3D& v, float t) const;
  CVector3D Extrapolate(const CVector3D& v, float t) const;
  CVector3D SphericalInterpolate(const CVector3D& v, float t) const;
  CVector3D SphericalExtrapolate(const CVector3D& v, float t) const;
  // (sqrt(x^2 + y^2), atan2(y, x), z)
  CVector3D CartesianToPolar() const;
  // (r, acos(z / r), atan2(y, x))
  CVector3D CartesianToSpherical() const;
};

class CMatrix4x4 {
public:
  // m[row][column], zero-based: m[1][2] is the element named m23.
  float m[4][4] = {};

  // A default matrix is all zeros, like a freshly created argument value; use
  // Identity() or SetIdentity() for a transform.
  constexpr CMatrix4x4() = default;
  static CMatrix4x4 Identity() {
    CMatrix4x4 mat;
    mat.SetIdentity();
    return mat;
  }

  bool operator==(const CMatrix4x4&) const = default;

  // Flat index 4 * row + column (zero-based), the order of the stream encoding.
  float* Data() { return &m[0][0]; }
  const float* Data() const { return &m[0][0]; }
  float GetElement(size_t index) const { return Data()[index]; }
  void SetElement(size_t index, float value) { Data()[index] = value; }
  // The first three elements of a zero-based row (3 is the translation).
  CVector3D GetVector3(size_t row) const { return {m[row][0], m[row][1], m[row][2]}; }
  CVector3D GetTranslation() const { return GetVector3(3); }
  void SetTranslation(const CVector3D& v) {
    m[3][0] = v.x;
    m[3][1] = v.y;
    m[3][2] = v.z;
  }

  void SetIdentity();
  void SetTranslate(const CVector3D& v);
  void SetScale(const CVector3D& v);
  void SetRotateX(float a);
  void SetRotateY(float a);
  void SetRotateZ(float a);
  // RotateX(v.x) x RotateY(v.y) x RotateZ(v.z); every element is replaced.
  void SetRotate(const CVector3D& v);
  // this = a x b; either operand may be this matrix.
  void SetMultiply(const CMatrix4x4& a, const CMatrix4x4& b);
  // this = this x b
  void Multiply(const CMatrix4x4& b) { SetMultiply(*this, b); }
  // this = inverse of src by cofactor expansion; gives 1/det, or nothing (this
  // matrix unchanged) when the determinant is zero.
  std::optional<float> SetInverse(const CMatrix4x4& src);
  // p x M for the point (v, 1); the fourth column is ignored and there is no division by w.
  CVector3D TransformCoordinate(const CVector3D& v) const;

  // Entity-style rotation: replace the rotation by the Euler angles while keeping row 4.
  void SetRotation(const CVector3D& angles);
  // Euler angles read back from the upper-left 3x3 (through a quaternion);
  // inverse of SetRotate for |y| < pi/2 and x, z in (-pi, pi).
  CVector3D GetRotation() const;
};

}  // namespace Corvel3D
