#include "Network/CTundraGameProtocolHandler.h"

#include <cstring>

#include "Engine/CorvelContext.h"
#include "Network/CNetSocket.h"
#include "Network/Packet.h"

namespace Corvel3D {

namespace {

void PutByte(Packet& packet, uint8_t value) { packet.CUnlimitedStream::Write(&value, 1); }

// Length byte L (text bytes + 1), the text cut to 254 bytes, then one zero byte.
void PutString(Packet& packet, const char* text, size_t capacity) {
  size_t length = strnlen(text, capacity < QUERY_STRING_MAX_TEXT ? capacity : QUERY_STRING_MAX_TEXT);
  PutByte(packet, static_cast<uint8_t>(length + 1));
  if (length != 0)
    packet.CUnlimitedStream::Write(text, length);
  PutByte(packet, 0);
}

template <size_t N>
void PutString(Packet& packet, const char (&text)[N]) {
  PutString(packet, text, N);
}

uint8_t CapCount(size_t count) { return static_cast<uint8_t>(count > 255 ? 255 : count); }

}  // namespace

CTundraGameProtocolHandler::CTundraGameProtocolHandler(CNetEvents* pServer)
    : m_pServer(pServer), m_pSnapshot(std::make_unique<tQuerySnapshot>()) {}

bool CTundraGameProtocolHandler::ReceiveDatagram(CNetSocket* pSocket) {
  if (pSocket == nullptr)
    return false;
  tQueryRequest request;
  switch (ParseQueryRequest(pSocket->GetBytes(), request)) {
    case eQueryParse::NotQuery: return false;
    case eQueryParse::Malformed: return true;
    case eQueryParse::Valid: break;
  }
  if (!m_Limiter.Allow(pSocket->GetSenderAddress(), OS::GetElapsedMilliseconds()))
    return true;
  Packet reply;
  WriteReply(request, reply);
  pSocket->Send(&reply);
  return true;
}

void CTundraGameProtocolHandler::WriteReply(const tQueryRequest& request, Packet& reply) {
  const uint8_t head[8] = {
      QUERY_MARKER,   QUERY_MARKER,
      QUERY_MAGIC[0], QUERY_MAGIC[1],
      QUERY_MAGIC[2], QUERY_MAGIC[3],
      QUERY_VERSION,  request.m_ucKind == QUERY_KIND_QUERY ? QUERY_REPLY_QUERY : QUERY_REPLY_OTHER};
  reply.CUnlimitedStream::Write(head, sizeof(head));
  if (request.m_ucKind != QUERY_KIND_QUERY)
    return;

  CAutoLock lock(m_QueryLock);
  const tQuerySnapshot& s = *m_pSnapshot;
  const uint8_t sections = request.m_ucSections & 0x0F;
  PutByte(reply, s.m_ucGame);
  PutByte(reply, sections);

  if (sections & QUERY_SECTION_INFO) {
    const uint8_t fields = request.m_ucInfoFields & 0x7F;
    PutByte(reply, fields);
    if (fields & QUERY_INFO_DISPLAY_NAME)
      PutString(reply, s.m_szDisplayName);
    if (fields & QUERY_INFO_FLAGS)
      PutByte(reply, s.m_ucPassword ? 5 : 4);
    if (fields & QUERY_INFO_SERVER_NAME)
      PutString(reply, s.m_szServerName);
    if (fields & QUERY_INFO_GAME_MODE)
      PutString(reply, s.m_szGameMode);
    if (fields & QUERY_INFO_MAP_NAME)
      PutString(reply, s.m_szMapName);
    if (fields & QUERY_INFO_PLAYERS)
      PutByte(reply, s.m_ucPlayers);
    if (fields & QUERY_INFO_MAX_PLAYERS)
      PutByte(reply, s.m_ucMaxPlayers);
  }

  if (sections & QUERY_SECTION_EXTRA)
    PutByte(reply, 0);

  if (sections & QUERY_SECTION_PLAYERS) {
    const uint8_t count = CapCount(s.m_ClientCount);
    PutByte(reply, count);
    if (count != 0) {
      const uint8_t fields = request.m_ucPlayerFields & (QUERY_PLAYER_INDEX | QUERY_PLAYER_NAME);
      PutByte(reply, fields);
      for (size_t i = 0; i < count; ++i) {
        if (fields & QUERY_PLAYER_INDEX)
          PutByte(reply, s.m_Clients[i].m_ucIndex);
        if (fields & QUERY_PLAYER_NAME)
          PutString(reply, s.m_Clients[i].m_szName);
      }
    }
  }

  if (sections & QUERY_SECTION_RULES) {
    const uint8_t count = CapCount(s.m_RuleCount);
    PutByte(reply, count);
    for (size_t i = 0; i < count; ++i) {
      PutString(reply, s.m_Rules[i].m_szName);
      PutString(reply, s.m_Rules[i].m_szValue);
    }
  }
}

}  // namespace Corvel3D
