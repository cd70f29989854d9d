// Matrix construction, products, inversion and the Euler-angle conventions used
// by transformable game elements.

#include "Engine/CorvelMath.h"

namespace Corvel3D {

void CMatrix4x4::SetIdentity() {
  *this = CMatrix4x4();
  m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1.0f;
}

void CMatrix4x4::SetTranslate(const CVector3D& v) {
  SetIdentity();
  SetTranslation(v);
}

void CMatrix4x4::SetScale(const CVector3D& v) {
  *this = CMatrix4x4();
  m[0][0] = v.x;
  m[1][1] = v.y;
  m[2][2] = v.z;
  m[3][3] = 1.0f;
}

void CMatrix4x4::SetRotateX(float a) {
  float s, c;
  sincosf(a, &s, &c);
  SetIdentity();
  m[1][1] = c;
  m[1][2] = s;
  m[2][1] = -s;
  m[2][2] = c;
}

void CMatrix4x4::SetRotateY(float a) {
  float s, c;
  sincosf(a, &s, &c);
  SetIdentity();
  m[0][0] = c;
  m[0][2] = -s;
  m[2][0] = s;
  m[2][2] = c;
}

void CMatrix4x4::SetRotateZ(float a) {
  float s, c;
  sincosf(a, &s, &c);
  SetIdentity();
  m[0][0] = c;
  m[0][1] = s;
  m[1][0] = -s;
  m[1][1] = c;
}

void CMatrix4x4::SetRotate(const CVector3D& v) {
  CMatrix4x4 rx, ry, rz;
  rx.SetRotateX(v.x);
  ry.SetRotateY(v.y);
  rz.SetRotateZ(v.z);
  SetMultiply(rx, ry);
  SetMultiply(*this, rz);
}

void CMatrix4x4::SetMultiply(const CMatrix4x4& a, const CMatrix4x4& b) {
  CMatrix4x4 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        sum += a.m[i][k] * b.m[k][j];
      out.m[i][j] = sum;
    }
  *this = out;
}

std::optional<float> CMatrix4x4::SetInverse(const CMatrix4x4& src) {
  const float* s = src.Data();
  float a[16];  // the adjugate, flat

  a[0] = s[5] * s[10] * s[15] - s[5] * s[11] * s[14] - s[9] * s[6] * s[15] + s[9] * s[7] * s[14] +
         s[13] * s[6] * s[11] - s[13] * s[7] * s[10];
  a[4] = -s[4] * s[10] * s[15] + s[4] * s[11] * s[14] + s[8] * s[6] * s[15] - s[8] * s[7] * s[14] -
         s[12] * s[6] * s[11] + s[12] * s[7] * s[10];
  a[8] = s[4] * s[9] * s[15] - s[4] * s[11] * s[13] - s[8] * s[5] * s[15] + s[8] * s[7] * s[13] + s[12] * s[5] * s[11] -
         s[12] * s[7] * s[9];
  a[12] = -s[4] * s[9] * s[14] + s[4] * s[10] * s[13] + s[8] * s[5] * s[14] - s[8] * s[6] * s[13] -
          s[12] * s[5] * s[10] + s[12] * s[6] * s[9];
  a[1] = -s[1] * s[10] * s[15] + s[1] * s[11] * s[14] + s[9] * s[2] * s[15] - s[9] * s[3] * s[14] -
         s[13] * s[2] * s[11] + s[13] * s[3] * s[10];
  a[5] = s[0] * s[10] * s[15] - s[0] * s[11] * s[14] - s[8] * s[2] * s[15] + s[8] * s[3] * s[14] +
         s[12] * s[2] * s[11] - s[12] * s[3] * s[10];
  a[9] = -s[0] * s[9] * s[15] + s[0] * s[11] * s[13] + s[8] * s[1] * s[15] - s[8] * s[3] * s[13] -
         s[12] * s[1] * s[11] + s[12] * s[3] * s[9];
  a[13] = s[0] * s[9] * s[14] - s[0] * s[10] * s[13] - s[8] * s[1] * s[14] + s[8] * s[2] * s[13] +
          s[12] * s[1] * s[10] - s[12] * s[2] * s[9];
  a[2] = s[1] * s[6] * s[15] - s[1] * s[7] * s[14] - s[5] * s[2] * s[15] + s[5] * s[3] * s[14] + s[13] * s[2] * s[7] -
         s[13] * s[3] * s[6];
  a[6] = -s[0] * s[6] * s[15] + s[0] * s[7] * s[14] + s[4] * s[2] * s[15] - s[4] * s[3] * s[14] - s[12] * s[2] * s[7] +
         s[12] * s[3] * s[6];
  a[10] = s[0] * s[5] * s[15] - s[0] * s[7] * s[13] - s[4] * s[1] * s[15] + s[4] * s[3] * s[13] + s[12] * s[1] * s[7] -
          s[12] * s[3] * s[5];
  a[14] = -s[0] * s[5] * s[14] + s[0] * s[6] * s[13] + s[4] * s[1] * s[14] - s[4] * s[2] * s[13] - s[12] * s[1] * s[6] +
          s[12] * s[2] * s[5];
  a[3] = -s[1] * s[6] * s[11] + s[1] * s[7] * s[10] + s[5] * s[2] * s[11] - s[5] * s[3] * s[10] - s[9] * s[2] * s[7] +
         s[9] * s[3] * s[6];
  a[7] = s[0] * s[6] * s[11] - s[0] * s[7] * s[10] - s[4] * s[2] * s[11] + s[4] * s[3] * s[10] + s[8] * s[2] * s[7] -
         s[8] * s[3] * s[6];
  a[11] = -s[0] * s[5] * s[11] + s[0] * s[7] * s[9] + s[4] * s[1] * s[11] - s[4] * s[3] * s[9] - s[8] * s[1] * s[7] +
          s[8] * s[3] * s[5];
  a[15] = s[0] * s[5] * s[10] - s[0] * s[6] * s[9] - s[4] * s[1] * s[10] + s[4] * s[2] * s[9] + s[8] * s[1] * s[6] -
          s[8] * s[2] * s[5];

  // First row of the source times the first column of the adjugate.
  const float det = s[0] * a[0] + s[1] * a[4] + s[2] * a[8] + s[3] * a[12];
  if (det == 0.0f)
    return std::nullopt;

  const float inv = 1.0f / det;
  float* d = Data();
  for (int i = 0; i < 16; ++i)
    d[i] = a[i] * inv;
  return inv;
}

CVector3D CMatrix4x4::TransformCoordinate(const CVector3D& v) const {
  return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0],
          v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1],
          v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2]};
}

void CMatrix4x4::SetRotation(const CVector3D& angles) {
  float row4[4] = {m[3][0], m[3][1], m[3][2], m[3][3]};
  SetRotate(angles);
  for (int j = 0; j < 4; ++j)
    m[3][j] = row4[j];
}

CVector3D CMatrix4x4::GetRotation() const {
  const float m11 = m[0][0], m12 = m[0][1], m13 = m[0][2];
  const float m21 = m[1][0], m22 = m[1][1], m23 = m[1][2];
  const float m31 = m[2][0], m32 = m[2][1], m33 = m[2][2];

  // Quaternion by the trace method.
  float w, x, y, z;
  const float trace = m11 + m22 + m33;
  if (trace > 0.0f) {
    const float s = sqrtf(trace + 1.0f);
    const float h = 0.5f / s;
    w = s / 2.0f;
    x = (m23 - m32) * h;
    y = (m31 - m13) * h;
    z = (m12 - m21) * h;
  } else if (m11 >= m22 && m11 >= m33) {
    const float s = sqrtf(1.0f + m11 - m22 - m33);
    const float h = 0.5f / s;
    x = s / 2.0f;
    y = (m12 + m21) * h;
    z = (m13 + m31) * h;
    w = (m23 - m32) * h;
  } else if (m22 > m33) {
    const float s = sqrtf(1.0f + m22 - m11 - m33);
    const float h = 0.5f / s;
    y = s / 2.0f;
    x = (m21 + m12) * h;
    z = (m32 + m23) * h;
    w = (m31 - m13) * h;
  } else {
    const float s = sqrtf(1.0f + m33 - m11 - m22);
    const float h = 0.5f / s;
    z = s / 2.0f;
    x = (m31 + m13) * h;
    y = (m32 + m23) * h;
    w = (m12 - m21) * h;
  }

  CVector3D r;
  r.x = atan2f(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
  const float p = 2.0f * (w * y - z * x);
  r.y = fabsf(p) >= 1.0f ? copysignf(1.5707964f, p) : asinf(p);
  r.z = atan2f(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
  return r;
}

}  // namespace Corvel3D
