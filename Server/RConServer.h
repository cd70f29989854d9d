#pragma once

// The remote console: WebSocket clients authenticate with the RCon password, send command
// lines and get back every line the command logs. Runs on the main thread: the main loop
// polls it once per frame under the server lock.
//
// Client to server (after the 0x86 marker, the packet magic and the id): id 1 a command line
// (string), id 2 a password (string). Server to client: id 1 a log line (uint8 log type,
// string text), id 2 the answer to a login (uint8: 1 authenticated, 0 refused).

#include "Network/WebConnection.h"
#include "Server/LoginGuard.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelHash.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CBaseServer;
class CPasswordChecker;

class CRConServer : public Corvel3D::WebConnection {
public:
  // The connection's user-data word once it has logged in.
  static constexpr std::uint32_t AUTHENTICATED = 0x54523402;
  enum ePacketId : std::uint32_t {
    RCON_PACKET_COMMAND = 1,  // client: command line; server: log line
    RCON_PACKET_AUTH = 2,     // client: password; server: the answer
  };

  explicit CRConServer(CBaseServer* pServer);
  ~CRConServer() override;

  // Listens on the port (TLS when the options name a certificate and key). The stored
  // password is the bcrypt hash; without one every login is refused.
  bool Start(std::uint16_t port, const Corvel3D::tStoredPassword& password, const Corvel3D::tWebServerOptions& options,
             std::string& error);

  // Once per frame: network work, then the finished password checks.
  void Process();

  void Auth(Corvel3D::CWebPeer* pPeer, bool bAuthenticated);
  void Log(Corvel3D::CWebPeer* pPeer, Corvel3D::eLogType type, std::string_view text);

protected:
  void ProcessPacket(Corvel3D::CWebPeer* pPeer, std::uint32_t id, Corvel3D::Stream* pBody) override;
  void OnPlayerDisconnect(Corvel3D::CWebPeer* pPeer) override;

private:
  struct tHeldPacket {
    std::uint32_t m_uiId;
    std::vector<std::uint8_t> m_Body;
  };
  // A login being checked, and the packets its connection sent meanwhile (they run after
  // the answer, in order, as if the check had been instant).
  struct tPendingLogin {
    std::uint64_t m_ullPeer;
    std::string m_Address;
    std::deque<tHeldPacket> m_Held;
  };
  static constexpr std::size_t MAX_HELD = 64;

  void Dispatch(Corvel3D::CWebPeer* pPeer, std::uint32_t id, Corvel3D::Stream* pBody);
  void Authenticate(Corvel3D::CWebPeer* pPeer, Corvel3D::Stream* pBody);
  void RunCommand(Corvel3D::CWebPeer* pPeer, Corvel3D::Stream* pBody);
  void ApplyCheckResults();
  tPendingLogin* FindPending(std::uint64_t ullPeer);

  CBaseServer* m_pServer;
  Corvel3D::tStoredPassword m_Password;
  std::unique_ptr<CPasswordChecker> m_pChecker;
  CLoginGuard m_Guard;
  std::unordered_map<std::uint64_t, tPendingLogin> m_Pending;  // by check ticket
  std::uint64_t m_ullNextTicket = 0;
};

// While a remote command runs: sends what the command logs to the connection it came from.
class CRConLogger : public Corvel3D::Logger {
public:
  CRConLogger(CRConServer* pServer, Corvel3D::CWebPeer* pPeer) : m_pServer(pServer), m_pPeer(pPeer) {}

  void Log(Corvel3D::eLogType type, const char* text) override {
    m_pServer->Log(m_pPeer, type, text != nullptr ? text : "");
  }

private:
  CRConServer* m_pServer;
  Corvel3D::CWebPeer* m_pPeer;
};
