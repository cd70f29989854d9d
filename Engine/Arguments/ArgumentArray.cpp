// Arrays of values: a one-byte element count, then each element's type byte and payload.

#include "Engine/Arguments/ArgumentReadDepth.h"
#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"

namespace Corvel3D {

CArgumentArray::CArgumentArray(size_t reserve) : CArgument(ARGUMENT_ARRAY) { m_Elements.reserve(reserve); }

bool CArgumentArray::Read(Stream* pStream) {
  Clear();
  if (!pStream)
    return false;
  CArgumentReadDepth depth;
  if (depth.TooDeep())
    return false;
  uint8_t count = 0;
  // No count byte reads as an empty array.
  if (pStream->Read(&count, 1) != 1)
    return true;
  m_Elements.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    uint8_t type;
    if (pStream->Read(&type, 1) != 1)
      return false;
    CArgument* pElement = Create(type);
    if (!pElement) {
      if (Context* pContext = GetContext())
        pContext->LogWarn("CArgument::Create(%s) - Failed. (Argument %u of %u)", GetArgumentTypeConstantName(type),
                          i + 1, static_cast<unsigned>(count));
      return false;
    }
    pElement->m_pNetObjectMgr = m_pNetObjectMgr;
    if (!pElement->Read(pStream)) {
      pElement->Release();
      return false;
    }
    m_Elements.push_back(Strong<CArgument>::Adopt(pElement));
  }
  return true;
}

bool CArgumentArray::GetSize(size_t& out) const {
  out = 0;
  if (m_Elements.size() > 0xFF)
    return false;
  size_t size = 1;
  for (const Strong<CArgument>& pElement : m_Elements) {
    size_t elementSize = 0;
    // An element that cannot be sized adds only its type byte.
    size += 1 + (pElement->GetSize(elementSize) ? elementSize : 0);
  }
  out = size;
  return true;
}

bool CArgumentArray::Write(Stream* pStream) const {
  // The count is one byte: longer arrays would be read back wrongly.
  if (!pStream || m_Elements.size() > 0xFF)
    return false;
  const uint8_t count = static_cast<uint8_t>(m_Elements.size());
  if (pStream->Write(&count, 1) != 1)
    return false;
  for (const Strong<CArgument>& pElement : m_Elements) {
    if (!WriteTyped(pStream, pElement.Get()))
      return false;
  }
  return true;
}

CArgument* CArgumentArray::Clone() const {
  auto* pCopy = new CArgumentArray(m_Elements.size());
  pCopy->m_pNetObjectMgr = m_pNetObjectMgr;
  for (const Strong<CArgument>& pElement : m_Elements)
    pCopy->Add(pElement.Get());
  return pCopy;
}

CArgument* CArgumentArray::Get(size_t index) const {
  return index < m_Elements.size() ? m_Elements[index].Get() : nullptr;
}

void CArgumentArray::Add(const CArgument* pValue) {
  CArgument* pCopy = pValue ? pValue->Clone() : nullptr;
  Append(pCopy);
}

void CArgumentArray::Append(CArgument* pValue) {
  m_Elements.push_back(Strong<CArgument>::Adopt(pValue ? pValue : MakeUndefinedArgument()));
}

void CArgumentArray::AddNull() { Append(new CArgument()); }
void CArgumentArray::AddUndefined() { Append(MakeUndefinedArgument()); }
void CArgumentArray::AddBoolean(bool value) { Append(new CArgumentBoolean(value)); }
void CArgumentArray::AddString(const char* text) { Append(new CArgumentString(text ? std::string_view(text) : "")); }
void CArgumentArray::AddString(const char* text, size_t length) { Append(new CArgumentString(text, length)); }
void CArgumentArray::AddNumber(int32_t value) { Append(new CArgumentInteger(value)); }
void CArgumentArray::AddNumber(int64_t value) { Append(new CArgumentLongInteger(value)); }
void CArgumentArray::AddNumber(float value) { Append(new CArgumentFloat(value)); }
void CArgumentArray::AddNumber(double value) { Append(new CArgumentDouble(value)); }
void CArgumentArray::AddVector2D(const CVector2D& value) { Append(new CArgumentVector2D(value)); }
void CArgumentArray::AddVector3D(const CVector3D& value) { Append(new CArgumentVector3D(value)); }
void CArgumentArray::AddMatrix4x4(const CMatrix4x4& value) { Append(new CArgumentMatrix4x4(value)); }

void CArgumentArray::AddBytes(const uint8_t* data, size_t length) {
  Append(data ? new CArgumentBytes(data, length) : new CArgumentBytes());
}

void CArgumentArray::AddObject(CBaseObject* pObject) { Append(pObject ? pObject->CreateArgument() : new CArgument()); }

void CArgumentArray::AddFunction(CFunction* pFunction) { Append(new CArgumentFunction(pFunction)); }

bool CArgumentArray::Remove(size_t index) {
  if (index >= m_Elements.size())
    return false;
  m_Elements.erase(m_Elements.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void CArgumentArray::Clear() {
  // Elements may refer back to this array's owner; release them after detaching.
  std::vector<Strong<CArgument>> elements = std::move(m_Elements);
  m_Elements.clear();
}

void CArgumentArray::Move(CArgumentArray* dst) {
  if (!dst || dst == this)
    return;
  std::vector<Strong<CArgument>> previous = std::move(dst->m_Elements);
  dst->m_Elements = std::move(m_Elements);
  m_Elements.clear();
}

}  // namespace Corvel3D
