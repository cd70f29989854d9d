// Values that refer to engine objects: plain objects (never encoded), net
// objects (encoded by network id) and functions (encoded as nothing).

#include "Engine/CorvelArguments.h"

namespace Corvel3D {

bool CArgumentObject::Read(Stream*) { return false; }

bool CArgumentObject::GetSize(size_t& out) const {
  out = 0;
  return false;
}

bool CArgumentObject::Write(Stream*) const { return false; }

CArgument* CArgumentObject::Clone() const { return new CArgumentObject(m_pObject.Get()); }

int32_t CArgumentNetObject::GetNetworkId() const {
  if (m_pObject && m_pNetObjectMgr)
    return m_pNetObjectMgr->GetNetObjectId(m_pObject.Get());
  return m_NetworkId;
}

bool CArgumentNetObject::Read(Stream* pStream) {
  int32_t id;
  if (!pStream || !CBinaryReader(pStream).ReadInt32(id))
    return false;
  m_NetworkId = id;
  CBaseObject* pObject = nullptr;
  if (id >= 0 && m_pNetObjectMgr)
    pObject = m_pNetObjectMgr->ResolveNetObject(id);
  m_pObject = pObject;
  return true;
}

bool CArgumentNetObject::GetSize(size_t& out) const {
  out = sizeof(int32_t);
  return true;
}

bool CArgumentNetObject::Write(Stream* pStream) const {
  return pStream && CBinaryWriter(pStream).WriteInt32(GetNetworkId());
}

CArgument* CArgumentNetObject::Clone() const {
  return new CArgumentNetObject(m_pObject.Get(), m_NetworkId, m_pNetObjectMgr);
}

// A received function value holds no function.
bool CArgumentFunction::Read(Stream*) {
  m_pFunction = nullptr;
  return true;
}

CArgument* CArgumentFunction::Clone() const { return new CArgumentFunction(m_pFunction.Get()); }

}  // namespace Corvel3D
