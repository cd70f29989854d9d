// Cost of answering a query datagram from the snapshot, and of the message dispatch.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Network/CENetSystem.h"
#include "Network/CNetCompatibilityShim.h"
#include "Network/CNetSocket.h"
#include "Network/CTundraGameProtocolHandler.h"
#include "Network/MessageTable.h"
#include "Network/NetEvents.h"
#include "Network/Packet.h"

using namespace Corvel3D;

namespace {

class CNullSocket : public CNetSocket {
public:
  explicit CNullSocket(std::vector<uint8_t> datagram) : m_Datagram(std::move(datagram)) {}
  using CNetSocket::Send;
  const void* GetData(size_t& length) override {
    length = m_Datagram.size();
    return m_Datagram.data();
  }
  bool Send(const void* data, size_t length) override {
    benchmark::DoNotOptimize(data);
    m_Bytes += length;
    return true;
  }
  uint32_t GetSenderAddress() const override { return 0x0100007F; }
  std::vector<uint8_t> m_Datagram;
  size_t m_Bytes = 0;
};

void FillSnapshot(tQuerySnapshot& s, int players) {
  s.m_ucGame = 3;
  s.SetDisplayName("Ravlin Server");
  s.SetServerName("A busy public server with a longish name");
  s.SetGameMode("Freeroam / Deathmatch");
  s.SetMapName("Liberty City");
  s.m_ucPlayers = static_cast<uint8_t>(players);
  s.m_ucMaxPlayers = 128;
  s.ClearClients();
  for (int i = 0; i < players; ++i)
    s.AddClient(static_cast<uint8_t>(i), "Player_" + std::to_string(i) + "_name");
  s.ClearRules();
  for (int i = 0; i < 20; ++i)
    s.AddRule("rule" + std::to_string(i), "value of rule " + std::to_string(i));
}

// Full query (every section, every field) against a snapshot with N players.
void BM_QueryAnswerFull(benchmark::State& state) {
  CTundraGameProtocolHandler handler(nullptr);
  handler.SetLimits({0, 0, 0});  // the cost of an answer, not of a drop
  FillSnapshot(*handler.GetSnapshot(), static_cast<int>(state.range(0)));
  CNullSocket socket({0xFF, 0xFF, 'T', 'G', 'P', 0, 1, 1, 0x0F, 0x7F, 0x00, 0x03});
  for (auto _ : state)
    benchmark::DoNotOptimize(handler.ReceiveDatagram(&socket));
  state.SetBytesProcessed(static_cast<int64_t>(socket.m_Bytes));
  state.counters["reply_bytes"] = static_cast<double>(socket.m_Bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QueryAnswerFull)->Arg(0)->Arg(32)->Arg(128)->Arg(255);

// The common browser ping: server information only.
void BM_QueryAnswerInfo(benchmark::State& state) {
  CTundraGameProtocolHandler handler(nullptr);
  handler.SetLimits({0, 0, 0});
  FillSnapshot(*handler.GetSnapshot(), 100);
  CNullSocket socket({0xFF, 0xFF, 'T', 'G', 'P', 0, 1, 1, 0x01, 0x7F});
  for (auto _ : state)
    benchmark::DoNotOptimize(handler.ReceiveDatagram(&socket));
}
BENCHMARK(BM_QueryAnswerInfo);

// A flood from one address under the default limits: after the burst every request is
// dropped, which must cost far less than an answer.
void BM_QueryFloodOneAddress(benchmark::State& state) {
  CTundraGameProtocolHandler handler(nullptr);
  FillSnapshot(*handler.GetSnapshot(), 100);
  CNullSocket socket({0xFF, 0xFF, 'T', 'G', 'P', 0, 1, 1, 0x0F, 0x7F, 0x00, 0x03});
  for (auto _ : state)
    benchmark::DoNotOptimize(handler.ReceiveDatagram(&socket));
  state.counters["replies"] = static_cast<double>(state.iterations() - handler.GetLimiter().GetDroppedByAddress());
}
BENCHMARK(BM_QueryFloodOneAddress);

// Forged sources, a new address every request: the address table stays bounded and the
// budget caps the replies.
void BM_QueryFloodForgedSources(benchmark::State& state) {
  CQueryLimiter limiter;
  uint32_t address = 0;
  uint64_t now = 0;
  uint64_t allowed = 0;
  for (auto _ : state) {
    allowed += limiter.Allow(++address, now / 64) ? 1 : 0;
    ++now;
  }
  state.counters["replies"] = static_cast<double>(allowed);
}
BENCHMARK(BM_QueryFloodForgedSources);

// The main loop's per-frame snapshot refresh with N players.
void BM_SnapshotRefresh(benchmark::State& state) {
  CTundraGameProtocolHandler handler(nullptr);
  for (auto _ : state) {
    CAutoLock lock(handler.GetLock());
    FillSnapshot(*handler.GetSnapshot(), static_cast<int>(state.range(0)));
  }
}
BENCHMARK(BM_SnapshotRefresh)->Arg(128);

struct CCountingSink : CNetCompatibilityShim {
  void ProcessPacket(const tPeerInfo&, uint32_t id, Stream* pBody) override {
    uint32_t value = 0;
    CBinaryReader(pBody).ReadUInt32(value);
    m_Sum += id + value;
  }
  uint64_t m_Sum = 0;
};

// A received message from the transport's buffer to the handler.
void BM_MessageDispatch(benchmark::State& state) {
  CCountingSink sink;
  Packet packet(4);
  CBinaryWriter writer(&packet);
  for (int i = 0; i < 16; ++i)
    writer.WriteUInt32(static_cast<uint32_t>(i));
  for (auto _ : state)
    sink.PacketEvent(nullptr, packet.GetSize(), packet.GetData());
  benchmark::DoNotOptimize(sink.m_Sum);
}
BENCHMARK(BM_MessageDispatch);

// The same message through a transport's message table: the id's entry, the gate against
// a verified peer's standing, the sender held for the call, the handler.
void BM_FilteredMessageDispatch(benchmark::State& state) {
  CNetEvents sink;
  CMessageTable table;
  CENetSystem transport(&sink, &table);
  if (!transport.InitAsServer(0, "127.0.0.1", false)) {
    state.SkipWithError("no host");
    return;
  }
  void* peer = &transport.GetHost()->peers[0];
  auto pSender = MakeStrong<CBaseObject>();
  transport.SetPeerStanding(peer, ePeerStanding::VERIFIED, pSender.Get());
  uint64_t sum = 0;
  table.Add(4, eMessageGate::VERIFIED, [&sum](const tReceivedMessage& message) {
    uint32_t value = 0;
    CBinaryReader(message.m_pBody).ReadUInt32(value);
    sum += 4 + value;
  });
  Packet packet(4);
  CBinaryWriter writer(&packet);
  for (int i = 0; i < 16; ++i)
    writer.WriteUInt32(static_cast<uint32_t>(i));
  for (auto _ : state)
    transport.DeliverMessage(peer, packet.GetData(), packet.GetSize());
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FilteredMessageDispatch);

}  // namespace
