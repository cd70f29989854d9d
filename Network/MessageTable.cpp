/*
 * Keeps one handler per message id and picks the entry a message may reach, from the gate given to
 * Add and the sender's standing passed to Admit.
 */
#include "Network/MessageTable.h"

#include "Engine/CorvelContext.h"

namespace Corvel3D {

bool CMessageTable::Add(uint32_t id, eMessageGate gate, Handler handler) {
  // The range test must come before the index into m_Entries.
  if (!handler || id >= m_Entries.size() || m_Entries[id].m_Handler) {
    if (Context* pContext = GetContext())
      pContext->LogError("Message %s (%u) cannot take %s handler", GetNetMessageName(id), id,
                         handler ? "another" : "an empty");
    return false;
  }
  m_Entries[id] = {gate, std::move(handler)};
  return true;
}

const CMessageTable::tEntry* CMessageTable::Admit(uint32_t id, ePeerStanding standing) {
  const tEntry* pEntry = Find(id);
  if (pEntry != nullptr && pEntry->m_Gate == eMessageGate::UNADMITTED)
    return standing == ePeerStanding::UNADMITTED ? pEntry : Drop(DROPPED_REPEATED_REQUEST);
  // From here an unknown id is treated like a message that needs VERIFIED; a verified peer gets
  // whatever Find returned, null included.
  if (standing != ePeerStanding::ADMITTED && standing != ePeerStanding::VERIFIED)
    return Drop(DROPPED_NOT_ADMITTED);
  if (pEntry != nullptr && pEntry->m_Gate == eMessageGate::ADMITTED)
    return pEntry;
  if (standing != ePeerStanding::VERIFIED)
    return Drop(DROPPED_NOT_VERIFIED);
  return pEntry;
}

}  // namespace Corvel3D
