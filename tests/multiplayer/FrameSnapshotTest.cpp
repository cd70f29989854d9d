// The frame bracket's snapshot must not change any decision: a random world near the
// stream distances, checked against the hysteresis rule evaluated directly.

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "Multiplayer/SpatialGrid.h"
#include "ReplicationTestSupport.h"

using namespace ReplicationTest;

namespace {

class FrameSnapshotTest : public CReplicationFixture {};

TEST_F(FrameSnapshotTest, DecisionsMatchTheDirectRule) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
  std::vector<CNetMachine*> clients;
  for (int i = 0; i < 6; ++i)
    clients.push_back(AddClient(i * 3, {coordinate(random), coordinate(random), 0}));
  std::vector<CTestElement*> elements;
  for (int i = 0; i < 80; ++i)
    elements.push_back(Register(i % 2 ? ELEMENT_VEHICLE : ELEMENT_OBJECT, {coordinate(random), coordinate(random), 0}));

  std::map<std::pair<CNetObject*, CNetMachine*>, bool> created;
  for (int step = 0; step < 60; ++step) {
    for (CTestElement* element : elements) {
      if (random() % 3 == 0)
        element->SetPosition({coordinate(random), coordinate(random), 0});
    }
    CVector3D base;
    clients[0]->GetPlayer()->GetPosition(base);
    // One element exactly on a boundary of client 0 each step.
    elements[static_cast<size_t>(step) % elements.size()]->SetPosition(base +
                                                                       CVector3D{step % 2 ? 100.0f : 200.0f, 0, 0});

    m_Manager.BeginFrame();
    StreamFrame();
    m_Manager.FindSyncers();
    m_Manager.EndFrame();

    for (CNetMachine* client : clients) {
      CVector3D player;
      client->GetPlayer()->GetPosition(player);
      for (CTestElement* element : elements) {
        const float distance = element->m_Position.Distance(player);
        bool& expected = created[{element, client}];
        expected = expected ? !(distance > 200.0f) : distance < 100.0f;
        ASSERT_EQ(element->IsCreatedFor(client), expected) << "step " << step << " distance " << distance;
      }
    }
  }
}

// An element left out of a create message (its block too large) is tried again every
// frame, although nothing the streaming passes read about it changes.
TEST_F(FrameSnapshotTest, AnElementLeftOutIsTriedAgainOnceItFits) {
  CNetMachine* client = AddClient(0, {0, 0, 0});
  CTestElement* element = Register(ELEMENT_OBJECT, {10, 0, 0});
  const CArgumentString text(std::string(2000, 'x'));
  for (int i = 0; i < 40; ++i)
    element->SetData(("key" + std::to_string(i)).c_str(), &text, false);
  auto frame = [&] {
    m_Manager.BeginFrame();
    StreamFrame();
    SyncFrame();
    m_Manager.FindSyncers();
    m_Manager.EndFrame();
  };
  frame();
  frame();
  EXPECT_FALSE(element->IsCreatedFor(client));
  element->ClearData();
  frame();
  EXPECT_TRUE(element->IsCreatedFor(client));
}

}  // namespace

// ---- The broad phase of the create pass ----

namespace {

// Points on cell borders and at exactly the query distance are found; nothing is
// found twice; points moved, moved within their cell and removed are found where they
// are now and nowhere else.
TEST(SpatialGridTest, QueryFindsEveryPointWithinTheSquare) {
  CSpatialGrid grid;
  for (int round = 0; round < 3; ++round) {  // later rounds reuse the buffers
    grid.Reset(25.0);
    std::vector<std::pair<float, float>> points;
    for (int x = -8; x <= 8; ++x)
      for (int y = -8; y <= 8; ++y)
        points.emplace_back(static_cast<float>(x) * 25.0f, static_cast<float>(y) * 25.0f + static_cast<float>(round));
    for (size_t i = 0; i < points.size(); ++i)
      grid.Place(static_cast<uint32_t>(i), points[i].first, points[i].second);
    std::vector<bool> present(points.size(), true);
    if (round == 2) {
      // Every third point moves far, within its cell, or goes.
      for (size_t i = 0; i < points.size(); i += 3) {
        switch (i % 9) {
          case 0: points[i] = {points[i].second, -points[i].first}; break;
          case 3: points[i].first += 0.5f; break;
          default: present[i] = false; break;
        }
        if (present[i])
          grid.Place(static_cast<uint32_t>(i), points[i].first, points[i].second);
        else
          grid.Remove(static_cast<uint32_t>(i));
      }
    }
    for (float qx : {-200.0f, -75.0f, 0.0f, 12.5f, 50.0f, 199.0f, 400.0f}) {
      for (double radius : {0.0, 25.0, 50.0, 1e9}) {
        std::vector<int> seen(points.size(), 0);
        grid.Query(qx, 25.0, radius, [&](const CSpatialGrid::tPoint& point) {
          ++seen[point.m_uiValue];
          // A point carries where it is now.
          EXPECT_EQ(point.m_fX, points[point.m_uiValue].first);
        });
        for (size_t i = 0; i < points.size(); ++i) {
          ASSERT_LE(seen[i], present[i] ? 1 : 0);
          const bool inside =
              std::fabs(points[i].first - qx) <= radius && std::fabs(points[i].second - 25.0f) <= radius;
          if (inside && present[i]) {
            ASSERT_EQ(seen[i], 1) << points[i].first << "," << points[i].second << " r " << radius;
          }
        }
      }
    }
  }
  grid.Reset(10.0);
  int visits = 0;
  grid.Query(0, 0, 100, [&](const CSpatialGrid::tPoint&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_TRUE(grid.IsEmpty());
}

// Follows its parent at an offset, as attached elements do.
class CFollower : public CTestElement {
public:
  using CTestElement::CTestElement;
  bool GetPosition(CVector3D& position) const override {
    if (CNetObject* pParent = GetParent(); pParent && pParent->GetPosition(position)) {
      position = position + m_Position;
      return true;
    }
    return CTestElement::GetPosition(position);
  }
};

// A manager whose stream hooks sometimes say no and sometimes move an element, or,
// quiet, leave it to the built-in hooks (so that the frame keeps its snapshot).
class CHookedManager : public CNetObjectMgr {
public:
  bool OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient) override {
    if (m_bQuiet)
      return CNetObjectMgr::OnElementStreamIn(pElement, pClient);
    const uint32_t key = Key(pElement, pClient);
    if (key % 11 == 0 && m_pMoved)
      m_pMoved->SetPosition(m_pMoved->m_Position + CVector3D{3.0f, -2.0f, 0.0f});
    return key % 5 != 0;
  }
  bool OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient) override {
    if (m_bQuiet)
      return CNetObjectMgr::OnElementStreamOut(pElement, pClient);
    return Key(pElement, pClient) % 7 != 0;
  }
  uint32_t Key(const CNetObject* pElement, const CNetMachine* pClient) const {
    return static_cast<uint32_t>(pElement->GetId()) * 31u + static_cast<uint32_t>(pClient->GetIndex()) * 7u + m_uiStep;
  }
  uint32_t m_uiStep = 0;
  bool m_bQuiet = false;
  CTestElement* m_pMoved = nullptr;
};

// One random world, built twice from the same seed. Besides moving, each step may
// create and destroy elements, change dimensions, stream distances and syncers,
// release elements for a client, and let clients leave and join.
struct tRandomWorld {
  CRecordingTransport m_Transport;
  CNetMachines m_Machines;
  CHookedManager m_Manager;
  std::vector<Strong<CNetMachine>> m_Clients;
  std::vector<Strong<CTestElement>> m_Elements;
  std::vector<CTestPed*> m_Peds;  // also in m_Elements
  std::mt19937 m_Random;
  float m_fHalf;

  tRandomWorld(uint32_t seed, bool quiet) : m_Random(seed) {
    m_Manager.m_bQuiet = quiet;
    m_Manager.SetTransport(&m_Transport);
    m_Manager.SetNetMachines(&m_Machines);
    m_fHalf = static_cast<float>(50 + m_Random() % 400);
    std::uniform_real_distribution<float> coordinate(-m_fHalf, m_fHalf);
    const int clients = 1 + static_cast<int>(m_Random() % 8);
    for (int i = 0; i < clients; ++i)
      AddClient(i * 2, coordinate);
    const int count = 20 + static_cast<int>(m_Random() % 150);
    for (int i = 0; i < count; ++i)
      AddElement(i, coordinate);
    m_Manager.m_pMoved = m_Elements[m_Random() % m_Elements.size()].Get();
  }
  ~tRandomWorld() {
    m_Manager.DestroyAllObjects();
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i)
      m_Machines.Remove(i);
  }

  void AddClient(int slot, std::uniform_real_distribution<float>& coordinate) {
    auto client = MakeStrong<CNetMachine>(&m_Manager);
    client->m_pPeer = PeerOf(slot);
    client->m_bJoined = true;
    m_Machines.Set(slot, client);
    m_Clients.push_back(client);
    if (m_Random() % 6 == 0)
      return;  // no player: no position
    CTestElement* player = Add<CTestElement>(ELEMENT_PLAYER, {coordinate(m_Random), coordinate(m_Random), 0}, 100.0f);
    player->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    player->SetSyncer(client, true);
    if (m_Random() % 5 == 0)
      player->SetDimension(1);
    client->SetPlayer(player);
  }

  void AddElement(int i, std::uniform_real_distribution<float>& coordinate) {
    const float distances[] = {0.0f, 40.0f, 100.0f, 137.5f, 2500.0f, NAN};
    const int32_t type = i % 3 == 0 ? ELEMENT_VEHICLE : i % 3 == 1 ? ELEMENT_OBJECT : ELEMENT_PED;
    const float in = distances[m_Random() % 6 == 0 ? m_Random() % 6 : 2];
    CTestElement* element;
    if (m_Random() % 8 == 0 && !m_Elements.empty()) {
      element = Add<CFollower>(type, {5.0f, 0.0f, 1.0f}, in);
      CTestElement* parent = m_Elements[m_Random() % m_Elements.size()].Get();
      if (parent->IsRegistered())
        element->SetParent(parent);
    } else if (type == ELEMENT_PED && m_Random() % 2 == 0) {
      element = Add<CTestPed>(type, Place(coordinate), in);
      m_Peds.push_back(static_cast<CTestPed*>(element));
    } else {
      element = Add<CTestElement>(type, Place(coordinate), in);
    }
    switch (m_Random() % 12) {
      case 0: element->SetFlag(NETOBJECT_DISTANCE_STREAMING, false); break;
      case 1:
        element->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
        element->SetSyncer(m_Clients[m_Random() % m_Clients.size()], true);
        break;
      case 2: element->SetDimension(1); break;
      case 3: element->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true); break;
      case 4:
        element->m_bHasPosition = false;
        element->NotifyChanged();
        break;
      default: break;
    }
  }

  template <class T>
  CTestElement* Add(int32_t type, const CVector3D& position, float in) {
    auto element = MakeStrong<T>(&m_Manager, type, position);
    element->SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    element->SetStreamInDistance(in);
    element->SetStreamOutDistance(std::isnan(in) ? in : in * 2.0f);
    EXPECT_TRUE(m_Manager.RegisterNetObject(element));
    m_Elements.push_back(element);
    return element.Get();
  }

  // Mostly random, often exactly on the stream-in distance of a player (on an axis
  // or a diagonal) or on a lattice of likely cell borders.
  CVector3D Place(std::uniform_real_distribution<float>& coordinate) {
    switch (m_Random() % 4) {
      case 0: {
        CNetMachine* client = m_Clients[m_Random() % m_Clients.size()];
        CVector3D base;
        if (client->GetPlayer() && client->GetPlayer()->GetPosition(base)) {
          const float d = m_Random() % 2 ? 100.0f : 137.5f;
          switch (m_Random() % 4) {
            case 0: return base + CVector3D{d, 0, 0};
            case 1: return base + CVector3D{0, -d, 0};
            case 2: return base + CVector3D{d * 0.6f, d * 0.8f, 0};
            default: return base + CVector3D{0, 0, d};
          }
        }
        return {coordinate(m_Random), coordinate(m_Random), 0};
      }
      case 1:
        return {std::floor(coordinate(m_Random) / 25.0f) * 25.0f, std::floor(coordinate(m_Random) / 25.0f) * 25.0f, 0};
      default: return {coordinate(m_Random), coordinate(m_Random), 0};
    }
  }

  CTestElement* AnyElement() { return m_Elements[m_Random() % m_Elements.size()].Get(); }

  // What scripts, received syncs and the network do between frames.
  void Change(std::uniform_real_distribution<float>& coordinate, bool moving) {
    for (const auto& element : m_Elements) {
      if (moving && m_Random() % 4 == 0 && !element->GetParent())
        element->SetPosition(m_Random() % 3 ? Place(coordinate) : element->m_Position + CVector3D{1.0f, 0.0f, 0.0f});
      if (m_Random() % 3 == 0)
        element->MarkDirtyForAll();  // as a received sync does
    }
    switch (m_Random() % 10) {
      case 0: AddElement(static_cast<int>(m_Random() % 3), coordinate); break;
      case 1: m_Manager.DestroyObject(AnyElement(), true, false); break;
      case 2: AnyElement()->SetDimension(static_cast<int32_t>(m_Random() % 2)); break;
      case 3: {
        CTestElement* element = AnyElement();
        const float in = static_cast<float>(m_Random() % 200);
        element->SetStreamInDistance(in);
        element->SetStreamOutDistance(in + static_cast<float>(m_Random() % 100));
        break;
      }
      case 4: {
        CTestElement* element = AnyElement();
        element->SetFlag(NETOBJECT_FORCED_SYNCER, false);
        element->SetSyncer(m_Random() % 2 ? m_Clients[m_Random() % m_Clients.size()].Get() : nullptr, false);
        break;
      }
      case 5: {
        // The client says it released an element (message 27).
        CNetMachine* client = m_Clients[m_Random() % m_Clients.size()];
        AnyElement()->SetCreatedForSlot(static_cast<size_t>(client->GetIndex()), false);
        break;
      }
      case 6:
        if (m_Clients.size() > 1) {
          const size_t which = m_Random() % m_Clients.size();
          Strong<CNetMachine> client = m_Clients[which];
          m_Clients.erase(m_Clients.begin() + static_cast<std::ptrdiff_t>(which));
          m_Manager.OnMachineRemoved(client);
          m_Machines.Remove(client->GetIndex());
        }
        break;
      case 7:
        for (int slot = 0; slot < 16; ++slot) {
          if (!m_Machines.Get(slot)) {
            AddClient(slot, coordinate);
            break;
          }
        }
        break;
      case 8: AnyElement()->SetFlag(NETOBJECT_DISTANCE_STREAMING, m_Random() % 2 == 0); break;
      default: break;
    }
    // What a frame's passes cannot see unless the elements tell: one of these per step.
    switch (m_Random() % 10) {
      case 8: {
        // A player steps onto or just past the stream-out distance of an element that
        // stays put.
        CNetMachine* client = m_Clients[m_Random() % m_Clients.size()];
        CTestElement* element = AnyElement();
        const float out = element->GetStreamOutDistance() + (m_Random() % 2 ? 0.0f : 0.01f);
        if (CNetObject* player = client->GetPlayer(); player && std::isfinite(out))
          player->SetPosition(element->m_Position + CVector3D{m_Random() % 2 ? out : -out, 0, 0});
        break;
      }
      case 0: {
        // Attach to or detach from another element (the follower then moves with it).
        CTestElement* element = AnyElement();
        CTestElement* parent = AnyElement();
        element->SetParent(m_Random() % 3 && parent->IsRegistered() && parent != element ? parent : nullptr);
        break;
      }
      case 1:
        // A ped gets into a vehicle (any element) or out of it.
        if (!m_Peds.empty()) {
          CTestPed* ped = m_Peds[m_Random() % m_Peds.size()];
          ped->EnterVehicle(m_Random() % 3 ? AnyElement()->GetId() : INVALID_NETWORK_ID);
        }
        break;
      case 2: {
        CNetMachine* client = m_Clients[m_Random() % m_Clients.size()];
        AnyElement()->SetExistsFor(client, m_Random() % 2 == 0);
        break;
      }
      case 3: AnyElement()->ClearExistsFor(); break;
      case 4: AnyElement()->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, m_Random() % 2 == 0); break;
      case 5:
        AnyElement()->SetFlag(m_Random() % 2 ? NETOBJECT_NETWORKED : NETOBJECT_DEFAULT_EXISTANCE, m_Random() % 3 != 0);
        break;
      case 6: AnyElement()->SetStreamOutDistance(static_cast<float>(m_Random() % 300)); break;
      case 7: {
        // A parent far away moves: everything attached to it follows.
        CTestElement* element = AnyElement();
        if (element->GetChildCount() > 0 || m_Random() % 2)
          element->SetPosition(Place(coordinate));
        break;
      }
      default: {
        // A player changes dimension: the client's view of the world changes.
        CNetMachine* client = m_Clients[m_Random() % m_Clients.size()];
        if (CNetObject* player = client->GetPlayer())
          player->SetDimension(static_cast<int32_t>(m_Random() % 2));
        break;
      }
    }
  }

  void Step(std::uniform_real_distribution<float>& coordinate, bool bracket, bool moving) {
    Change(coordinate, moving);
    ++m_Manager.m_uiStep;
    if (bracket)
      m_Manager.BeginFrame();
    for (const auto& client : m_Clients) {
      m_Manager.CreateObjectsAsNeeded(client, ELEMENT_VEHICLE);
      m_Manager.CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
      m_Manager.DeleteFarAwayStuff(client);
    }
    for (const auto& client : m_Clients)
      m_Manager.SendSync(client, PACKET_FLAG_NONE);
    m_Manager.FindSyncers();
    if (bracket)
      m_Manager.EndFrame();
  }
};

// The same worlds streamed and synced with the frame bracket (snapshot, grid and near
// sets kept across frames, sync blocks written once a frame) and without it (every
// element tested and written directly) send the same messages in the same order, with hooks that change things and with quiet ones, in
// frames where much moves and in frames where little does.
TEST(FrameGridTest, RandomWorldsStreamAsTheDirectPath) {
  for (const bool quiet : {false, true}) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      tRandomWorld framed(seed, quiet), direct(seed, quiet);
      const float half = 300.0f;
      for (int step = 0; step < 24; ++step) {
        std::uniform_real_distribution<float> a(-half, half), b(-half, half);
        const bool moving = step % 3 != 2;
        framed.Step(a, true, moving);
        direct.Step(b, false, moving);
        const std::string where =
            "seed " + std::to_string(seed) + " step " + std::to_string(step) + (quiet ? " quiet" : " hooked");
        ASSERT_EQ(framed.m_Transport.m_Sent.size(), direct.m_Transport.m_Sent.size()) << where;
        for (size_t i = 0; i < framed.m_Transport.m_Sent.size(); ++i) {
          const tSent& x = framed.m_Transport.m_Sent[i];
          const tSent& y = direct.m_Transport.m_Sent[i];
          ASSERT_EQ(x.m_pPeer, y.m_pPeer) << where;
          ASSERT_EQ(x.m_uiId, y.m_uiId) << where;
          ASSERT_EQ(x.m_Body, y.m_Body) << where << " message " << x.m_uiId;
        }
        framed.m_Transport.m_Sent.clear();
        direct.m_Transport.m_Sent.clear();
      }
    }
  }
}

}  // namespace
