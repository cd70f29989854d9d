#pragma once
// Three joined clients with player elements in a small world: "Anna" and "Ben" stand next
// to each other, "Cleo" far away, so that an element near Anna is created for Anna and Ben
// but not for Cleo. Each client also syncs a barrier vehicle that every client has; a
// switch-state change on it (message 121, relayed on the element channel to all of them)
// marks the point up to which the server has handled the sender's earlier packets.

#include "GameServerHarness.h"

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"

#include "Network/NetTypes.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace game_test {
inline constexpr std::uint8_t ELEMENT_CHANNEL = 6;
inline constexpr std::uint8_t SESSION_CHANNEL = 0;

// The object an event argument holds (null for a nil argument).
inline Corvel3D::CBaseObject* ObjectArg(const tFiredEvent& event, std::size_t index) {
  if (index >= event.m_Args.size() || !event.m_Args[index]->IsObject())
    return nullptr;
  return static_cast<Corvel3D::CArgumentObject*>(event.m_Args[index].Get())->GetObject();
}

inline std::int64_t NumberArg(const tFiredEvent& event, std::size_t index) {
  std::int64_t value = -9999;
  if (index < event.m_Args.size())
    event.m_Args[index]->ToNumber(value);
  return value;
}

class GameWorld {
public:
  static constexpr std::size_t CLIENT_COUNT = 3;
  enum : std::size_t { ANNA, BEN, CLEO };

  // Players of Anna and Ben stand near the origin, Cleo's far away.
  inline static const Corvel3D::CVector3D PLAYER_POSITIONS[CLIENT_COUNT] = {{0, 0, 0}, {10, 0, 0}, {3000, 0, 0}};

  explicit GameWorld(int game = 1) { m_Harness.m_Settings.m_iGame = game; }
  ~GameWorld() {
    m_Elements.clear();
    m_Barriers = {};
    m_Players = {};
  }

  GameServerHarness& Harness() { return m_Harness; }
  tGameSettings& Settings() { return m_Harness.m_GameSettings; }
  ZIDARovodoManager& Manager() { return m_Harness.m_pServer->GetManager(); }
  Client& Peer(std::size_t i) { return *m_Clients[i]; }
  CGameClient* Record(std::size_t i) { return m_Harness.ServerClient(NAMES[i]); }
  std::vector<Client*> All() {
    std::vector<Client*> all;
    for (auto& pClient : m_Clients)
      all.push_back(pClient.get());
    return all;
  }

  // Starts the server, joins the three clients and waits until each has its barrier
  // vehicles.
  bool Start() {
    m_Harness.m_Settings.m_fStreamInDistance = 100.0f;
    m_Harness.m_Settings.m_fStreamOutDistance = 200.0f;
    if (!m_Harness.Start())
      return false;
    for (std::size_t i = 0; i < CLIENT_COUNT; ++i) {
      m_Clients[i] = m_Harness.Join(NAMES[i]);
      if (m_Clients[i] == nullptr)
        return false;
    }
    for (std::size_t i = 0; i < CLIENT_COUNT; ++i) {
      CGameClient* pRecord = Record(i);
      m_Players[i] = Spawn<CServerPlayer>(ELEMENT_PLAYER, PLAYER_POSITIONS[i], pRecord, true);
      pRecord->SetPlayer(m_Players[i].Get());
      // Far below the map, and for everybody whatever the distance.
      m_Barriers[i] = Spawn<CServerVehicle>(ELEMENT_VEHICLE, {static_cast<float>(i) * 50.0f, 0, -5000}, pRecord, true);
      m_Barriers[i]->SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    }
    for (auto& pBarrier : m_Barriers) {
      if (!WaitCreated(pBarrier.Get(), {ANNA, BEN, CLEO}))
        return false;
    }
    for (auto& pClient : m_Clients)
      pClient->Inbox().clear();
    return true;
  }

  // A registered element of the type at the position, with that syncer.
  template <class T>
  Corvel3D::Strong<T> Spawn(std::int32_t type, const Corvel3D::CVector3D& position, CNetMachine* pSyncer = nullptr,
                            bool forced = false) {
    auto pElement = Corvel3D::Strong<T>::Adopt(static_cast<T*>(Manager().Create(type)));
    if (pElement == nullptr)
      return nullptr;
    pElement->SetPosition(position);
    EXPECT_TRUE(Manager().RegisterNetObject(pElement.Get()));
    if (pSyncer != nullptr)
      pElement->SetSyncer(pSyncer, forced);
    m_Elements.push_back(Corvel3D::Strong<CNetObject>(pElement.Get()));
    return pElement;
  }

  // Pumps until the element is created for exactly the listed clients (and no other).
  bool WaitCreated(CNetObject* pElement, std::initializer_list<std::size_t> clients) {
    return m_Harness.PumpUntil(All(), [&] {
      for (std::size_t i = 0; i < CLIENT_COUNT; ++i) {
        const bool wanted = std::find(clients.begin(), clients.end(), i) != clients.end();
        if (pElement->IsCreatedFor(Record(i)) != wanted)
          return false;
      }
      return true;
    });
  }

  void Send(std::size_t sender, std::uint32_t id, const std::vector<std::uint8_t>& body) {
    m_Clients[sender]->Send(id, body);
  }

  // Every packet the sender sent before has been handled, and every relay it caused has
  // reached its clients.
  bool Barrier(std::size_t sender) {
    CServerVehicle* pBarrier = m_Barriers[sender].Get();
    const std::uint8_t state = ++m_rgucBarrierStates[sender];  // differs from this vehicle's last
    m_Clients[sender]->Send(121, BodyWriter().I32(pBarrier->GetId()).U8(state).Take());
    const std::vector<std::uint8_t> expected = BodyWriter().I32(pBarrier->GetId()).U8(state).Take();
    std::array<bool, CLIENT_COUNT> seen{};
    return m_Harness.PumpUntil(All(), [&] {
      for (std::size_t i = 0; i < CLIENT_COUNT; ++i) {
        auto& inbox = m_Clients[i]->Inbox();
        for (auto it = inbox.begin(); it != inbox.end();) {
          if (it->id == 121 && it->body == expected) {
            seen[i] = true;
            it = inbox.erase(it);
          } else
            ++it;
        }
      }
      return seen[0] && seen[1] && seen[2];
    });
  }

  // Takes every message with the id out of the client's inbox.
  std::vector<Message> Take(std::size_t client, std::uint32_t id) {
    std::vector<Message> taken;
    auto& inbox = m_Clients[client]->Inbox();
    for (auto it = inbox.begin(); it != inbox.end();) {
      if (it->id == id) {
        taken.push_back(std::move(*it));
        it = inbox.erase(it);
      } else
        ++it;
    }
    return taken;
  }

  void ClearInboxes() {
    for (auto& pClient : m_Clients)
      pClient->Inbox().clear();
  }

  CServerPlayer* Player(std::size_t i) { return m_Players[i].Get(); }

private:
  inline static const char* const NAMES[CLIENT_COUNT] = {"Anna", "Ben", "Cleo"};

  GameServerHarness m_Harness;
  std::array<std::unique_ptr<Client>, CLIENT_COUNT> m_Clients;
  std::array<Corvel3D::Strong<CServerPlayer>, CLIENT_COUNT> m_Players;
  std::array<Corvel3D::Strong<CServerVehicle>, CLIENT_COUNT> m_Barriers;
  std::vector<Corvel3D::Strong<CNetObject>> m_Elements;
  std::array<std::uint8_t, CLIENT_COUNT> m_rgucBarrierStates{};
};
}  // namespace game_test
