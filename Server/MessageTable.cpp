#include "Server/MessageTable.h"

#include "Engine/CorvelContext.h"

bool CMessageTable::Add(std::uint32_t id, eMessageGate gate, Handler handler) {
  if (!handler)
    return false;
  if (id >= m_Entries.size() || m_Entries[id].m_Handler) {
    if (Corvel3D::Context* pContext = Corvel3D::GetContext())
      pContext->LogError("Message %s (%u) cannot take another handler", Corvel3D::GetNetMessageName(id), id);
    return false;
  }
  m_Entries[id] = {gate, std::move(handler)};
  return true;
}
