// The script class "Client" and the global client lookups.

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/Clients.h"
#include "Server/GameClient.h"
#include "Server/GameServer.h"

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObject.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
CNetMachine* ThisClient(CNativeState* pState, void* pUserData) {
  return This<CNetMachine>(pState, API(pUserData)->m_pClientClass);
}

bool IsServerSide(const CNetMachine* pClient) {
  return pClient->GetManager() != nullptr && pClient->GetManager()->IsServer();
}

using Client = tBoundMembers<CNetMachine, &tScriptAPI::m_pClientClass>;
constexpr auto GetClientData = &GetData<CNetMachine, &tScriptAPI::m_pClientClass>;
constexpr auto SetClientData = &SetData<CNetMachine, &tScriptAPI::m_pClientClass>;
constexpr auto RemoveClientData = &RemoveData<CNetMachine, &tScriptAPI::m_pClientClass>;
// The game's part of a client.
using GameClient = tBoundMembers<CGameClient, &tScriptAPI::m_pClientClass>;

CNetMachines* Clients(void* pUserData) {
  CGameServer* pGame = API(pUserData)->m_pGame;
  return pGame != nullptr ? &pGame->GetClients() : nullptr;
}

// The receiver when it is a client of this server's own manager; null after an error.
CNetMachine* ThisServerSideClient(CNativeState* pState, void* pUserData) {
  CNetMachine* pClient = ThisClient(pState, pUserData);
  if (pClient != nullptr && !IsServerSide(pClient)) {
    pState->Error("Must be used serverside");
    return nullptr;
  }
  return pClient;
}

bool FunctionClientGetIP(CNativeState* pState, int, void* pUserData) {
  CNetMachine* pClient = ThisServerSideClient(pState, pUserData);
  if (pClient == nullptr)
    return false;
  char text[128] = {};
  if (!pClient->GetIPText(text, sizeof(text)))
    text[0] = '\0';
  pState->m_RVal.AddString(text);
  return true;
}

bool FunctionClientGetPing(CNativeState* pState, int, void* pUserData) {
  CNetMachine* pClient = ThisServerSideClient(pState, pUserData);
  if (pClient == nullptr)
    return false;
  pState->m_RVal.AddNumber(pClient->GetPing());
  return true;
}

bool FunctionClientSetCameraInterior(CNativeState* pState, int, void* pUserData) {
  CNetMachine* pClient = ThisClient(pState, pUserData);
  std::uint8_t interior = 0;
  if (pClient == nullptr || !pState->CheckNumber(0, interior))
    return false;
  static_cast<CGameClient*>(pClient)->m_ucCameraInterior = interior;
  Packet packet(NETMSG_CAMERA_INTERIOR);
  CBinaryWriter(&packet).WriteUInt8(interior);
  if (CGameServer* pGame = API(pUserData)->m_pGame)
    pGame->SendToClient(pClient, &packet);
  return true;
}

bool FunctionClientDespawnPlayer(CNativeState* pState, int, void* pUserData) {
  CNetMachine* pClient = ThisClient(pState, pUserData);
  if (pClient == nullptr)
    return false;
  if (CNetObject* pPlayer = pClient->GetPlayer()) {
    Strong<CNetObject> pHold(pPlayer);
    if (CNetObjectMgr* pManager = pClient->GetManager())
      pManager->DestroyObject(pPlayer, true, false);
    pClient->SetPlayer(nullptr);
  }
  return true;
}

bool FunctionClientDisconnect(CNativeState* pState, int, void* pUserData) {
  CNetMachine* pClient = ThisServerSideClient(pState, pUserData);
  if (pClient == nullptr)
    return false;
  if (pClient->IsConsole())
    return pState->Error("Cannot disconnect the console");
  if (pClient->m_pPeer != nullptr && pClient->GetManager()->GetTransport() != nullptr)
    pClient->GetManager()->GetTransport()->DisconnectPeer(pClient->m_pPeer, DISCONNECT_KICKED);
  return true;
}

// ---- global functions ----

bool IsListedClient(const CNetMachine* pClient) {
  return pClient != nullptr && pClient->IsJoined() && !pClient->IsConsole();
}

bool FunctionGetClients(CNativeState* pState, int, void* pUserData) {
  auto* pArray = new CArgumentArray();
  if (CNetMachines* pClients = Clients(pUserData)) {
    for (size_t i = 0; i < MAX_NET_MACHINES; ++i) {
      CNetMachine* pClient = pClients->Get(static_cast<std::int32_t>(i));
      if (IsListedClient(pClient))
        pArray->AddObject(pClient);
    }
  }
  pState->m_RVal.Append(pArray);
  return true;
}

bool FunctionGetClient(CNativeState* pState, int, void* pUserData) {
  std::int32_t index = 0;
  if (!pState->CheckNumber(0, index))
    return false;
  if (index < 0 || index >= static_cast<std::int32_t>(MAX_NET_MACHINES))
    return pState->Error("index out of bounds");
  CNetMachines* pClients = Clients(pUserData);
  CNetMachine* pClient = pClients != nullptr ? pClients->Get(index) : nullptr;
  pState->m_RVal.AddObject(IsListedClient(pClient) ? pClient : nullptr);
  return true;
}

bool FunctionGetConsole(CNativeState* pState, int, void* pUserData) {
  CGameServer* pGame = API(pUserData)->m_pGame;
  pState->m_RVal.AddObject(pGame != nullptr ? pGame->GetConsoleClient() : nullptr);
  return true;
}

bool FunctionGetClientFromPlayerElement(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = CheckElement(pState, API(pUserData)->m_pElementClass, 0);
  if (pElement == nullptr)
    return false;
  CNetMachine* pFound = nullptr;
  if (CNetMachines* pClients = Clients(pUserData)) {
    for (size_t i = 0; i < MAX_NET_MACHINES && pFound == nullptr; ++i) {
      CNetMachine* pClient = pClients->Get(static_cast<std::int32_t>(i));
      if (pClient != nullptr && pClient->GetPlayer() == pElement)
        pFound = pClient;
    }
  }
  pState->m_RVal.AddObject(pFound);
  return true;
}

bool FunctionGetLocalClient(CNativeState* pState, int, void* pUserData) {
  CNetMachines* pClients = Clients(pUserData);
  pState->m_RVal.AddObject(pClients != nullptr ? pClients->GetLocalMachine() : nullptr);
  return true;
}

bool FunctionGetLocalPlayer(CNativeState* pState, int, void*) {
  // The server has no local player.
  pState->m_RVal.AddNull();
  return true;
}
}  // namespace

void RegisterClientFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  pGlobal->AddProperty(pAPI, "localClient", PROPERTY_OBJECT, FunctionGetLocalClient, nullptr);
  pGlobal->AddProperty(pAPI, "localPlayer", PROPERTY_OBJECT, FunctionGetLocalPlayer, nullptr);
  pGlobal->RegisterFunction("getConsole", "", FunctionGetConsole, pAPI)
      ->Describe("", "Returns the client that stands for the server console");
  pGlobal->RegisterFunction("getClients", "", FunctionGetClients, pAPI)
      ->Describe("", "Returns an array of the connected clients");
  pGlobal->RegisterFunction("getClient", "i", FunctionGetClient, pAPI)
      ->Describe("index", "Returns the client in the slot, or null");
  pGlobal->RegisterFunction("getClientFromPlayerElement", "x", FunctionGetClientFromPlayerElement, pAPI)
      ->Describe("player", "Returns the client a player element belongs to, or null");
}

void RegisterClientClass(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  ReflectedClass* pClass = pGlobal->NewClass("Client", nullptr);
  pAPI->m_pClientClass = pClass;
  pClass->AddProperty(pAPI, "index", PROPERTY_INTEGER, Client::Get<&CNetMachine::GetIndex>, nullptr);
  pClass->AddProperty(pAPI, "name", PROPERTY_STRING, Client::Get<&CNetMachine::GetName>, nullptr);
  pClass->AddProperty(pAPI, "game", PROPERTY_INTEGER, Client::Get<&CNetMachine::m_iGame>, nullptr);
  pClass->AddProperty(pAPI, "player", PROPERTY_OBJECT, Client::Get<&CNetMachine::GetPlayer>,
                      Client::SetObject<&CNetMachine::SetPlayer, &ScriptClass<&tScriptAPI::m_pElementClass>>);
  pClass->AddProperty(pAPI, "administrator", PROPERTY_BOOL, Client::Get<&CNetMachine::IsAdministrator>,
                      Client::Set<&CNetMachine::SetAdministrator, bool>);
  pClass->AddProperty(pAPI, "console", PROPERTY_BOOL, Client::Get<&CNetMachine::IsConsole>, nullptr);
  pClass->AddProperty(pAPI, "ip", PROPERTY_STRING, FunctionClientGetIP, nullptr);
  pClass->AddProperty(pAPI, "ping", PROPERTY_INTEGER, FunctionClientGetPing, nullptr);
  pClass->RegisterFunction("despawnPlayer", "t", FunctionClientDespawnPlayer, pAPI)
      ->Describe("", "Removes the client's player element");
  pClass->RegisterFunction("disconnect", "t", FunctionClientDisconnect, pAPI)
      ->Describe("", "Disconnects the client (reason 13, kicked)");
  pClass->RegisterFunction("getData", "ts", GetClientData, pAPI)
      ->Describe("key", "Returns the client's value under the key, or null");
  pClass->RegisterFunction("setData", "ts.|b", SetClientData, pAPI)
      ->Describe("key value sync", "Stores a value under the key (sync: also on every game client)");
  pClass->RegisterFunction("removeData", "ts", RemoveClientData, pAPI)
      ->Describe("key", "Removes the value under the key");
  Client::RegisterMethod<&CNetMachine::ClearData>(pClass, "removeAllData", pAPI)
      ->Describe("", "Removes every value of the client");
}

// The game part of the client class.
void RegisterClientGameMembers(tScriptAPI* pAPI) {
  pAPI->m_pClientClass->AddProperty(pAPI, "cameraInterior", PROPERTY_INTEGER,
                                    GameClient::Get<&CGameClient::m_ucCameraInterior, std::int32_t>,
                                    FunctionClientSetCameraInterior);
}
}  // namespace ScriptAPI
