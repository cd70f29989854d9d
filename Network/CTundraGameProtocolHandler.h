#pragma once
// Answers query datagrams (server browsers, monitors) from the query snapshot. Runs on
// whichever thread services the transport and touches nothing but the snapshot, which
// it reads under the query lock.

#include <memory>
#include <span>

#include "Engine/CorvelThreads.h"
#include "Network/QueryLimiter.h"
#include "Network/QueryProtocol.h"
#include "Network/QuerySnapshot.h"

namespace Corvel3D {

class CNetSocket;
class CNetEvents;
class Packet;

class CTundraGameProtocolHandler {
public:
  explicit CTundraGameProtocolHandler(CNetEvents* pServer);
  CTundraGameProtocolHandler(const CTundraGameProtocolHandler&) = delete;
  CTundraGameProtocolHandler& operator=(const CTundraGameProtocolHandler&) = delete;

  // False when the datagram is not a query (ENet should process it); true otherwise,
  // answered or not. Valid queries beyond the limits are dropped (and counted).
  bool ReceiveDatagram(CNetSocket* pSocket);

  // Set before the transport runs; the limiter is then used by the servicing thread only.
  void SetLimits(const tQueryLimits& limits) { m_Limiter.SetLimits(limits); }
  const CQueryLimiter& GetLimiter() const { return m_Limiter; }

  // Builds the reply to a valid request into an empty packet, under the query lock.
  void WriteReply(const tQueryRequest& request, Packet& reply);

  // The main loop writes the snapshot while holding this lock.
  CLockable& GetLock() { return m_QueryLock; }
  tQuerySnapshot* GetSnapshot() { return m_pSnapshot.get(); }
  CNetEvents* GetServer() const { return m_pServer; }

private:
  CNetEvents* m_pServer;
  CLockable m_QueryLock;
  std::unique_ptr<tQuerySnapshot> m_pSnapshot;
  CQueryLimiter m_Limiter;
};

}  // namespace Corvel3D
