// Fixed-size values: booleans, numbers, vectors and matrices.

#include "Engine/CorvelArguments.h"

namespace Corvel3D {

namespace {

template <class T>
bool ReadRaw(Stream* pStream, T& value) {
  return pStream && CBinaryReader(pStream).Read(&value, sizeof value);
}

template <class T>
bool WriteRaw(Stream* pStream, const T& value) {
  return pStream && CBinaryWriter(pStream).Write(&value, sizeof value);
}

}  // namespace

bool CArgumentBoolean::Read(Stream* pStream) { return pStream && CBinaryReader(pStream).ReadBoolean(m_bValue); }
bool CArgumentBoolean::GetSize(size_t& out) const {
  out = 1;
  return true;
}
bool CArgumentBoolean::Write(Stream* pStream) const { return pStream && CBinaryWriter(pStream).WriteBoolean(m_bValue); }
CArgument* CArgumentBoolean::Clone() const { return new CArgumentBoolean(m_bValue); }

bool CArgumentInteger::Read(Stream* pStream) { return ReadRaw(pStream, m_iValue); }
bool CArgumentInteger::GetSize(size_t& out) const {
  out = sizeof m_iValue;
  return true;
}
bool CArgumentInteger::Write(Stream* pStream) const { return WriteRaw(pStream, m_iValue); }
CArgument* CArgumentInteger::Clone() const { return new CArgumentInteger(m_iValue); }

bool CArgumentLongInteger::Read(Stream* pStream) { return ReadRaw(pStream, m_iValue); }
bool CArgumentLongInteger::GetSize(size_t& out) const {
  out = sizeof m_iValue;
  return true;
}
bool CArgumentLongInteger::Write(Stream* pStream) const { return WriteRaw(pStream, m_iValue); }
CArgument* CArgumentLongInteger::Clone() const { return new CArgumentLongInteger(m_iValue); }

bool CArgumentFloat::Read(Stream* pStream) { return ReadRaw(pStream, m_fValue); }
bool CArgumentFloat::GetSize(size_t& out) const {
  out = sizeof m_fValue;
  return true;
}
bool CArgumentFloat::Write(Stream* pStream) const { return WriteRaw(pStream, m_fValue); }
CArgument* CArgumentFloat::Clone() const { return new CArgumentFloat(m_fValue); }

bool CArgumentDouble::Read(Stream* pStream) { return ReadRaw(pStream, m_dValue); }
bool CArgumentDouble::GetSize(size_t& out) const {
  out = sizeof m_dValue;
  return true;
}
bool CArgumentDouble::Write(Stream* pStream) const { return WriteRaw(pStream, m_dValue); }
CArgument* CArgumentDouble::Clone() const { return new CArgumentDouble(m_dValue); }

bool CArgumentVector2D::Read(Stream* pStream) { return pStream && CBinaryReader(pStream).ReadVector2D(m_Value); }
bool CArgumentVector2D::GetSize(size_t& out) const {
  out = 2 * sizeof(float);
  return true;
}
bool CArgumentVector2D::Write(Stream* pStream) const {
  return pStream && CBinaryWriter(pStream).WriteVector2D(m_Value);
}
CArgument* CArgumentVector2D::Clone() const { return new CArgumentVector2D(m_Value); }

bool CArgumentVector3D::Read(Stream* pStream) { return pStream && CBinaryReader(pStream).ReadVector3D(m_Value); }
bool CArgumentVector3D::GetSize(size_t& out) const {
  out = 3 * sizeof(float);
  return true;
}
bool CArgumentVector3D::Write(Stream* pStream) const {
  return pStream && CBinaryWriter(pStream).WriteVector3D(m_Value);
}
CArgument* CArgumentVector3D::Clone() const { return new CArgumentVector3D(m_Value); }

// 16 floats, row by row (m11, m12, ... m44).
bool CArgumentMatrix4x4::Read(Stream* pStream) {
  float values[16];
  if (!pStream || !CBinaryReader(pStream).ReadSingle(values, 16))
    return false;
  for (size_t i = 0; i < 16; ++i)
    m_Value.SetElement(i, values[i]);
  return true;
}
bool CArgumentMatrix4x4::GetSize(size_t& out) const {
  out = 16 * sizeof(float);
  return true;
}
bool CArgumentMatrix4x4::Write(Stream* pStream) const {
  return pStream && CBinaryWriter(pStream).WriteSingle(m_Value.Data(), 16);
}
CArgument* CArgumentMatrix4x4::Clone() const { return new CArgumentMatrix4x4(m_Value); }

}  // namespace Corvel3D
