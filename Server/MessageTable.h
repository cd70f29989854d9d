#pragma once
// Who handles each message a client sends: one handler per message id, and what its sender
// must have passed for the message to be handled. The game server's filter looks a message
// up here and nowhere else, so "who handles message N" is a search for its Add.

#include "Network/NetMessages.h"
#include "Network/NetTypes.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Corvel3D {
class Stream;
}

class CGameClient;

enum class eMessageGate : std::uint8_t {
  UNADMITTED,  // from a peer that has no client record and no admission pending (pClient is null)
  ADMITTED,    // from an admitted client, whether its file verification is done or not
  VERIFIED,    // from an admitted client whose file verification passed
};

class CMessageTable {
public:
  using Handler = std::function<void(CGameClient* pClient, const Corvel3D::tPeerInfo& peer, Corvel3D::Stream* pBody)>;

  struct tEntry {
    eMessageGate m_Gate = eMessageGate::VERIFIED;
    Handler m_Handler;
  };

  // Files the handler of one message. An id outside the protocol's range, or one that
  // has a handler already, is refused (false, logged with the message's name).
  bool Add(std::uint32_t id, eMessageGate gate, Handler handler);
  // The entry of the id; null when nobody handles it.
  const tEntry* Find(std::uint32_t id) const {
    return id < m_Entries.size() && m_Entries[id].m_Handler ? &m_Entries[id] : nullptr;
  }

private:
  std::array<tEntry, Corvel3D::NET_MESSAGE_ID_LIMIT> m_Entries;
};
