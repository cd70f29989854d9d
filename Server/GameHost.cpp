#include "Server/GameHost.h"

#include "Scripting/Events.h"

CGameHost::CGameHost(tServerSettings& settings, Corvel3D::CVarSystem* pCVars, CCommandHandlers* pCommands,
                     CEventHandlers* pEventHandlers)
    : CGameServer(settings, pCVars, pCommands), m_pEventHandlers(pEventHandlers) {
  SetEvents(this);
}

CGameHost::~CGameHost() {
  // The network thread may still be answering queries from the snapshot below: stop it
  // before any member goes.
  ShutdownNetwork();
  // The game server's own teardown destroys elements after this object is gone.
  SetEvents(nullptr);
}

bool CGameHost::FireEvent(const char* name, const Corvel3D::CArgumentArray& args, Corvel3D::CBaseObject*) {
  // The event type knows which argument is its source; handlers bound to one filter on it.
  CEventType* pType = m_pEventHandlers != nullptr ? m_pEventHandlers->GetEventType(name) : nullptr;
  if (pType == nullptr)
    return false;
  if (!pType->m_bCancellable) {
    pType->Trigger(args);
    return false;
  }
  bool bPrevented = false;
  pType->Trigger(args, bPrevented);
  return bPrevented;
}

bool CGameHost::HasHandlers(const char* name) const {
  const CEventType* pType = m_pEventHandlers != nullptr ? m_pEventHandlers->GetEventType(name) : nullptr;
  return pType != nullptr && pType->HasHandlers();
}

void CreateGameEventTypes(CEventHandlers& events) {
  static constexpr CEventHandlers::tEventTypeInfo s_rgTypes[] = {
      // A handler may veto the element's streaming or its destruction; bindable to the element.
      {"OnElementStreamIn", "Called when an element is about to stream in", 2, true, 0, "element, client"},
      {"OnElementStreamOut", "Called when an element is about to stream out", 2, true, 0, "element, client"},
      {"OnElementDestroy", "Called when an element is about to be destroyed", 1, true, 0, "element"},
      {"OnPedCrouch", "Called when a ped starts crouching", 1, false, -1, "ped"},
      {"OnPedEnterVehicle", "Called when a ped is entering a vehicle.", 3, true, -1, "ped, vehicle, passenger"},
      {"OnPedExitVehicle", "Called when a ped is exiting a vehicle.", 2, true, -1, "ped, vehicle"},
      {"OnPedFall", "Called when a ped starts falling to floor", 4, false, -1, "ped, value1, value2, value3"},
      {"OnPedJump", "Called when a ped starts jumping", 1, false, -1, "ped"},
      {"OnPedSpawn", "Called when a ped is spawned.", 1, false, -1, "ped"},
      {"OnPedUncrouch", "Called when a ped starts uncrouching", 1, false, -1, "ped"},
      {"OnPedWasted", "Called when a ped is wasted.", 5, false, -1, "ped, attacker, weapon, bodyPart, client"},
      {"OnPickupCollected", "Called when a pickup is collected", 2, false, -1, "pickup, ped"},
  };
  events.CreateEventTypes(s_rgTypes);
}
