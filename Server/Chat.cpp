#include "Server/Chat.h"

#include "Server/GameClient.h"
#include "Server/GameEvents.h"
#include "Server/GameServer.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <memory>
#include <vector>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;

namespace {
constexpr std::uint8_t CHANNEL_CHAT = 3;

std::unique_ptr<Packet> MakeChatPacket(const char* text, std::size_t length, std::uint32_t colour) {
  auto pPacket = std::make_unique<Packet>(Corvel3D::NETMSG_CHAT);
  CBinaryWriter writer(pPacket.get());
  writer.WriteUInt32(static_cast<std::uint32_t>(length));
  writer.WriteUInt32(colour);
  writer.Write(text, length);
  return pPacket;
}

// uint32 length within [minimum, maximum] and that many bytes.
bool ReadLengthText(CBinaryReader& reader, std::size_t minimum, std::size_t maximum, std::string& text) {
  std::uint32_t length;
  if (!reader.ReadUInt32(length) || length < minimum || length > maximum)
    return false;
  std::vector<std::uint8_t> bytes;
  if (!reader.Read(length, bytes))
    return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}
}  // namespace

void CSayCommandHandler::Execute(std::string_view, std::optional<std::string_view> parameters, CNetMachine* pClient) {
  // Console input arrives without a client: the console client issues it.
  if (pClient == nullptr)
    pClient = m_pServer->GetConsoleClient();
  if (pClient == nullptr)
    return;
  const std::string_view text = parameters.value_or(std::string_view());
  m_pServer->UserChat(pClient, text.data(), text.size());
}

void CGameServer::RegisterCommands() {
  if (m_pCommands != nullptr)
    m_pCommands->AddCommandHandler(std::make_unique<CSayCommandHandler>(this), "say",
                                   "say TEXT: sends TEXT to every player as chat from the console");
}

void CGameServer::UserChat(CNetMachine* pClient, const char* text, std::size_t length) {
  const std::string said(text != nullptr ? text : "", text != nullptr ? length : 0);
  Corvel3D::CArgumentArray args;
  args.AddObject(pClient);
  args.AddString(said);
  if (FireGameEvent(m_pEvents, "OnPlayerChat", args, pClient))
    return;
  const std::string line = pClient->GetName() + ": " + said;
  // Players send any bytes: legacy code pages pass, control bytes are escaped.
  Corvel3D::GetContext()->Log("%s", Corvel3D::EscapeLogText(line).c_str());
  SendChat(nullptr, line.data(), line.size(), PLAYER_CHAT_COLOUR);
}

void CGameServer::SendChat(CNetMachine* pClient, const char* text, std::size_t length, std::uint32_t colour) {
  if (pClient != nullptr && pClient->IsConsole())
    return;
  auto pPacket = MakeChatPacket(text, length, colour);
  if (pClient != nullptr)
    pClient->SendPacket(pPacket.get(), Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_CHAT);
  else
    m_pManager->SendPacketExcluding(pPacket.get(), nullptr, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_CHAT);
}

void CGameServer::SendChatExcept(CNetMachine* pExcluded, const char* text, std::size_t length, std::uint32_t colour) {
  auto pPacket = MakeChatPacket(text, length, colour);
  m_pManager->SendPacketExcluding(pPacket.get(), pExcluded, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_CHAT);
}

void CGameServer::HandleChat(CGameClient* pClient, Corvel3D::Stream* pStream) {
  CBinaryReader reader(pStream);
  std::string text;
  if (!ReadLengthText(reader, 1, MAX_TEXT_LENGTH, text) || text[0] == '\0')
    return;
  UserChat(pClient, text.data(), text.size());
}

void CGameServer::HandleCommand(CGameClient* pClient, Corvel3D::Stream* pStream) {
  CBinaryReader reader(pStream);
  std::string command, parameters;
  if (!ReadLengthText(reader, 1, MAX_TEXT_LENGTH, command) || !ReadLengthText(reader, 0, MAX_TEXT_LENGTH, parameters))
    return;
  Corvel3D::Strong<CGameClient> keep(pClient);
  Corvel3D::CArgumentArray args;
  args.AddObject(pClient);
  args.AddString(command);
  args.AddString(parameters);
  if (FireGameEvent(m_pEvents, "OnPlayerCommand", args, pClient))
    return;
  if (parameters.size() > MAX_COMMAND_PARAMETERS || m_pCommands == nullptr || pClient->GetIndex() < 0)
    return;
  std::optional<std::string_view> shown;
  if (!parameters.empty())
    shown = parameters;
  m_pCommands->Trigger(command, shown, pClient, pClient->IsAdministrator());
}
