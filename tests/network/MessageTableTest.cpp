// The message table: one handler per message id, and the filter that weighs a sender's
// standing against its entry's gate (counting what it drops, for the metrics).

#include <gtest/gtest.h>

#include <enet/enet.h>

#include <string>
#include <vector>

#include "Network/CENetSystem.h"
#include "Network/MessageTable.h"
#include "Network/NetEvents.h"

using namespace Corvel3D;

namespace {

// A frame of message id as ENet hands it over, for the peer.
ENetEvent Event(ENetEventType type, ENetPeer* pPeer, uint32_t id = 0) {
  ENetEvent event{};
  event.type = type;
  event.peer = pPeer;
  if (type == ENET_EVENT_TYPE_RECEIVE) {
    const uint8_t bytes[] = {0x02, 0x34, 0x52, 0x54, static_cast<uint8_t>(id), 0, 0, 0};
    event.packet = enet_packet_create(bytes, sizeof(bytes), 0);
  }
  return event;
}

// Tells whether it still lives.
class CWatchedSender : public CBaseObject {
public:
  explicit CWatchedSender(bool& bAlive) : m_bAlive(bAlive) { m_bAlive = true; }
  ~CWatchedSender() override { m_bAlive = false; }
  bool& m_bAlive;
};

}  // namespace

TEST(MessageTable, OneHandlerPerIdWithinTheProtocolsRange) {
  CMessageTable table;
  int first = 0;
  int second = 0;
  EXPECT_TRUE(table.Add(6, eMessageGate::VERIFIED, [&](const tReceivedMessage&) { ++first; }));
  EXPECT_FALSE(table.Add(6, eMessageGate::ADMITTED, [&](const tReceivedMessage&) { ++second; }));
  EXPECT_FALSE(
      table.Add(static_cast<uint32_t>(NET_MESSAGE_ID_LIMIT), eMessageGate::VERIFIED, [](const tReceivedMessage&) {}));
  EXPECT_FALSE(table.Add(7, eMessageGate::VERIFIED, nullptr));

  const CMessageTable::tEntry* pEntry = table.Find(6);
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pEntry->m_Gate, eMessageGate::VERIFIED);
  pEntry->m_Handler({nullptr, {}, nullptr});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  for (uint32_t id : {0u, 7u, 255u, 256u, 0xFFFFFFFFu})
    EXPECT_EQ(table.Find(id), nullptr) << id;
}

TEST(MessageTable, FilterWeighsTheStandingAgainstTheGate) {
  constexpr uint32_t REQUEST = NETMSG_CONNECT_REQUEST;   // UNADMITTED gate
  constexpr uint32_t ANSWER = NETMSG_FILE_VERIFICATION;  // ADMITTED gate
  constexpr uint32_t CHAT = NETMSG_CHAT;                 // VERIFIED gate
  constexpr uint32_t NOBODY = 999;                       // no entry
  constexpr int HANDLED = -1;
  constexpr int NO_COUNT = -2;
  using enum ePeerStanding;
  struct Case {
    uint32_t m_uiId;
    ePeerStanding m_Standing;
    int m_iOutcome;  // HANDLED, NO_COUNT or the reason counted
  };
  const Case cases[] = {
      {REQUEST, UNADMITTED, HANDLED},
      {REQUEST, ADMISSION_PENDING, DROPPED_REPEATED_REQUEST},
      {REQUEST, ADMITTED, DROPPED_REPEATED_REQUEST},
      {REQUEST, VERIFIED, DROPPED_REPEATED_REQUEST},
      {ANSWER, UNADMITTED, DROPPED_NOT_ADMITTED},
      {ANSWER, ADMISSION_PENDING, DROPPED_NOT_ADMITTED},
      {ANSWER, ADMITTED, HANDLED},
      {ANSWER, VERIFIED, HANDLED},
      {CHAT, UNADMITTED, DROPPED_NOT_ADMITTED},
      {CHAT, ADMISSION_PENDING, DROPPED_NOT_ADMITTED},
      {CHAT, ADMITTED, DROPPED_NOT_VERIFIED},
      {CHAT, VERIFIED, HANDLED},
      {NOBODY, UNADMITTED, DROPPED_NOT_ADMITTED},
      {NOBODY, ADMITTED, DROPPED_NOT_VERIFIED},
      {NOBODY, VERIFIED, NO_COUNT},
  };
  for (const Case& test : cases) {
    CMessageTable table;
    ASSERT_TRUE(table.Add(REQUEST, eMessageGate::UNADMITTED, [](const tReceivedMessage&) {}));
    ASSERT_TRUE(table.Add(ANSWER, eMessageGate::ADMITTED, [](const tReceivedMessage&) {}));
    ASSERT_TRUE(table.Add(CHAT, eMessageGate::VERIFIED, [](const tReceivedMessage&) {}));
    const CMessageTable::tEntry* pEntry = table.Admit(test.m_uiId, test.m_Standing);
    const std::string label = std::string(GetNetMessageName(test.m_uiId)) + " from standing " +
                              std::to_string(static_cast<int>(test.m_Standing));
    EXPECT_EQ(pEntry, test.m_iOutcome == HANDLED ? table.Find(test.m_uiId) : nullptr) << label;
    for (size_t reason = 0; reason < DROPPED_REASON_COUNT; ++reason) {
      const uint64_t expected = static_cast<int>(reason) == test.m_iOutcome ? 1 : 0;
      EXPECT_EQ(table.GetDropped(static_cast<eDroppedReason>(reason)), expected) << label << ", reason " << reason;
    }
  }
}

// The transport keeps each peer's standing and sender for the filter: a handler gets the
// sender its owner registered, the sender outlives a handler that unregisters it, and a
// new connection in a reused slot starts with nothing of the old one.
TEST(MessageTable, TransportFiltersByThePeersStanding) {
  CNetEvents sink;
  CMessageTable table;
  CENetSystem transport(&sink, &table);
  ASSERT_TRUE(transport.InitAsServer(0, "127.0.0.1", false));
  ENetPeer* pSlot = &transport.GetHost()->peers[3];

  std::vector<CBaseObject*> senders;
  bool bAliveDuringCall = false;
  bool bAlive = false;
  ASSERT_TRUE(table.Add(NETMSG_CHAT, eMessageGate::VERIFIED, [&](const tReceivedMessage& message) {
    senders.push_back(message.m_pSender);
    EXPECT_EQ(message.m_Peer.m_pPeer, pSlot);
    // The owner removes its client while the message is handled.
    transport.SetPeerStanding(pSlot, ePeerStanding::UNADMITTED);
    bAliveDuringCall = bAlive;
  }));

  ENetEvent connect = Event(ENET_EVENT_TYPE_CONNECT, pSlot);
  transport.ProcessEvent(connect, 6);
  auto* pSender = new CWatchedSender(bAlive);
  transport.SetPeerStanding(pSlot, ePeerStanding::ADMITTED, pSender);
  pSender->Release();  // the transport holds it now
  ENetEvent early = Event(ENET_EVENT_TYPE_RECEIVE, pSlot, NETMSG_CHAT);
  transport.ProcessEvent(early, 6);
  EXPECT_TRUE(senders.empty());
  EXPECT_EQ(table.GetDropped(DROPPED_NOT_VERIFIED), 1u);

  transport.SetPeerStanding(pSlot, ePeerStanding::VERIFIED, pSender);
  EXPECT_EQ(transport.GetPeerStanding(pSlot), ePeerStanding::VERIFIED);
  ENetEvent chat = Event(ENET_EVENT_TYPE_RECEIVE, pSlot, NETMSG_CHAT);
  transport.ProcessEvent(chat, 6);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], pSender);
  EXPECT_TRUE(bAliveDuringCall);
  EXPECT_FALSE(bAlive);  // released once the call returned

  // Verified again, then the connection ends and another takes the slot.
  bool bSecondAlive = false;
  auto* pSecond = new CWatchedSender(bSecondAlive);
  transport.SetPeerStanding(pSlot, ePeerStanding::VERIFIED, pSecond);
  pSecond->Release();
  ENetEvent disconnect = Event(ENET_EVENT_TYPE_DISCONNECT, pSlot);
  transport.ProcessEvent(disconnect, 6);
  EXPECT_FALSE(bSecondAlive);
  ENetEvent reconnect = Event(ENET_EVENT_TYPE_CONNECT, pSlot);
  transport.ProcessEvent(reconnect, 7);
  EXPECT_EQ(transport.GetPeerStanding(pSlot), ePeerStanding::UNADMITTED);
  ENetEvent stranger = Event(ENET_EVENT_TYPE_RECEIVE, pSlot, NETMSG_CHAT);
  transport.ProcessEvent(stranger, 7);
  EXPECT_EQ(senders.size(), 1u);
  EXPECT_EQ(table.GetDropped(DROPPED_NOT_ADMITTED), 1u);

  // A peer the transport does not hold has no standing to set.
  ENetPeer outsider{};
  transport.SetPeerStanding(&outsider, ePeerStanding::VERIFIED);
  EXPECT_EQ(transport.GetPeerStanding(&outsider), ePeerStanding::UNADMITTED);
}
