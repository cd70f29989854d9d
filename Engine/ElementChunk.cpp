// Element chunks: a tag name, an optional text and string-keyed attributes.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelHBF.h"

namespace Corvel3D {

CElementChunk::CElementChunk()
    : CChunk(CHUNK_ELEMENT), m_pAttributes(Strong<CArgumentMap>::Adopt(new CArgumentMap())) {}

CElementChunk::~CElementChunk() = default;

bool CElementChunk::ReadData(Stream* pStream) {
  Strong<CArgumentString> pText = Strong<CArgumentString>::Adopt(new CArgumentString());
  if (!pText->Read(pStream))
    return false;
  m_pText = std::move(pText);
  return m_pAttributes->Read(pStream);
}

bool CElementChunk::WriteData(Stream* pStream) {
  if (m_pText) {
    if (!m_pText->Write(pStream))
      return false;
  } else {
    CArgumentString empty;
    if (!empty.Write(pStream))
      return false;
  }
  return m_pAttributes->Write(pStream);
}

const char* CElementChunk::Attribute(const char* name, size_t* pLength) const {
  const CArgument* pValue = name ? m_pAttributes->Get(name) : nullptr;
  if (!pValue || !pValue->IsString())
    return nullptr;
  return pValue->ToString(pLength);
}

const char* CElementChunk::GetText(size_t* pLength) const {
  if (!m_pText)
    return nullptr;
  if (pLength)
    *pLength = m_pText->GetLength();
  return m_pText->GetString();
}

void CElementChunk::SetText(const char* text, size_t length) {
  m_pText = Strong<CArgumentString>::Adopt(new CArgumentString(text, length));
}

void CElementChunk::ClearText() { m_pText = nullptr; }

void CElementChunk::SetAttribute(const char* name, const char* value, size_t length) {
  m_pAttributes->Set(name, new CArgumentString(value, length));
}

CElementChunk* CElementChunk::FindElement(const char* name, size_t start) const {
  return dynamic_cast<CElementChunk*>(FindChunk(CHUNK_ELEMENT, start, name));
}

}  // namespace Corvel3D
