#include "Server/MasterlistAnnouncer.h"

#include "Server/BaseServer.h"
#include "Server/GameServer.h"
#include "Server/Handshake.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelStream.h"

#include <utility>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::CWebPeer;

namespace {
// The flags byte of the description.
constexpr std::uint8_t FLAG_ALWAYS = 1 << 0;
constexpr std::uint8_t FLAG_PASSWORD = 1 << 1;
constexpr std::uint8_t FLAG_CONSOLE = 1 << 2;
constexpr std::uint8_t FLAG_ALWAYS_TOO = 1 << 3;
constexpr std::uint8_t DESCRIPTION_FORMAT = 1;
constexpr unsigned LOG_LINE_BURST = 20;
constexpr unsigned LOG_LINES_PER_SECOND = 5;

// The unsigned 7-bit varint at the start of a frame; false when the frame ends inside it
// or a fifth byte still says more follows.
bool ReadMessageId(std::span<const std::uint8_t> payload, std::uint32_t& id, std::size_t& length) {
  constexpr std::size_t MAX_BYTES = 5;
  id = 0;
  for (length = 0; length < MAX_BYTES && length < payload.size(); ++length) {
    const std::uint8_t byte = payload[length];
    id |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * length);
    if ((byte & 0x80) == 0) {
      ++length;
      return true;
    }
  }
  return false;
}

void WriteVarint(CBinaryWriter& writer, std::uint32_t value) { writer.Write7BitEncodedInt(static_cast<int>(value)); }
}  // namespace

CMasterlistAnnouncer::CMasterlistAnnouncer(CBaseServer* pServer) : m_pServer(pServer) {
  Corvel3D::tQueryLimits limits;
  limits.m_uiBurst = LOG_LINE_BURST;
  limits.m_uiRate = LOG_LINES_PER_SECOND;
  limits.m_uiBudget = 0;
  m_LogLines.SetLimits(limits);
}

CMasterlistAnnouncer::~CMasterlistAnnouncer() { StopServer(); }

std::string CMasterlistAnnouncer::MakeURL(std::string_view host) {
  if (host.starts_with("ws://") || host.starts_with("wss://"))
    return std::string(host);
  return "ws://" + std::string(host) + "/";
}

bool CMasterlistAnnouncer::Start(std::string_view host) {
  const tServerSettings& settings = m_pServer->GetSettings();
  SetConnectTimeout(std::chrono::seconds(settings.m_uiServerListingTimeout));
  const std::string url = MakeURL(host);
  const std::string headers = "User-Agent: " + Corvel3D::GetContext()->GetUserAgent() + "\r\n";
  return Connect(url.c_str(), PROTOCOL, headers.c_str());
}

void CMasterlistAnnouncer::SetState(eState state) {
  m_PreviousState = m_State;
  m_State = state;
}

void CMasterlistAnnouncer::SetName(std::string_view name) { SendText(MESSAGE_SERVER_NAME, name); }

void CMasterlistAnnouncer::SetGameMode(std::string_view gameMode) { SendText(MESSAGE_GAME_MODE, gameMode); }

void CMasterlistAnnouncer::SendText(eMessage message, std::string_view text) {
  if (!IsActive())
    return;
  Corvel3D::CUnlimitedStream frame;
  CBinaryWriter writer(&frame);
  WriteVarint(writer, message);
  writer.WriteString(text);
  SendFrame({frame.GetData(), frame.GetSize()});
}

void CMasterlistAnnouncer::SendFrame(std::span<const std::uint8_t> frame) {
  if (!IsActive())
    return;
  for (CWebPeer* pPeer = GetNext(nullptr); pPeer != nullptr; pPeer = GetNext(pPeer))
    pPeer->Send(frame);
}

// Flags, format, game, network version, port, maximum and current players, every client in
// slot order (index, name, game name; no count), server name, game mode and the three parts
// of the minimum client version.
void CMasterlistAnnouncer::WriteDescription(Corvel3D::Stream* pStream) const {
  const tServerSettings& settings = m_pServer->GetSettings();
  CGameServer* pGame = m_pServer->GetGameServer();
  CBinaryWriter writer(pStream);
  std::uint8_t flags = FLAG_ALWAYS | FLAG_ALWAYS_TOO;
  if (settings.m_Password.IsSet())
    flags |= FLAG_PASSWORD;
  if (m_pServer->GetConsoleClient() != nullptr)
    flags |= FLAG_CONSOLE;
  writer.WriteUInt8(flags);
  writer.WriteUInt8(DESCRIPTION_FORMAT);
  writer.WriteString(settings.m_GameName);
  WriteVarint(writer, NETWORK_PROTOCOL_VERSION);
  WriteVarint(writer, settings.m_usPort);
  WriteVarint(writer, static_cast<std::uint32_t>(settings.m_iMaxPlayers));
  WriteVarint(writer, pGame != nullptr ? static_cast<std::uint32_t>(pGame->GetPlayerCount()) : 0);
  if (pGame != nullptr) {
    for (const auto& pClient : pGame->GetClients().m_rgpMachines) {
      if (pClient == nullptr || pClient->IsConsole() || pClient->GetIndex() < 0)
        continue;
      WriteVarint(writer, static_cast<std::uint32_t>(pClient->GetIndex()));
      writer.WriteString(pClient->GetName());
      writer.WriteString(pClient->m_GameName);
    }
  }
  writer.WriteString(std::string_view(settings.m_ServerName).substr(0, tServerSettings::MAX_TEXT));
  writer.WriteString(std::string_view(settings.m_GameMode).substr(0, tServerSettings::MAX_TEXT));
  const tClientVersion& version = settings.m_MinClientVersion;
  for (const int part : {version.m_iMajor, version.m_iMinor, version.m_iPatch})
    WriteVarint(writer, static_cast<std::uint32_t>(part));
}

void CMasterlistAnnouncer::OnPlayerConnect(CWebPeer*) {
  Corvel3D::CUnlimitedStream frame;  // holds a typical description without growing
  CBinaryWriter writer(&frame);
  WriteVarint(writer, MESSAGE_DESCRIPTION);
  WriteDescription(&frame);
  SendFrame({frame.GetData(), frame.GetSize()});
  if (m_State != STATE_CONNECTED)
    SetState(STATE_CONNECTED);
  m_bLogLinesDropped = false;
  Corvel3D::GetContext()->Log("Connected to the server listing");
}

void CMasterlistAnnouncer::OnPlayerDisconnect(CWebPeer*) {
  if (m_State != STATE_IDLE && m_State != STATE_CLOSED)
    SetState(STATE_CLOSED);
}

void CMasterlistAnnouncer::EventHandler(CWebPeer* pPeer, std::span<const std::uint8_t> payload) {
  std::uint32_t id = 0;
  std::size_t length = 0;
  if (!ReadMessageId(payload, id, length))
    return;
  Corvel3D::Strong<Corvel3D::Stream> pBody =
      Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(payload.data() + length, payload.size() - length);
  ProcessPacket(pPeer, id, pBody.Get());
}

// Only log lines have an effect; a line that cannot be read, or names no log type, is dropped.
void CMasterlistAnnouncer::ProcessPacket(CWebPeer*, std::uint32_t id, Corvel3D::Stream* pBody) {
  if (id != MESSAGE_LOG)
    return;
  CBinaryReader reader(pBody);
  int type = 0;
  std::string text;
  if (!reader.Read7BitEncodedInt(type) || type < Corvel3D::LOGTYPE_NONE || type > Corvel3D::LOGTYPE_CRITICAL ||
      !reader.ReadString(text))
    return;
  if (!m_LogLines.Allow(0, Corvel3D::OS::GetElapsedMilliseconds())) {
    if (!std::exchange(m_bLogLinesDropped, true))
      Corvel3D::GetContext()->LogWarn("The server listing sends more than %u log lines a second; the rest are dropped",
                                      LOG_LINES_PER_SECOND);
    return;
  }
  Corvel3D::GetContext()->LogMessage(static_cast<Corvel3D::eLogType>(type), "%s",
                                     Corvel3D::EscapeLogText(text).c_str());
}
