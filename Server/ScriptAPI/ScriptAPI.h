#pragma once
// The script API of the game server: the base classes every resource sees (Client, Element,
// NetObjectFlags), the global element functions, the messages, the `server` namespace and
// the game's own classes and functions of the `gta` namespace. Natives reach the server
// through one tScriptAPI record that the server owns and fills in as its parts come to life;
// everything is looked up at call time, so registration can happen before the game exists.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Corvel3D {
class CDefineHandlers;
class CElementChunk;
class CScripting;
class ReflectedClass;
class ReflectedNamespace;
}  // namespace Corvel3D

class CBaseServer;
class CGameServer;
class CNetObject;
class CResource;
class ZIDARovodoManager;

struct tScriptAPI {
  CBaseServer* m_pServer = nullptr;
  // The game server; null until it exists (natives that need it fail until then).
  CGameServer* m_pGame = nullptr;
  Corvel3D::CScripting* m_pScripting = nullptr;

  // Script classes.
  Corvel3D::ReflectedClass* m_pClientClass = nullptr;
  Corvel3D::ReflectedClass* m_pElementClass = nullptr;
  Corvel3D::ReflectedClass* m_pNetObjectFlagsClass = nullptr;
  Corvel3D::ReflectedClass* m_pEntityClass = nullptr;
  Corvel3D::ReflectedClass* m_pPhysicalClass = nullptr;
  Corvel3D::ReflectedClass* m_pPedClass = nullptr;
  Corvel3D::ReflectedClass* m_pPlayerClass = nullptr;
  Corvel3D::ReflectedClass* m_pVehicleClass = nullptr;
  Corvel3D::ReflectedClass* m_pTrainClass = nullptr;
  Corvel3D::ReflectedClass* m_pBlipClass = nullptr;
  Corvel3D::ReflectedClass* m_pObjectClass = nullptr;
  Corvel3D::ReflectedClass* m_pBuildingClass = nullptr;
  Corvel3D::ReflectedClass* m_pPickupClass = nullptr;
  Corvel3D::ReflectedClass* m_pMarkerClass = nullptr;

  // User data of properties that share one native and differ by an index.
  struct tIndexedProperty {
    tScriptAPI* m_pAPI = nullptr;
    std::size_t m_Index = 0;
  };
  std::array<tIndexedProperty, 11> m_ElementLists;

  // The script class of an element type code (exact code), or null.
  Corvel3D::ReflectedClass* GetElementClass(std::int32_t type) const;
};

// Step 7 of start-up: the message functions and the `server` namespace.
void RegisterServerScriptAPI(tScriptAPI* pAPI, Corvel3D::ReflectedNamespace* pGlobal);
// Step 8: the element manager's constants, classes and global functions, and the game
// namespace with its classes (members follow with RegisterGameScriptFunctions).
void RegisterManagerScriptAPI(tScriptAPI* pAPI, Corvel3D::ReflectedNamespace* pGlobal,
                              Corvel3D::CDefineHandlers* pDefines);
// Step 10: the version, game and element-type constants.
void DefineGameConstants(Corvel3D::CDefineHandlers* pDefines);
// Step 10: the game's script API (members of the game classes, creators, lists, world,
// sessions, more of the `server` namespace).
void RegisterGameScriptFunctions(tScriptAPI* pAPI, Corvel3D::ReflectedNamespace* pGlobal);

// Gives the game server's manager the script classes of clients and elements.
void AttachScriptClasses(const tScriptAPI& api, ZIDARovodoManager& manager);
