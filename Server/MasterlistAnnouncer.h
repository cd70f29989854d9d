#pragma once

// Announces the server to a server listing: one outgoing WebSocket connection (subprotocol
// "ws_serverlisting3") that gets the server's description when it opens, a notice when a
// client joins or leaves and when a script renames the server or changes its game mode.
// The listing may send log lines back. The main loop makes and re-makes the connection
// (CBaseServer::ProcessServerListing) and polls it; everything runs on the main thread.
//
// Every frame is binary: the message id as an unsigned 7-bit varint, then the body.

#include "Network/QueryLimiter.h"
#include "Network/WebConnection.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class CBaseServer;

class CMasterlistAnnouncer : public Corvel3D::WebConnection {
public:
  static constexpr const char* PROTOCOL = "ws_serverlisting3";

  enum eState : std::uint32_t {
    STATE_IDLE = 0,
    STATE_CONNECTING = 1,
    STATE_CONNECTED = 2,
    STATE_CLOSED = 3,  // lost or failed; the main loop reports it and retries
    STATE_UNUSED = 4,
  };

  enum eMessage : std::uint32_t {
    MESSAGE_DESCRIPTION = 0,
    MESSAGE_CLIENT_JOINED = 1,
    MESSAGE_CLIENT_LEFT = 2,
    MESSAGE_GAME_MODE = 3,
    MESSAGE_SERVER_NAME = 4,
    MESSAGE_LOG = 5,  // from the listing: log type and text
  };

  explicit CMasterlistAnnouncer(CBaseServer* pServer);
  ~CMasterlistAnnouncer() override;

  // Opens the connection to the listing host ("host[:port][/path]", or a whole ws:// or
  // wss:// URL), offering the process's user agent. False when it cannot be started.
  bool Start(std::string_view host);

  eState GetState() const { return m_State; }
  eState GetPreviousState() const { return m_PreviousState; }
  // Remembers the state it replaces.
  void SetState(eState state);

  // Messages 4 and 3 while the connection exists; nothing otherwise.
  void SetName(std::string_view name);
  void SetGameMode(std::string_view gameMode);
  // One message, as it stands, to every open connection while the connection exists.
  void SendFrame(std::span<const std::uint8_t> frame);

  // The URL a listing host text stands for.
  static std::string MakeURL(std::string_view host);

protected:
  void EventHandler(Corvel3D::CWebPeer* pPeer, std::span<const std::uint8_t> payload) override;
  void ProcessPacket(Corvel3D::CWebPeer* pPeer, std::uint32_t id, Corvel3D::Stream* pBody) override;
  void OnPlayerConnect(Corvel3D::CWebPeer* pPeer) override;
  void OnPlayerDisconnect(Corvel3D::CWebPeer* pPeer) override;

private:
  void WriteDescription(Corvel3D::Stream* pStream) const;
  void SendText(eMessage message, std::string_view text);

  CBaseServer* m_pServer;
  // Log lines from the listing: a burst, then a few a second, so that a listing cannot fill
  // the log; the first line dropped on a connection is reported.
  Corvel3D::CQueryLimiter m_LogLines;
  bool m_bLogLinesDropped = false;
  eState m_State = STATE_IDLE;
  eState m_PreviousState = STATE_IDLE;
};
