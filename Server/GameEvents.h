#pragma once
// Where the game server fires its script events. The server connects it to the event
// system; without one, events fire into nothing and nothing is prevented.

#include "Engine/CorvelArguments.h"

class IGameEvents {
public:
  virtual ~IGameEvents() = default;
  // Fires the event with its arguments (pSource: the element or client it is about, may be
  // null). True when a handler prevented the default.
  virtual bool FireEvent(const char* name, const Corvel3D::CArgumentArray& args, Corvel3D::CBaseObject* pSource) = 0;
  // Whether firing the event could run anything: false when no handler is bound to it.
  virtual bool HasHandlers(const char* name) const = 0;
};

// Fires through the sink when there is one; false (not prevented) otherwise.
inline bool FireGameEvent(IGameEvents* pEvents, const char* name, const Corvel3D::CArgumentArray& args,
                          Corvel3D::CBaseObject* pSource = nullptr) {
  return pEvents != nullptr && pEvents->FireEvent(name, args, pSource);
}
