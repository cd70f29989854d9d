// The server object's main loop on its own thread, with its real transport: elements made
// through the C++ API (as scripts would, under the server lock) are created for the joined
// clients, get the first client as syncer, have their synchronisation relayed to the
// others, and are deleted again.

#include "IntegrationSupport.h"

#include "Server/BaseServer.h"
#include "Server/Config.h"
#include "Server/EmbeddedArchive.h"
#include "Server/GameHost.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"
#include "Network/CENetSystem.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
class InProcessServer {
public:
  explicit InProcessServer(bool multithreaded) {
    Corvel3D::SetContext(&m_Context);
    auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
    MountMemoryArchive(*pFileSystem, GetEmbeddedArchive());
    m_Context.SetFileSystem(std::move(pFileSystem));
    m_pServer = std::make_unique<ZIDARovodo>();

    const std::string text = "<server><port>" + std::to_string(FindFreePort()) +
                             "</port><httpserver>false</httpserver><multithreaded>" +
                             (multithreaded ? "true" : "false") + "</multithreaded></server>";
    auto pRoot = Corvel3D::CElementChunk::LoadXML(text.c_str(), text.size());
    m_bStarted =
        pRoot != nullptr && m_pServer->ParseConfig(CServerConfiguration(pRoot.get())) && m_pServer->StartGameListener();
    if (!m_bStarted)
      return;
    m_pServer->CreateConsoleClient();
    m_pServer->InitialiseFrameTiming();
    m_Thread = std::thread([this] { m_pServer->MainLoop(); });
  }

  ~InProcessServer() {
    if (m_Thread.joinable()) {
      m_pServer->RequestQuit();
      m_Thread.join();
    }
    m_pServer.reset();
    Corvel3D::SetContext(nullptr);
  }

  bool IsStarted() const { return m_bStarted; }
  std::uint16_t GetPort() const { return m_pServer->GetSettings().m_usPort; }
  ZIDARovodo& Server() { return *m_pServer; }
  ZIDARovodoManager& Manager() { return m_pServer->GetGameHost()->GetManager(); }

private:
  Corvel3D::Context m_Context;
  std::unique_ptr<ZIDARovodo> m_pServer;
  std::thread m_Thread;
  bool m_bStarted = false;
};

// Waits for a create batch holding the element.
std::optional<ElementBlock> WaitForCreate(Client& client, std::int32_t id, const std::vector<Client*>& others) {
  while (std::optional<Message> message = WaitFor(client, kMsgCreateElements, others)) {
    const auto blocks = ReadElementBlocks(message->body);
    if (!blocks)
      return std::nullopt;
    for (const ElementBlock& block : *blocks) {
      if (block.id == id)
        return block;
    }
  }
  return std::nullopt;
}

bool ContainsElement(const std::optional<Message>& message, std::int32_t id) {
  if (!message)
    return false;
  const auto blocks = ReadElementBlocks(message->body);
  return blocks &&
         std::any_of(blocks->begin(), blocks->end(), [id](const ElementBlock& block) { return block.id == id; });
}

class MainLoop : public testing::TestWithParam<bool> {};
}  // namespace

TEST_P(MainLoop, ElementsAreStreamedSyncedAndDeleted) {
  InProcessServer server(GetParam());
  ASSERT_TRUE(server.IsStarted());
  tPlayer first = Join(server.GetPort(), "Syncer");
  tPlayer second = Join(server.GetPort(), "Watcher");
  ASSERT_TRUE(first && second);
  Client& a = *first.m_pClient;
  Client& b = *second.m_pClient;

  Corvel3D::Strong<CNetObject> pElement;
  std::int32_t id = -1;
  {
    Corvel3D::CAutoLock lock(server.Server().GetServerLock());
    pElement = Corvel3D::Strong<CNetObject>::Adopt(server.Manager().Create(ELEMENT_PED));
    ASSERT_NE(pElement, nullptr);
    // The clients have no player yet: no dimension and no distance to go by.
    pElement->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
    pElement->SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    pElement->SetPosition({5.0f, 5.0f, 1.0f});
    ASSERT_TRUE(server.Manager().RegisterNetObject(pElement.Get()));
    id = pElement->GetId();
  }

  // Both are sent the ped; the first client in slot order syncs it.
  const auto created = WaitForCreate(a, id, {&b});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->type, ELEMENT_PED);
  const auto seen = WaitForCreate(b, id, {&a});
  ASSERT_TRUE(seen);
  EXPECT_EQ(ReadElementCreateHeader(*seen)->syncer, 0);
  {
    Corvel3D::CAutoLock lock(server.Server().GetServerLock());
    ASSERT_NE(pElement->GetSyncer(), nullptr);
    EXPECT_EQ(pElement->GetSyncer()->GetIndex(), 0);
  }

  // The syncer's batch goes to the other client, never back to the syncer.
  a.Inbox().clear();
  const SyncEntry entry{id, std::vector<std::uint8_t>(created->bytes.begin() + 8, created->bytes.end())};
  ASSERT_TRUE(a.Send(kMsgElementSync, BuildElementSync(std::span(&entry, 1)), 1));
  EXPECT_TRUE(ContainsElement(WaitFor(b, kMsgElementSync, {&a}), id));
  PumpUntil(
      {&a, &b}, [] { return false; }, 100ms);
  for (const Message& message : a.Inbox())
    EXPECT_FALSE(message.id == kMsgElementSync && ContainsElement(message, id));

  // Destruction reaches every client.
  {
    Corvel3D::CAutoLock lock(server.Server().GetServerLock());
    ASSERT_TRUE(server.Manager().DestroyObject(pElement.Get(), true, false));
  }
  for (Client* pClient : {&a, &b}) {
    const auto deleted = WaitFor(*pClient, kMsgDeleteElements, {pClient == &a ? &b : &a});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(ReadDeletedElements(deleted->body), std::vector<std::int32_t>{id});
  }
}

INSTANTIATE_TEST_SUITE_P(Integration, MainLoop, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("Multithreaded") : std::string("SingleThreaded");
});
