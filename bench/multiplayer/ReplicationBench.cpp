// One frame of replication work on a busy server (127 joined clients, 4000 elements
// over a 6 km square, a third of them moving; and the registry full at 16384), the
// resident memory a joined client and an element cost, and the receive path of one
// client's batch of 50 element syncs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "Multiplayer/CNetObjectMgr.h"
#include "Network/Packet.h"

using namespace Corvel3D;

namespace {

// Counts what would go on the wire.
class CCountingTransport : public CNetTransport {
public:
  bool SendPacket(void*, Packet* pPacket, ePacketFlags, uint8_t) override {
    ++m_Messages;
    m_Bytes += pPacket->GetSize();
    return true;
  }
  bool SendEveryonePacket(Packet* pPacket, ePacketFlags f, uint8_t c) override {
    return SendPacket(nullptr, pPacket, f, c);
  }
  uint32_t GetLastPing(void*) override { return 0; }
  void DisconnectPeer(void*, uint32_t) override {}

  size_t m_Messages = 0;
  size_t m_Bytes = 0;
};

// An entity-like element: a matrix, a velocity and a turn velocity in its sync body.
class CBenchElement : public CNetObject {
public:
  CBenchElement(CNetObjectMgr* pManager, int32_t type, const CVector3D& position) : CNetObject(pManager, type) {
    m_Matrix.fill(0.0f);
    SetPosition(position);
    SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    SetStreamInDistance(200.0f);
    SetStreamOutDistance(300.0f);
  }
  bool SetPosition(const CVector3D& position) override {
    m_Matrix[12] = position.x;
    m_Matrix[13] = position.y;
    m_Matrix[14] = position.z;
    NotifyChanged();
    return true;
  }
  bool GetPosition(CVector3D& position) const override {
    position = {m_Matrix[12], m_Matrix[13], m_Matrix[14]};
    return true;
  }
  bool WriteCreatePacket(Stream* pStream) override {
    CBinaryWriter writer(pStream);
    return CNetObject::WriteCreatePacket(pStream) && writer.WriteInt32(400) && writer.WriteUInt8(0) &&
           writer.WriteUInt8(0);
  }
  bool WriteSyncPacket(Stream* pStream) override {
    CNetObject::WriteSyncPacket(pStream);
    CBinaryWriter writer(pStream);
    return writer.WriteSingle(m_Matrix.data(), 16) && writer.WriteVector3D(m_Velocity) &&
           writer.WriteVector3D(m_TurnVelocity);
  }
  bool ReadSyncPacket(Stream* pStream) override {
    CNetObject::ReadSyncPacket(pStream);
    CBinaryReader reader(pStream);
    return reader.ReadSingle(m_Matrix.data(), 16) && reader.ReadVector3D(m_Velocity) &&
           reader.ReadVector3D(m_TurnVelocity);
  }

  std::array<float, 16> m_Matrix;
  CVector3D m_Velocity, m_TurnVelocity;
};

constexpr int kClients = 127;
constexpr int kElements = 4000;
constexpr int kFullElements = static_cast<int>(MAX_NET_OBJECTS) - kClients;
constexpr float kMapHalf = 3000.0f;

// Resident set size of the process in bytes.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096.0;
}

// Stream events that something handles, as the game server's script events are: each
// one may have changed anything.
class CEventManager : public CNetObjectMgr {
public:
  bool OnElementStreamIn(CNetObject*, CNetMachine*) override { return ++m_Events != 0; }
  bool OnElementStreamOut(CNetObject*, CNetMachine*) override { return ++m_Events != 0; }
  size_t m_Events = 0;
};

template <class TManager = CNetObjectMgr>
struct tWorldOf {
  CCountingTransport m_Transport;
  CNetMachines m_Machines;
  TManager m_Manager;
  std::vector<CBenchElement*> m_Players;
  std::vector<CBenchElement*> m_Moving;
  std::mt19937 m_Random{42};
  double m_dClientsResident = 0;  // RSS once the clients joined

  explicit tWorldOf(int elements = kElements) {
    m_Manager.SetTransport(&m_Transport);
    m_Manager.SetNetMachines(&m_Machines);
    std::uniform_real_distribution<float> coordinate(-kMapHalf, kMapHalf);
    for (int i = 0; i < kClients; ++i) {
      auto client = MakeStrong<CNetMachine>(&m_Manager);
      client->m_pPeer = reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1));
      client->m_bJoined = true;
      m_Machines.Set(i, client);
      auto player = MakeStrong<CBenchElement>(&m_Manager, ELEMENT_PLAYER,
                                              CVector3D{coordinate(m_Random), coordinate(m_Random), 10});
      player->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
      player->SetSyncer(client, true);
      m_Manager.RegisterNetObject(player);
      client->SetPlayer(player);
      m_Players.push_back(player);
    }
    m_dClientsResident = ResidentBytes();
    for (int i = 0; i < elements; ++i) {
      const int32_t type = i % 4 == 0 ? ELEMENT_PED : i % 4 == 1 ? ELEMENT_OBJECT : ELEMENT_VEHICLE;
      auto element =
          MakeStrong<CBenchElement>(&m_Manager, type, CVector3D{coordinate(m_Random), coordinate(m_Random), 10});
      m_Manager.RegisterNetObject(element);
      if (i % 3 == 0)
        m_Moving.push_back(element);
    }
    // Settle the initial streaming.
    for (int i = 0; i < 3; ++i)
      Frame();
  }
  ~tWorldOf() {
    m_Manager.DestroyAllObjects();
    for (int i = 0; i < kClients; ++i)
      m_Machines.Remove(i);
  }

  // What the received syncs of one frame do: the moving elements and every player
  // move a little and are marked changed for every client.
  void Move() {
    std::uniform_real_distribution<float> step(-2.0f, 2.0f);
    auto nudge = [&](CBenchElement* element) {
      CVector3D position;
      element->GetPosition(position);
      element->SetPosition({position.x + step(m_Random), position.y + step(m_Random), position.z});
      element->MarkDirtyForAll();
    };
    for (CBenchElement* element : m_Moving)
      nudge(element);
    for (CBenchElement* player : m_Players)
      nudge(player);
  }

  // Not inlined, so that an instruction count (callgrind --toggle-collect=*MeasuredFrame*)
  // can take the timed frames alone.
  [[gnu::noinline]] void MeasuredFrame() { Frame(); }

  void Frame() {
    m_Manager.BeginFrame();
    for (int i = 0; i < kClients; ++i) {
      CNetMachine* client = m_Machines.Get(i);
      m_Manager.CreateObjectsAsNeeded(client, ELEMENT_VEHICLE);
      m_Manager.CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
      m_Manager.DeleteFarAwayStuff(client);
    }
    for (int i = 0; i < kClients; ++i)
      m_Manager.SendSync(m_Machines.Get(i), PACKET_FLAG_NONE);
    m_Manager.FindSyncers();
    m_Manager.EndFrame();
  }
};
using tWorld = tWorldOf<>;

// Resident memory per joined client (with its player) and per registered element,
// streamed and synced for a few frames. Counters only: the loop does nothing. It
// runs first, before other worlds leave freed memory behind in the process.
void BM_ResidentMemory(benchmark::State& state) {
  const double start = ResidentBytes();
  tWorld world(kFullElements);
  for (int i = 0; i < 3; ++i) {
    world.Move();
    world.Frame();
  }
  const double end = ResidentBytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(world.m_Manager.GetObjectCount());
  state.counters["KiB/client"] = (world.m_dClientsResident - start) / kClients / 1024.0;
  state.counters["B/element"] = (end - world.m_dClientsResident) / kFullElements;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1);

template <class TWorld>
void RunMovingFrames(benchmark::State& state) {
  TWorld world(static_cast<int>(state.range(0)));
  size_t messages = 0, bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.Move();
    world.m_Transport.m_Messages = world.m_Transport.m_Bytes = 0;
    state.ResumeTiming();
    world.MeasuredFrame();
    messages += world.m_Transport.m_Messages;
    bytes += world.m_Transport.m_Bytes;
  }
  state.counters["msgs/frame"] = benchmark::Counter(static_cast<double>(messages) / state.iterations());
  state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
  state.counters["elements"] = static_cast<double>(world.m_Manager.GetObjectCount());
}

void BM_ReplicationFrame(benchmark::State& state) { RunMovingFrames<tWorld>(state); }
BENCHMARK(BM_ReplicationFrame)->Arg(kElements)->Arg(kFullElements)->Unit(benchmark::kMicrosecond);

// The same with stream events that something handles (the game server's case).
void BM_ReplicationFrameEvents(benchmark::State& state) { RunMovingFrames<tWorldOf<CEventManager>>(state); }
BENCHMARK(BM_ReplicationFrameEvents)->Arg(kElements)->Arg(kFullElements)->Unit(benchmark::kMicrosecond);

// The same frame with nothing moving (the cost of the decisions alone).
void BM_ReplicationFrameIdle(benchmark::State& state) {
  tWorld world(static_cast<int>(state.range(0)));
  for (auto _ : state)
    world.MeasuredFrame();
}
BENCHMARK(BM_ReplicationFrameIdle)->Arg(kElements)->Arg(kFullElements)->Unit(benchmark::kMicrosecond);

void BM_ReceiveSyncBatch50(benchmark::State& state) {
  CCountingTransport transport;
  CNetMachines machines;
  CNetObjectMgr manager;
  manager.SetTransport(&transport);
  manager.SetNetMachines(&machines);
  auto sender = MakeStrong<CNetMachine>(&manager);
  sender->m_pPeer = &transport;
  sender->m_bJoined = true;
  machines.Set(0, sender);
  // Other elements around, so the id table is not trivially small.
  for (int i = 0; i < kElements; ++i)
    manager.RegisterNetObject(MakeStrong<CBenchElement>(&manager, ELEMENT_OBJECT, CVector3D{}));
  std::vector<int32_t> ids;
  for (int i = 0; i < 50; ++i) {
    auto element = MakeStrong<CBenchElement>(&manager, ELEMENT_VEHICLE, CVector3D{});
    manager.RegisterNetObject(element);
    element->SetSyncer(sender, false);
    ids.push_back(element->GetId());
  }
  // uint16 count, then per entry: uint16 size, uint32, int32 id, 88 bytes of sync.
  std::vector<uint8_t> batch(2);
  const uint16_t count = 50;
  std::memcpy(batch.data(), &count, 2);
  for (int32_t id : ids) {
    const uint16_t size = 8 + 88;
    const uint32_t type = ELEMENT_VEHICLE;
    const size_t at = batch.size();
    batch.resize(at + 2 + size);
    std::memcpy(batch.data() + at, &size, 2);
    std::memcpy(batch.data() + at + 2, &type, 4);
    std::memcpy(batch.data() + at + 6, &id, 4);
    for (int f = 0; f < 22; ++f) {
      const float value = static_cast<float>(f);
      std::memcpy(batch.data() + at + 10 + 4 * f, &value, 4);
    }
  }
  size_t applied = 0;
  for (auto _ : state)
    applied += manager.ProcessSyncPacket(sender, batch);
  if (applied != 50 * static_cast<size_t>(state.iterations()))
    state.SkipWithError("entries not applied");
  state.SetItemsProcessed(static_cast<int64_t>(applied));
  manager.DestroyAllObjects();
  machines.Remove(0);
}
BENCHMARK(BM_ReceiveSyncBatch50);

}  // namespace
