#pragma once
// Who handles each message a peer sends: one handler per message id, and what its sender
// must have passed for the message to be handled. A transport given a table looks every
// received message up here and nowhere else, so "who handles message N" is a search for
// its Add. The filter (Admit) weighs the sender's standing, which the table's owner keeps
// on the transport, against the entry's gate and counts what it drops.

#include "Network/NetMessages.h"
#include "Network/NetTypes.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Corvel3D {

class CBaseObject;
class Stream;

// What a message's sender must have passed.
enum class eMessageGate : uint8_t {
  UNADMITTED,  // from a peer that is neither admitted nor waiting for its admission (no sender)
  ADMITTED,    // from an admitted peer, whether its file verification is done or not
  VERIFIED,    // from an admitted peer whose file verification passed
};

// How far a peer has come; a new connection starts UNADMITTED.
enum class ePeerStanding : uint8_t {
  UNADMITTED,
  ADMISSION_PENDING,  // its connection request waits for a verdict
  ADMITTED,
  VERIFIED,
};

// Messages dropped before any handler saw them, by reason.
enum eDroppedReason : size_t {
  DROPPED_NOT_ADMITTED,      // from a peer that is not admitted
  DROPPED_NOT_VERIFIED,      // from an admitted peer whose file verification is not done
  DROPPED_REPEATED_REQUEST,  // a connection request from an admitted or pending peer
  DROPPED_REASON_COUNT,
};

// A message as its handler sees it; the body stream is valid only during the call.
struct tReceivedMessage {
  // The object the table's owner registered for the peer (its client record); null while
  // the peer is not admitted.
  CBaseObject* m_pSender;
  tPeerInfo m_Peer;
  Stream* m_pBody;
};

class CMessageTable {
public:
  using Handler = std::function<void(const tReceivedMessage& message)>;

  struct tEntry {
    eMessageGate m_Gate = eMessageGate::VERIFIED;
    Handler m_Handler;
  };

  // Files the handler of one message. An id outside the protocol's range, one that has a
  // handler already, or an empty handler is refused (false, logged with the message's name).
  bool Add(uint32_t id, eMessageGate gate, Handler handler);
  // The entry of the id; null when nobody handles it.
  const tEntry* Find(uint32_t id) const {
    return id < m_Entries.size() && m_Entries[id].m_Handler ? &m_Entries[id] : nullptr;
  }

  // The filter: the entry whose handler gets a message of this id from a peer of this
  // standing, or null. A drop for one of the reasons above is counted; a message nobody
  // handles from a verified peer is dropped without a count.
  const tEntry* Admit(uint32_t id, ePeerStanding standing);
  uint64_t GetDropped(eDroppedReason reason) const { return m_Dropped[reason]; }

private:
  const tEntry* Drop(eDroppedReason reason) {
    ++m_Dropped[reason];
    return nullptr;
  }

  std::array<tEntry, NET_MESSAGE_ID_LIMIT> m_Entries;
  std::array<uint64_t, DROPPED_REASON_COUNT> m_Dropped{};
};

}  // namespace Corvel3D
