// The main loop's listing step on the server object, fed chosen frame times instead of real
// ones: when an attempt is made, what is reported, and how long it waits before the next one.

#include "Server/BaseServer.h"
#include "Server/Config.h"
#include "Server/EmbeddedArchive.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
class CListingServer : public ZIDARovodo {
public:
  // The listing step of one frame with this delta; what it logged.
  std::string Step(double dDelta) {
    testing::internal::CaptureStdout();
    ProcessServerListing(dDelta);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

class ListingRetry : public testing::Test {
protected:
  void Start(const std::string& listing) {
    Corvel3D::SetContext(&m_Context);
    m_Context.SetConsoleColours(false);
    auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
    MountMemoryArchive(*pFileSystem, GetEmbeddedArchive());
    m_Context.SetFileSystem(std::move(pFileSystem));
    m_pServer = std::make_unique<CListingServer>();
    const std::string text =
        "<server><serverbrowser>true</serverbrowser><serverlistingurl>" + listing + "</serverlistingurl></server>";
    auto pRoot = Corvel3D::CElementChunk::LoadXML(text.c_str(), text.size());
    ASSERT_TRUE(pRoot != nullptr && m_pServer->ParseConfig(CServerConfiguration(pRoot.get())));
  }

  void TearDown() override {
    m_pServer.reset();
    Corvel3D::SetContext(nullptr);
  }

  // Steps of `delta` until the listing step logs `text`; the number of steps, -1 when
  // it did not within `limit` steps.
  int StepsUntil(const std::string& text, double dDelta, int limit) {
    for (int i = 1; i <= limit; ++i) {
      if (m_pServer->Step(dDelta).find(text) != std::string::npos)
        return i;
      if (dDelta == 0.0)
        std::this_thread::sleep_for(1ms);
    }
    return -1;
  }

  Corvel3D::Context m_Context;
  std::unique_ptr<CListingServer> m_pServer;
};

uint16_t UnusedPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}
}  // namespace

// An address that cannot be used at all: logged, and tried again only 30 s of frame time later.
TEST_F(ListingRetry, AnAttemptThatCannotStartWaits30Seconds) {
  Start("http://127.0.0.1/");
  const std::string first = m_pServer->Step(0.0);
  EXPECT_NE(first.find("Connecting to the server listing..."), std::string::npos) << first;
  EXPECT_NE(first.find("Failed connecting to the server listing!"), std::string::npos) << first;
  EXPECT_EQ(m_pServer->GetMasterlist()->GetState(), CMasterlistAnnouncer::STATE_IDLE);
  // 60 frames of 0.5 s use up the 30 s; the frame after them tries again.
  EXPECT_EQ(StepsUntil("Connecting to the server listing...", 0.5, 100), 61);
}

// A refused connection: reported once as a failure from state 1, then 5 s until the next try.
TEST_F(ListingRetry, AFailedConnectionIsReportedAndRetriedAfter5Seconds) {
  Start("127.0.0.1:" + std::to_string(UnusedPort()));
  EXPECT_NE(m_pServer->Step(0.0).find("Connecting to the server listing..."), std::string::npos);
  // On loopback the refusal may already have come within that first poll.
  const CMasterlistAnnouncer::eState state = m_pServer->GetMasterlist()->GetState();
  EXPECT_TRUE(state == CMasterlistAnnouncer::STATE_CONNECTING || state == CMasterlistAnnouncer::STATE_CLOSED) << state;
  ASSERT_GT(StepsUntil("Failed to connect to the server listing", 0.0, 3000), 0);
  EXPECT_EQ(m_pServer->GetMasterlist()->GetState(), CMasterlistAnnouncer::STATE_IDLE);
  EXPECT_EQ(m_pServer->GetMasterlist()->GetPreviousState(), CMasterlistAnnouncer::STATE_CLOSED);
  EXPECT_FALSE(m_pServer->GetMasterlist()->IsActive());
  EXPECT_EQ(StepsUntil("Connecting to the server listing...", 0.25, 100), 21);
}
