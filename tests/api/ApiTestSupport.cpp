#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace api_test {
void WriteServerConfig(const CServerDirectory& directory, std::uint16_t port, const std::vector<std::string>& resources,
                       const std::string& settings) {
  std::string config = "<server>\n" + settings + "\n<port>" + std::to_string(port) + "</port>\n";
  config += "<httpserver>false</httpserver>\n";
  // Grand Theft Auto III unless the settings name the game.
  if (settings.find("<game>") == std::string::npos)
    config += "<game>gta:iii</game>\n";
  config += "<resources>\n";
  for (const std::string& resource : resources)
    config += "<resource src=\"" + resource + "\"/>\n";
  config += "</resources>\n</server>\n";
  directory.WriteFile("server.xml", config);
}

ApiServer::ApiServer(const std::string& script, std::map<std::string, std::string> files, const std::string& settings) {
  if (files.find("meta.xml") == files.end())
    files["meta.xml"] = "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>";
  files["main.lua"] = script;
  for (const auto& [path, content] : files)
    m_Directory.WriteFile("resources/test/" + path, content);
  m_usPort = FindFreePort();
  WriteServerConfig(m_Directory, m_usPort, {"test"}, settings);
}

ApiServer::~ApiServer() {
  if (m_pProcess == nullptr)
    return;
  // Every test ends with an orderly shutdown, free of sanitizer reports.
  if (m_pProcess->IsRunning())
    m_pProcess->Write("quit\n");
  EXPECT_EQ(m_pProcess->Wait(10s), 0) << m_pProcess->GetOutput();
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(m_pProcess->GetOutput().find(report), std::string::npos) << m_pProcess->GetOutput();
}

bool ApiServer::Start() {
  m_pProcess = std::make_unique<CServerProcess>(m_Directory, std::vector<std::string>{});
  return m_pProcess->WaitForOutput("Resources loaded");
}

bool ApiServer::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                              const std::vector<TestPlayer*>& players) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (TestPlayer* pPlayer : players)
      pPlayer->Pump();
    if (m_pProcess->WaitForOutput(text, 5ms))
      return true;
    if (std::chrono::steady_clock::now() >= deadline || !m_pProcess->IsRunning())
      return false;
  }
}

bool TestPlayer::Join(std::uint16_t port) {
  if (!m_Client.Connect("127.0.0.1", port))
    return false;
  RavlinProtocol::ConnectRequest request;
  request.name = m_Name;
  request.game = m_uiGame;
  const bool joined = m_Session.Join(request);
  m_Messages = m_Session.GetReceived();
  if (const auto accepted = m_Session.GetAccepted())
    m_iIndex = accepted->clientIndex;
  return joined;
}

void TestPlayer::Pump() {
  m_Client.Service(0);
  while (std::optional<Message> message = m_Client.Pop())
    m_Messages.push_back(std::move(*message));
}

int TestPlayer::WaitFor(const std::function<bool(const Message&)>& match, const std::vector<TestPlayer*>& others,
                        std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t next = from;
  for (;;) {
    Pump();
    for (; next < m_Messages.size(); ++next) {
      if (match(m_Messages[next]))
        return static_cast<int>(next);
    }
    for (TestPlayer* pOther : others)
      pOther->Pump();
    if (std::chrono::steady_clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(2ms);
  }
}

void TestPlayer::Idle(const std::vector<TestPlayer*>& others, std::chrono::milliseconds duration) {
  WaitFor([](const Message&) { return false; }, others, duration);
}

bool TestPlayer::SendCommand(const std::string& command, const std::string& parameters) {
  const bool sent = m_Client.Send(MSG_COMMAND, RavlinProtocol::BuildCommand(command, parameters));
  m_Client.Flush();
  return sent;
}

std::function<bool(const Message&)> IsMessage(std::uint32_t id) {
  return [id](const Message& message) { return message.id == id; };
}

std::function<bool(const Message&)> CreatesElement(std::int32_t type, std::optional<std::int32_t> syncer) {
  return [type, syncer](const Message& message) {
    if (message.id != MSG_CREATE_ELEMENTS)
      return false;
    const auto creates = RavlinProtocol::ReadElementCreates(message.body);
    if (!creates)
      return false;
    for (const auto& create : *creates) {
      if (create.type == type && (!syncer || create.syncer == *syncer))
        return true;
    }
    return false;
  };
}

std::function<bool(const Message&)> CreatesId(std::int32_t id) {
  return [id](const Message& message) {
    if (message.id != MSG_CREATE_ELEMENTS)
      return false;
    const auto creates = RavlinProtocol::ReadElementCreates(message.body);
    if (!creates)
      return false;
    for (const auto& create : *creates) {
      if (create.id == id)
        return true;
    }
    return false;
  };
}

std::optional<RavlinProtocol::ElementCreate>
FindCreate(const TestPlayer& player, const std::function<bool(const RavlinProtocol::ElementCreate&)>& match) {
  for (const Message& message : player.GetMessages()) {
    if (message.id != MSG_CREATE_ELEMENTS)
      continue;
    if (const auto creates = RavlinProtocol::ReadElementCreates(message.body)) {
      for (const auto& create : *creates) {
        if (match(create))
          return create;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> OutputField(const std::string& output, const std::string& tag) {
  const std::string marker = tag + " ";
  const std::size_t start = output.find(marker);
  if (start == std::string::npos)
    return std::nullopt;
  const std::size_t begin = start + marker.size();
  std::size_t end = output.find_first_of("\r\n\x1b", begin);
  if (end == std::string::npos)
    end = output.size();
  return output.substr(begin, end - begin);
}
}  // namespace api_test
