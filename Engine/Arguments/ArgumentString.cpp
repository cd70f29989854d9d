// Strings and byte arrays: a 7-bit encoded byte count, then the bytes.

#include "Engine/CorvelArguments.h"

namespace Corvel3D {

void CArgumentString::SetString(const char* text, size_t length) {
  if (text)
    m_String.assign(text, length);
  else
    m_String.clear();
}

bool CArgumentString::Read(Stream* pStream) {
  std::string text;
  if (!pStream || !CBinaryReader(pStream).ReadString(text))
    return false;
  m_String = std::move(text);
  return true;
}

bool CArgumentString::GetSize(size_t& out) const {
  out = CBinaryWriter::GetStringSize(m_String.size());
  return true;
}

bool CArgumentString::Write(Stream* pStream) const {
  return pStream && CBinaryWriter(pStream).WriteString(m_String.data(), m_String.size());
}

CArgument* CArgumentString::Clone() const { return new CArgumentString(m_String); }

bool CArgumentBytes::Read(Stream* pStream) {
  m_Bytes.clear();
  if (!pStream)
    return false;
  CBinaryReader reader(pStream);
  int length;
  if (!reader.Read7BitEncodedInt(&length) || length < 0)
    return false;
  return reader.Read(static_cast<size_t>(length), m_Bytes);
}

bool CArgumentBytes::GetSize(size_t& out) const {
  out = CBinaryWriter::GetStringSize(m_Bytes.size());
  return true;
}

bool CArgumentBytes::Write(Stream* pStream) const {
  return pStream && CBinaryWriter(pStream).WriteString(reinterpret_cast<const char*>(m_Bytes.data()), m_Bytes.size());
}

CArgument* CArgumentBytes::Clone() const {
  auto* pCopy = new CArgumentBytes();
  pCopy->m_Bytes = m_Bytes;
  return pCopy;
}

}  // namespace Corvel3D
