#include "Server/BaseServer.h"
#include "Server/Config.h"
#include "Server/EmbeddedArchive.h"
#include "Server/GameHost.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Scripting/ResourceManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
// The game server's part of the configuration, with the built-in game data mounted as
// at start-up.
class GameConfigParsing : public testing::Test {
protected:
  void SetUp() override {
    Corvel3D::SetContext(&m_Context);
    auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
    ASSERT_TRUE(MountMemoryArchive(*pFileSystem, GetEmbeddedArchive()));
    m_Context.SetFileSystem(std::move(pFileSystem));
    m_pServer = std::make_unique<ZIDARovodo>();
  }
  void TearDown() override {
    m_pServer.reset();
    Corvel3D::SetContext(nullptr);
  }

  bool Parse(const std::string& settings) {
    const std::string text = "<server>" + settings + "</server>";
    std::unique_ptr<Corvel3D::CElementChunk> pRoot = Corvel3D::CElementChunk::LoadXML(text.c_str(), text.size());
    EXPECT_NE(pRoot, nullptr) << text;
    testing::internal::CaptureStdout();
    const bool bResult = m_pServer->ParseConfig(CServerConfiguration(pRoot.get()));
    m_Output = testing::internal::GetCapturedStdout();
    return bResult;
  }

  ZIDARovodoManager& Manager() { return m_pServer->GetGameHost()->GetManager(); }

  Corvel3D::Context m_Context;
  std::unique_ptr<ZIDARovodo> m_pServer;
  std::string m_Output;
};
}  // namespace

TEST_F(GameConfigParsing, TheConfiguredGameGetsItsDataAndSettings) {
  ASSERT_TRUE(Parse("<game>GTA:VC</game><timesync>false</timesync><pickupstreamindistance>25</pickupstreamindistance>"
                    "<minuteduration>1.5</minuteduration>"))
      << m_Output;
  EXPECT_EQ(Manager().GetGame(), 2);
  EXPECT_EQ(Manager().GetWorld().GetGame(), 2);
  EXPECT_GT(Manager().GetVehicleColours().GetModelCount(), 0u);
  EXPECT_NE(m_pServer->GetResourceManager()->GetDefines().Find("VEHICLE_LANDSTALKER"), nullptr);
  EXPECT_FALSE(Manager().GetGameSettings().m_bTimeSync);
  EXPECT_FLOAT_EQ(Manager().GetEnvironment().m_fPickupStreamInDistance, 25.0f);
  EXPECT_DOUBLE_EQ(Manager().GetWorld().GetMinuteDuration(), 1.5);
  EXPECT_FALSE(Manager().GetGameSettings().m_bIVNativeMultiplayer);
}

TEST_F(GameConfigParsing, GrandTheftAutoIVDefaults) {
  ASSERT_TRUE(Parse("<game>gta:iv</game>")) << m_Output;
  EXPECT_DOUBLE_EQ(Manager().GetWorld().GetMinuteDuration(), 2.0);
  EXPECT_TRUE(Manager().GetGameSettings().m_bIVNativeMultiplayer);
}

TEST_F(GameConfigParsing, GamesWithoutColourTablesStopStartUp) {
  for (const char* game : {"bully", "gta:v"}) {
    m_pServer = std::make_unique<ZIDARovodo>();
    EXPECT_FALSE(Parse(std::string("<game>") + game + "</game>")) << game;
    EXPECT_NE(m_Output.find("Failed to load vehicle colours!"), std::string::npos) << m_Output;
  }
}
