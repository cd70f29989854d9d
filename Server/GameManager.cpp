#include "Server/GameManager.h"

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GameEvents.h"

ZIDARovodoManager::ZIDARovodoManager(int game, IWorldNetwork* pWorldNetwork)
    : m_World(pWorldNetwork, game), m_Peer2PeerSystem(this) {
  m_Environment.m_iGame = game;
  m_Environment.m_pVehicleColours = &m_VehicleColours;
  m_Environment.m_pNetwork = this;
  m_GameSettings.m_dMinuteDuration = GetDefaultMinuteDuration(game);
  m_GameSettings.m_bIVNativeMultiplayer = game == GAME_GTA_IV;
}

ZIDARovodoManager::~ZIDARovodoManager() {
  // Elements reach the manager through the environment while they are destroyed.
  DestroyAllObjects();
}

CNetObject* ZIDARovodoManager::Create(std::int32_t type) {
  // Vehicles pick their colours when they are given a model.
  CNetObject* pElement = CreateGameElement(type, this, &m_Environment);
  if (pElement != nullptr && m_ElementClassLookup) {
    if (Corvel3D::ReflectedClass* pClass = m_ElementClassLookup(type))
      pElement->SetReflectedClass(pClass);
  }
  return pElement;
}

void ZIDARovodoManager::ApplySettings(float streamIn, float streamOut, const tGameSettings& settings) {
  m_GameSettings = settings;
  m_Environment.m_fStreamInDistance = streamIn;
  m_Environment.m_fStreamOutDistance = streamOut;
  m_Environment.m_fPickupStreamInDistance = settings.m_fPickupStreamInDistance;
  m_Environment.m_fPickupStreamOutDistance = settings.m_fPickupStreamOutDistance;
  m_World.SetTimeSync(settings.m_bTimeSync);
  m_World.SetWeatherSync(settings.m_bWeatherSync);
  m_World.SetMinuteDuration(settings.m_dMinuteDuration);
}

void ZIDARovodoManager::SetGame(int game) {
  m_Environment.m_iGame = game;
  m_World.SetGame(game);
}

void ZIDARovodoManager::SetEvents(IGameEvents* pEvents) { m_Environment.m_pEvents = pEvents; }

namespace {
bool FireElementEvent(IGameEvents* pEvents, const char* name, CNetObject* pElement, CNetMachine* pClient) {
  if (pEvents == nullptr)
    return true;
  Corvel3D::CArgumentArray args;
  args.AddObject(pElement);
  if (pClient != nullptr)
    args.AddObject(pClient);
  return !pEvents->FireEvent(name, args, pElement);
}
}  // namespace

// With no handler bound the event cannot refuse or change anything: the stream change
// then counts as the built-in one, and the element manager keeps what its frame worked out.
bool ZIDARovodoManager::OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient) {
  if (m_Environment.m_pEvents == nullptr || !m_Environment.m_pEvents->HasHandlers("OnElementStreamIn"))
    return CNetObjectMgr::OnElementStreamIn(pElement, pClient);
  return FireElementEvent(m_Environment.m_pEvents, "OnElementStreamIn", pElement, pClient);
}

bool ZIDARovodoManager::OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient) {
  if (m_Environment.m_pEvents == nullptr || !m_Environment.m_pEvents->HasHandlers("OnElementStreamOut"))
    return CNetObjectMgr::OnElementStreamOut(pElement, pClient);
  return FireElementEvent(m_Environment.m_pEvents, "OnElementStreamOut", pElement, pClient);
}

bool ZIDARovodoManager::OnElementDestroy(CNetObject* pElement) {
  return FireElementEvent(m_Environment.m_pEvents, "OnElementDestroy", pElement, nullptr);
}

void ZIDARovodoManager::SendToElementClients(CNetObject* pElement, Corvel3D::Packet* pPacket) {
  SendObjectRelatedPacket(pPacket, pElement, Corvel3D::PACKET_FLAG_RELIABLE, NET_CHANNEL_ELEMENT);
}

void ZIDARovodoManager::CreateObjectsAsNeeded(CNetMachine* pClient, std::int32_t typeMask) {
  CNetObjectMgr::CreateObjectsAsNeeded(pClient, typeMask);
}

CNetObject* ZIDARovodoManager::FindElement(std::int32_t id) { return id < 0 ? nullptr : GetObjectFromId(id); }

void ZIDARovodoManager::ForEachElement(const std::function<void(CNetObject*)>& visit) {
  for (CNetObject* pElement : GetRegisteredObjects())
    visit(pElement);
}

bool ZIDARovodoManager::DestroyElement(CNetObject* pElement) { return DestroyObject(pElement, true, false); }
