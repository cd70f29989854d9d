#pragma once
// Shared pieces of the network-event and HTTP tests: a process context whose
// log lands in memory, a Lua snippet harness, and a transport that records
// what would have been sent.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/CorvelContext.h"
#include "Engine/CorvelStream.h"
#include "LuaScripting/CLuaScripting.h"
#include "Multiplayer/CNetTransport.h"
#include "Network/Packet.h"
#include "Scripting/Testing/CScriptTestHarness.h"

namespace NetEventTest {

using namespace Corvel3D;

// A context published for the test's lifetime; its log file is a memory stream.
class CCapturedContext {
public:
  CCapturedContext() : m_pPrevious(GetContext()), m_pLog(MakeStrong<CUnlimitedStream>()) {
    SetContext(&m_Context);
    m_Context.GetFileLog().Open(m_pLog.Get());
  }
  ~CCapturedContext() {
    m_Context.GetFileLog().Close();
    SetContext(m_pPrevious);
  }
  CCapturedContext(const CCapturedContext&) = delete;
  CCapturedContext& operator=(const CCapturedContext&) = delete;

  std::string GetLog() const {
    return std::string(reinterpret_cast<const char*>(m_pLog->GetData()), m_pLog->GetSize());
  }
  size_t Count(const std::string& text) const {
    const std::string log = GetLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
      ++n;
    return n;
  }
  Context& Get() { return m_Context; }

private:
  Context* m_pPrevious;
  Context m_Context;
  Strong<CUnlimitedStream> m_pLog;
};

struct tSent {
  void* m_pPeer;  // null for a send to every peer
  uint32_t m_uiId;
  std::vector<uint8_t> m_Body;
  uint8_t m_ucChannel;
  int m_iFlags;
};

class CRecordingTransport : public CNetTransport {
public:
  bool SendPacket(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) override {
    Record(peer, pPacket, flags, channel);
    return true;
  }
  bool SendEveryonePacket(Packet* pPacket, ePacketFlags flags, uint8_t channel) override {
    Record(nullptr, pPacket, flags, channel);
    return true;
  }
  uint32_t GetLastPing(void*) override { return 0; }
  void DisconnectPeer(void*, uint32_t) override {}

  std::vector<tSent> m_Sent;

private:
  void Record(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) {
    const auto bytes = pPacket->GetBytes();
    ASSERT_GE(bytes.size(), NET_MESSAGE_HEADER_SIZE);
    uint32_t header[2];
    std::memcpy(header, bytes.data(), sizeof(header));
    EXPECT_EQ(header[0], NET_MESSAGE_MAGIC);
    m_Sent.push_back(
        {peer, header[1], std::vector<uint8_t>(bytes.begin() + NET_MESSAGE_HEADER_SIZE, bytes.end()), channel, flags});
  }
};

// Lua's starter for the harness, with extra registrations made before the
// engine defines its classes.
template <class F>
CScriptTestHarness::EngineStarter LuaWith(F registerExtras) {
  return [registerExtras](CScripting* pScripting) -> CScriptingVM* {
    registerExtras(pScripting->GetGlobal());
    return CLuaScripting::Start(pScripting);
  };
}

}  // namespace NetEventTest
