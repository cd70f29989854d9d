// The game's own client packets: ped and vehicle actions of an element's syncer, the ped
// events scripts see, the relays of one-off actions, the camera interior, and the session
// packets of the native multiplayer mode.

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GameClient.h"
#include "Server/GameEvents.h"
#include "Server/GameServer.h"

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <vector>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;
using namespace Corvel3D;

namespace {
constexpr std::uint8_t CHANNEL_SESSION = 0;

// The element with that id when it has every bit of the type and the client syncs it.
template <class T>
T* FindSynced(ZIDARovodoManager& manager, CNetMachine* pClient, std::int32_t id, std::int32_t type) {
  CNetObject* pElement = manager.FindElement(id);
  if (pElement == nullptr || !pElement->IsType(type) || pElement->GetSyncer() != pClient)
    return nullptr;
  return static_cast<T*>(pElement);
}

// Everything left in the stream (bounded by what the stream holds).
bool ReadRest(Stream* pStream, std::vector<std::uint8_t>& bytes) {
  return CBinaryReader(pStream).Read(pStream->GetRemaining(), bytes);
}

bool IsOccupied(CGameServer& server, std::uint16_t index) { return index <= 255 && server.GetClient(index) != nullptr; }
}  // namespace

bool CGameServer::ProcessGamePacket(CGameClient* pClient, std::uint32_t id, Stream* pStream) {
  ZIDARovodoManager& manager = *m_pManager;
  const tGameSettings& settings = manager.GetGameSettings();
  CBinaryReader reader(pStream);
  const auto sendExcluding = [&](Packet& packet) {
    manager.SendPacketExcluding(&packet, pClient, PRIORITY_LOW, PACKET_FLAG_RELIABLE, NET_CHANNEL_ELEMENT);
  };
  const auto readSyncedPed = [&](std::int32_t& pedId) -> CServerPed* {
    return reader.ReadInt32(pedId) ? FindSynced<CServerPed>(manager, pClient, pedId, ELEMENT_PED) : nullptr;
  };
  const auto fire = [&](const char* name, const CArgumentArray& args, CBaseObject* pSource) {
    return FireGameEvent(m_pEvents, name, args, pSource);
  };

  switch (id) {
    case NETMSG_PED_VEHICLE_ENTRY_EXIT: {
      std::int32_t pedId;
      std::uint8_t action;
      CServerPed* pPed = readSyncedPed(pedId);
      if (pPed == nullptr || !reader.ReadUInt8(action))
        return true;
      Strong<CServerPed> keep(pPed);
      if (action == 1) {
        if (pPed->m_iVehicleId == INVALID_NETWORK_ID)
          return true;
        CArgumentArray args;
        args.AddObject(pPed);
        args.AddObject(manager.FindElement(pPed->m_iVehicleId));
        if (fire("OnPedExitVehicle", args, pPed) || pPed->IsLocal())
          return true;
        Packet packet(NETMSG_PED_VEHICLE_ENTRY_EXIT);
        CBinaryWriter writer(&packet);
        writer.WriteInt32(pPed->GetId());
        writer.WriteUInt8(1);
        SendToElementClients(&manager.GetEnvironment(), pPed, &packet);
      } else if (action == 2 || action == 3) {
        std::int32_t vehicleId;
        if (!reader.ReadInt32(vehicleId))
          return true;
        CNetObject* pVehicle = manager.FindElement(vehicleId);
        if (pVehicle == nullptr || !pVehicle->IsType(ELEMENT_VEHICLE))
          return true;
        Strong<CNetObject> keepVehicle(pVehicle);
        CArgumentArray args;
        args.AddObject(pPed);
        args.AddObject(pVehicle);
        args.AddNumber(static_cast<std::int32_t>(action == 2 ? 1 : 0));
        if (fire("OnPedEnterVehicle", args, pPed) || pPed->IsLocal() || pVehicle->IsLocal())
          return true;
        pVehicle->OfferSyncer(pPed->GetSyncer());
        Packet packet(NETMSG_PED_VEHICLE_ENTRY_EXIT);
        CBinaryWriter writer(&packet);
        writer.WriteInt32(pPed->GetId());
        writer.WriteUInt8(action);
        writer.WriteInt32(vehicleId);
        SendToElementClients(&manager.GetEnvironment(), pPed, &packet);
      }
      return true;
    }
    case NETMSG_PED_WASTED: {
      std::int32_t pedId, attackerId;
      std::uint8_t weapon, bodyPart;
      CServerPed* pPed = readSyncedPed(pedId);
      if (pPed == nullptr || !reader.ReadInt32(attackerId) || !reader.ReadUInt8(weapon) || !reader.ReadUInt8(bodyPart))
        return true;
      pPed->m_bDead = true;
      CArgumentArray args;
      args.AddObject(pPed);
      args.AddObject(manager.FindElement(attackerId));
      args.AddNumber(static_cast<std::int32_t>(weapon));
      args.AddNumber(static_cast<std::int32_t>(bodyPart));
      args.AddObject(pClient);
      fire("OnPedWasted", args, pPed);
      return true;
    }
    case NETMSG_VEHICLE_ENGINE: {
      std::int32_t vehicleId;
      std::uint8_t engine;
      if (!reader.ReadInt32(vehicleId) || !reader.ReadUInt8(engine))
        return true;
      if (auto* pVehicle = FindSynced<CServerVehicle>(manager, pClient, vehicleId, ELEMENT_VEHICLE))
        pVehicle->SetEngine(engine != 0);
      return true;
    }
    case NETMSG_VEHICLE_SWITCH: {
      std::int32_t vehicleId;
      std::uint8_t state;
      if (!reader.ReadInt32(vehicleId) || !reader.ReadUInt8(state))
        return true;
      auto* pVehicle = FindSynced<CServerVehicle>(manager, pClient, vehicleId, ELEMENT_VEHICLE);
      if (pVehicle == nullptr || pVehicle->m_ucSwitchState == state)
        return true;
      pVehicle->m_ucSwitchState = state;
      Packet packet(NETMSG_VEHICLE_SWITCH);
      CBinaryWriter writer(&packet);
      writer.WriteInt32(vehicleId);
      writer.WriteUInt8(state);
      SendToElementClients(&manager.GetEnvironment(), pVehicle, &packet);
      return true;
    }
    case NETMSG_PED_FALL: {
      std::int32_t pedId, value1, value2;
      std::uint8_t value3;
      CServerPed* pPed = readSyncedPed(pedId);
      if (pPed == nullptr || !reader.ReadInt32(value1) || !reader.ReadInt32(value2) || !reader.ReadUInt8(value3))
        return true;
      CArgumentArray args;
      args.AddObject(pPed);
      args.AddNumber(value1);
      args.AddNumber(value2);
      args.AddNumber(static_cast<std::int32_t>(value3));
      fire("OnPedFall", args, pPed);
      Packet packet(NETMSG_PED_FALL);
      CBinaryWriter writer(&packet);
      writer.WriteInt32(pedId);
      writer.WriteInt32(value1);
      writer.WriteInt32(value2);
      writer.WriteUInt8(value3);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_PED_JUMP:
    case NETMSG_PED_CROUCH:
    case NETMSG_PED_UNCROUCH: {
      std::int32_t pedId;
      CServerPed* pPed = readSyncedPed(pedId);
      if (pPed == nullptr)
        return true;
      const char* name = id == NETMSG_PED_JUMP     ? "OnPedJump"
                         : id == NETMSG_PED_CROUCH ? "OnPedCrouch"
                                                   : "OnPedUncrouch";
      CArgumentArray args;
      args.AddObject(pPed);
      fire(name, args, pPed);
      Packet packet(id);
      CBinaryWriter(&packet).WriteInt32(pedId);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_PED_ACTION: {
      std::int32_t pedId, value2, value3;
      std::uint8_t value1;
      if (readSyncedPed(pedId) == nullptr || !reader.ReadUInt8(value1) || !reader.ReadInt32(value2) ||
          !reader.ReadInt32(value3))
        return true;
      Packet packet(id);
      CBinaryWriter writer(&packet);
      writer.WriteInt32(pedId);
      writer.WriteUInt8(value1);
      writer.WriteInt32(value2);
      writer.WriteInt32(value3);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_PICKUP_COLLECTED: {
      std::int32_t pickupId, pedId;
      if (!reader.ReadInt32(pickupId) || !reader.ReadInt32(pedId))
        return true;
      CNetObject* pPickup = FindSynced<CNetObject>(manager, pClient, pickupId, ELEMENT_PICKUP);
      // The collector must be a ped: scripts receive it as one.
      CNetObject* pPed = manager.FindElement(pedId);
      if (pPickup == nullptr || pPed == nullptr || !pPed->IsType(ELEMENT_PED))
        return true;
      CArgumentArray args;
      args.AddObject(pPickup);
      args.AddObject(pPed);
      fire("OnPickupCollected", args, pPickup);
      return true;
    }
    case NETMSG_NATIVE_RELAY: {
      std::uint16_t target, length;
      std::vector<std::uint8_t> rest;
      if (!settings.m_bIVNativeMultiplayer || !reader.ReadUInt16(target) || !reader.ReadUInt16(length) || length == 0 ||
          !IsOccupied(*this, target) || !ReadRest(pStream, rest))
        return true;
      Packet packet(NETMSG_NATIVE_RELAY);
      CBinaryWriter writer(&packet);
      writer.WriteUInt16(static_cast<std::uint16_t>(pClient->GetIndex()));
      writer.WriteUInt16(length);
      writer.WriteUInt8(rest.data(), rest.size());
      GetClient(target)->SendPacket(&packet, PRIORITY_LOW, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
      return true;
    }
    case NETMSG_SESSION_EPISODE: {
      std::uint8_t ignored;
      std::int8_t episode, gameMode;
      if (!reader.ReadUInt8(ignored) || !reader.ReadInt8(episode) || !reader.ReadInt8(gameMode))
        return true;
      pClient->m_iSessionEpisode = episode;
      pClient->m_iSessionGameMode = gameMode;
      return true;
    }
    case NETMSG_MATCH_REQUEST: {
      std::int8_t received;
      if (!reader.ReadInt8(received))
        return true;
      std::int32_t episode = received;
      if (settings.m_iIVEpisode != -1)
        episode = settings.m_iIVEpisode;
      pClient->m_iSessionEpisode = episode;
      if (settings.m_iIVGameMode != -1 && settings.m_bIVNativeMultiplayer) {
        pClient->QuickMatch(settings.m_iIVGameMode, episode);
        return true;
      }
      pClient->m_iSessionGameMode = -1;
      Packet packet(NETMSG_MATCH_REFUSED);
      CBinaryWriter(&packet).WriteInt32(episode);
      pClient->SendPacket(&packet, PRIORITY_LOW, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
      return true;
    }
    case NETMSG_SESSION_BLOB: {
      std::uint8_t flags;
      if (!settings.m_bIVNativeMultiplayer || !reader.ReadUInt8(flags))
        return true;
      if ((flags & 1) == 0) {
        pClient->m_bHasSessionBlob = false;
        pClient->m_ucSessionBlobLength = 0;
        return true;
      }
      std::uint8_t length;
      std::array<std::uint8_t, CGameClient::SESSION_BLOB_CAPACITY> blob;
      if (!reader.ReadUInt8(length) || !reader.ReadUInt8(blob.data(), length))
        return true;
      pClient->m_bHasSessionBlob = true;
      pClient->m_ucSessionBlobLength = length;
      pClient->m_SessionBlob = blob;
      return true;
    }
    case NETMSG_SESSION_BLOB_QUERY: {
      std::uint16_t target;
      if (!settings.m_bIVNativeMultiplayer || !reader.ReadUInt16(target) || !IsOccupied(*this, target))
        return true;
      const CGameClient* pTarget = GetClient(target);
      Packet packet(NETMSG_SESSION_BLOB_ANSWER);
      CBinaryWriter writer(&packet);
      writer.WriteUInt16(target);
      writer.WriteUInt8(pTarget->m_bHasSessionBlob ? 1 : 0);
      if (pTarget->m_bHasSessionBlob) {
        writer.WriteUInt8(pTarget->m_ucSessionBlobLength);
        writer.WriteUInt8(pTarget->m_SessionBlob.data(), pTarget->m_ucSessionBlobLength);
      }
      pClient->SendPacket(&packet, PRIORITY_LOW, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
      return true;
    }
    case NETMSG_NATIVE_RELAY2: {
      std::uint16_t value1, target, length;
      std::vector<std::uint8_t> rest;
      if (!settings.m_bIVNativeMultiplayer || !reader.ReadUInt16(value1) || !reader.ReadUInt16(target) ||
          !reader.ReadUInt16(length) || length == 0 || !IsOccupied(*this, target) || !ReadRest(pStream, rest))
        return true;
      Packet packet(NETMSG_NATIVE_RELAY2);
      CBinaryWriter writer(&packet);
      writer.WriteUInt16(value1);
      writer.WriteUInt16(static_cast<std::uint16_t>(pClient->GetIndex()));
      writer.WriteUInt16(length);
      writer.WriteUInt8(rest.data(), rest.size());
      GetClient(target)->SendPacket(&packet, PRIORITY_LOW, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
      return true;
    }
    case NETMSG_PED_RELAY_144:
    case NETMSG_PED_RELAY_145: {
      std::int32_t pedId;
      std::uint8_t value1;
      if (readSyncedPed(pedId) == nullptr || !reader.ReadUInt8(value1))
        return true;
      Packet packet(id);
      CBinaryWriter writer(&packet);
      writer.WriteInt32(pedId);
      writer.WriteUInt8(value1);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_PED_RELAY_146: {
      std::int32_t pedId;
      std::uint8_t values[4];
      if (readSyncedPed(pedId) == nullptr || !reader.ReadUInt8(values, 4))
        return true;
      Packet packet(id);
      CBinaryWriter writer(&packet);
      writer.WriteInt32(pedId);
      writer.WriteUInt8(values, 4);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_PED_RELAY_KIND: {
      std::uint8_t kind;
      std::int32_t pedId;
      if (!reader.ReadUInt8(kind) || (kind != 1 && kind != 2) || readSyncedPed(pedId) == nullptr)
        return true;
      CVector3D first, second;
      float value;
      if (kind == 2 && (!reader.ReadVector3D(first) || !reader.ReadVector3D(second)))
        return true;
      if (!reader.ReadSingle(value) || !(value > 0.0f && value <= 2.0f))
        return true;
      Packet packet(id);
      CBinaryWriter writer(&packet);
      writer.WriteUInt8(kind);
      writer.WriteInt32(pedId);
      if (kind == 2) {
        writer.WriteVector3D(first);
        writer.WriteVector3D(second);
      }
      writer.WriteSingle(value);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_PED_RELAY_148: {
      std::int32_t pedId;
      if (readSyncedPed(pedId) == nullptr)
        return true;
      Packet packet(id);
      CBinaryWriter(&packet).WriteInt32(pedId);
      sendExcluding(packet);
      return true;
    }
    case NETMSG_CAMERA_INTERIOR: {
      std::uint8_t interior;
      if (reader.ReadUInt8(interior))
        pClient->m_ucCameraInterior = interior;
      return true;
    }
    default: return false;
  }
}
