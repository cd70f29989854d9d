#pragma once
// What the game element classes need from the server: the settings their defaults come
// from, the vehicle colours, the element registry and the sends to an element's clients.

#include <cstdint>
#include <functional>

#include "Multiplayer/NetObjectTypes.h"

namespace Corvel3D {
class Packet;
}

class CNetMachine;
class CNetObject;
class CVehicleColours;
class IGameEvents;

// The element manager as the element classes see it.
class IElementNetwork {
public:
  virtual ~IElementNetwork() = default;
  // Reliable, channel 6, to every joined client the element is created for; nothing
  // while the element has no id.
  virtual void SendToElementClients(CNetObject* pElement, Corvel3D::Packet* pPacket) = 0;
  virtual void CreateObjectsAsNeeded(CNetMachine* pClient, std::int32_t typeMask) = 0;
  virtual CNetObject* FindElement(std::int32_t id) = 0;
  // Every registered element in registry order; the visitor must not change the registry.
  virtual void ForEachElement(const std::function<void(CNetObject*)>& visit) = 0;
  virtual bool DestroyElement(CNetObject* pElement) = 0;
};

struct tElementEnvironment {
  int m_iGame = 1;
  float m_fStreamInDistance = 100.0f;
  float m_fStreamOutDistance = 200.0f;
  float m_fPickupStreamInDistance = 50.0f;
  float m_fPickupStreamOutDistance = 100.0f;
  CVehicleColours* m_pVehicleColours = nullptr;
  IElementNetwork* m_pNetwork = nullptr;
  IGameEvents* m_pEvents = nullptr;

  bool IsGTAIV() const { return m_iGame == 5; }
};

// Sends through the environment's network, when there is one.
void SendToElementClients(const tElementEnvironment* pEnvironment, CNetObject* pElement, Corvel3D::Packet* pPacket);
