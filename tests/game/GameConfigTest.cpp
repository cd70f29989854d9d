// The game keys of server.xml: each key's default and values, the anticheat list, the
// per-game enumeration header and colour table, and the games that cannot start.

#include "GameTestSupport.h"

#include "Server/Config.h"
#include "Server/FileVerification.h"
#include "Server/GameConfig.h"
#include "Server/VehicleColours.h"

#include "Engine/CorvelDefines.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"
#include "RavlinProtocol/Game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {
// The game data of the embedded archive behind a scratch directory of reference files.
class GameConfig : public ::testing::Test {
protected:
  void SetUp() override {
    game_test::Context();
    static int s_iCounter = 0;
    m_Directory = std::filesystem::temp_directory_path() /
                  ("ravlin-gameconfig-" + std::to_string(::getpid()) + "-" + std::to_string(++s_iCounter));
    std::filesystem::create_directories(m_Directory);
    m_FileSystem.Mount(std::make_unique<Corvel3D::CMountedPath>(m_Directory.string()));
    ASSERT_TRUE(MountMemoryArchive(m_FileSystem, GetEmbeddedArchive()));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_Directory, ignored);
  }

  void WriteFile(const std::string& name, const std::string& contents) {
    std::ofstream(m_Directory / name, std::ios::binary) << contents;
  }

  // Reads the settings from a server.xml body for the game into fresh targets.
  bool Read(const std::string& settings, int game, Corvel3D::CVirtualFileMgr* pFileSystem = nullptr) {
    const std::string text = "<server>" + settings + "</server>";
    m_pRoot = Corvel3D::CElementChunk::LoadXML(text.c_str(), text.size());
    EXPECT_NE(m_pRoot, nullptr) << text;
    if (m_pRoot == nullptr)
      return false;
    m_Settings = tGameSettings{};
    m_Settings.m_iIVGameMode = 12345;  // overwritten by the defaults
    m_pDefines = std::make_unique<Corvel3D::CDefineHandlers>();
    m_pColours = std::make_unique<CVehicleColours>();
    m_Verification.Clear();
    tGameConfigTargets targets;
    targets.m_pSettings = &m_Settings;
    targets.m_pDefines = m_pDefines.get();
    targets.m_pVehicleColours = m_pColours.get();
    targets.m_pFileVerification = &m_Verification;
    targets.m_pFileSystem = pFileSystem != nullptr ? pFileSystem : &m_FileSystem;
    game_test::Context().ClearLog();
    return ReadGameConfiguration(CServerConfiguration(m_pRoot.get()), game, targets);
  }

  std::filesystem::path m_Directory;
  Corvel3D::CFileSystem m_FileSystem;
  std::unique_ptr<Corvel3D::CElementChunk> m_pRoot;
  tGameSettings m_Settings;
  std::unique_ptr<Corvel3D::CDefineHandlers> m_pDefines;
  std::unique_ptr<CVehicleColours> m_pColours;
  CFileVerification m_Verification;
};

struct tKeyCase {
  const char* m_pszSettings;  // the elements inside <server>
  int m_iGame;
  std::function<bool(const tGameSettings&)> m_Check;
  const char* m_pszExpect;  // what the check looks for, for the failure message
};
}  // namespace

TEST_F(GameConfig, EveryKeyWithItsDefaultAndItsValues) {
  const tKeyCase cases[] = {
      // Defaults.
      {"", 1, [](const tGameSettings& s) { return !s.m_bSyncLocalEntities; }, "synclocalentities false"},
      {"", 1,
       [](const tGameSettings& s) {
         return s.m_fPickupStreamInDistance == 50.0f && s.m_fPickupStreamOutDistance == 100.0f;
       },
       "pickup distances 50, 100"},
      {"", 1, [](const tGameSettings& s) { return s.m_bTimeSync && s.m_bWeatherSync; }, "time and weather sync on"},
      {"", 1, [](const tGameSettings& s) { return !s.m_bIVNativeMultiplayer; },
       "no native multiplayer outside the fourth game"},
      {"", 5, [](const tGameSettings& s) { return s.m_bIVNativeMultiplayer; },
       "native multiplayer on in the fourth game"},
      {"", 1, [](const tGameSettings& s) { return s.m_iIVGameMode == 8 && s.m_iIVEpisode == -1; },
       "game mode 8, episode -1"},
      {"", 1, [](const tGameSettings& s) { return s.m_dMinuteDuration == 1.0; }, "minute 1.0 s"},
      {"", 5, [](const tGameSettings& s) { return s.m_dMinuteDuration == 2.0; }, "minute 2.0 s in the fourth game"},
      // Bools: exactly true/1/false/0, anything else keeps the default; names ignore case.
      {"<synclocalentities>true</synclocalentities>", 1, [](const tGameSettings& s) { return s.m_bSyncLocalEntities; },
       "on"},
      {"<synclocalentities>1</synclocalentities>", 1, [](const tGameSettings& s) { return s.m_bSyncLocalEntities; },
       "on"},
      {"<synclocalentities>yes</synclocalentities>", 1, [](const tGameSettings& s) { return !s.m_bSyncLocalEntities; },
       "default"},
      {"<synclocalentities>TRUE</synclocalentities>", 1, [](const tGameSettings& s) { return !s.m_bSyncLocalEntities; },
       "default"},
      {"<timesync>false</timesync>", 1, [](const tGameSettings& s) { return !s.m_bTimeSync && s.m_bWeatherSync; },
       "clock off"},
      {"<TimeSync>0</TimeSync>", 1, [](const tGameSettings& s) { return !s.m_bTimeSync; }, "clock off"},
      {"<timesync>off</timesync>", 1, [](const tGameSettings& s) { return s.m_bTimeSync; }, "default"},
      {"<timesync/>", 1, [](const tGameSettings& s) { return s.m_bTimeSync; }, "default"},
      {"<weathersync>false</weathersync>", 1, [](const tGameSettings& s) { return !s.m_bWeatherSync && s.m_bTimeSync; },
       "weather off"},
      {"<iv_nativemultiplayer>false</iv_nativemultiplayer>", 5,
       [](const tGameSettings& s) { return !s.m_bIVNativeMultiplayer; }, "off"},
      {"<iv_nativemultiplayer>no</iv_nativemultiplayer>", 5,
       [](const tGameSettings& s) { return s.m_bIVNativeMultiplayer; }, "default"},
      {"<iv_nativemultiplayer>true</iv_nativemultiplayer>", 3,
       [](const tGameSettings& s) { return !s.m_bIVNativeMultiplayer; }, "not read"},
      // Numbers and integers: converted without validation, absent when without text.
      {"<pickupstreamindistance>25.5</pickupstreamindistance><pickupstreamoutdistance>250</pickupstreamoutdistance>", 1,
       [](const tGameSettings& s) {
         return s.m_fPickupStreamInDistance == 25.5f && s.m_fPickupStreamOutDistance == 250.0f;
       },
       "25.5, 250"},
      {"<pickupstreamindistance>far</pickupstreamindistance>", 1,
       [](const tGameSettings& s) { return s.m_fPickupStreamInDistance == 0.0f; }, "0"},
      {"<pickupstreamoutdistance>1e300</pickupstreamoutdistance>", 1,
       [](const tGameSettings& s) { return std::isinf(s.m_fPickupStreamOutDistance); }, "infinity"},
      {"<pickupstreamindistance></pickupstreamindistance>", 1,
       [](const tGameSettings& s) { return s.m_fPickupStreamInDistance == 50.0f; }, "default"},
      {"<iv_gamemode>-1</iv_gamemode><iv_episode>2</iv_episode>", 5,
       [](const tGameSettings& s) { return s.m_iIVGameMode == -1 && s.m_iIVEpisode == 2; }, "-1, 2"},
      {"<iv_gamemode>12</iv_gamemode>", 1, [](const tGameSettings& s) { return s.m_iIVGameMode == 12; },
       "12 (read for every game)"},
      {"<iv_gamemode>010</iv_gamemode>", 5, [](const tGameSettings& s) { return s.m_iIVGameMode == 10; },
       "10 (base ten)"},
      {"<iv_gamemode>0x10</iv_gamemode>", 5, [](const tGameSettings& s) { return s.m_iIVGameMode == 0; },
       "0 (base ten)"},
      {"<iv_gamemode>abc</iv_gamemode>", 5, [](const tGameSettings& s) { return s.m_iIVGameMode == 0; }, "0"},
      {"<iv_gamemode/>", 5, [](const tGameSettings& s) { return s.m_iIVGameMode == 8; }, "default"},
      {"<minuteduration>0.5</minuteduration>", 5, [](const tGameSettings& s) { return s.m_dMinuteDuration == 0.5; },
       "0.5"},
      {"<minuteduration>3</minuteduration>", 2, [](const tGameSettings& s) { return s.m_dMinuteDuration == 3.0; }, "3"},
      {"<minuteduration></minuteduration>", 5, [](const tGameSettings& s) { return s.m_dMinuteDuration == 2.0; },
       "default"},
      {"", 1, [](const tGameSettings& s) { return s.m_iMaxLocalEntities == 100; },
       "100 client-created entities per client"},
      {"<maxlocalentities>7</maxlocalentities>", 1, [](const tGameSettings& s) { return s.m_iMaxLocalEntities == 7; },
       "7"},
  };
  for (const tKeyCase& c : cases) {
    ASSERT_TRUE(Read(c.m_pszSettings, c.m_iGame)) << c.m_pszSettings << "\n" << game_test::Context().Log();
    EXPECT_TRUE(c.m_Check(m_Settings)) << "game " << c.m_iGame << " '" << c.m_pszSettings << "': expected "
                                       << c.m_pszExpect;
  }
}

// Durations the clock and the clients cannot use, and entity limits outside the element
// slots, stop start-up with their message.
TEST_F(GameConfig, NumbersOutOfRangeAreRefused) {
  for (const char* text : {"1e-30", "0", "-1", "0.0009", "nan", "inf", "3e6", "soon"}) {
    EXPECT_FALSE(Read(std::string("<minuteduration>") + text + "</minuteduration>", 1)) << text;
    EXPECT_NE(
        game_test::Context().Log().find("The minuteduration should be a number of seconds from 0.001 to 2.14748e+06!"),
        std::string::npos)
        << text;
  }
  for (const char* text : {"0.001", "2147483", "60"})
    EXPECT_TRUE(Read(std::string("<minuteduration>") + text + "</minuteduration>", 1)) << text;
  for (const char* text : {"0", "-5", "16385", "lots", "10x"}) {
    EXPECT_FALSE(Read(std::string("<maxlocalentities>") + text + "</maxlocalentities>", 1)) << text;
    EXPECT_TRUE(game_test::Context().LogContains("The maxlocalentities should be a number from 1 to 16384!")) << text;
  }
}

TEST_F(GameConfig, EachGameLoadsItsHeaderAndColourTable) {
  for (int game : {1, 2, 3, 5}) {
    ASSERT_TRUE(Read("", game)) << game;
    EXPECT_GT(m_pDefines->GetCount(), 0u) << game;
    // The fourth game picks its own colours: its table lists none.
    if (game != 5) {
      EXPECT_GT(m_pColours->GetModelCount(), 0u) << game;
    }
  }
  // The tables differ by game.
  ASSERT_TRUE(Read("", 1));
  const std::size_t thirdGameDefines = m_pDefines->GetCount();
  ASSERT_TRUE(Read("", 3));
  EXPECT_NE(m_pDefines->GetCount(), thirdGameDefines);
}

TEST_F(GameConfig, GamesWithoutAColourTableFailStartUp) {
  for (int game : {7, 4, 10, 0, -1}) {
    EXPECT_FALSE(Read("<timesync>false</timesync>", game)) << game;
    EXPECT_TRUE(game_test::Context().LogContains("Failed to load vehicle colours!")) << game;
    EXPECT_EQ(m_pDefines->GetCount(), 0u) << game;
    EXPECT_FALSE(m_Settings.m_bTimeSync) << "the keys before the table are read";
  }
  // A game with data whose table is missing: an empty file system.
  Corvel3D::CFileSystem empty;
  EXPECT_FALSE(Read("", 1, &empty));
  EXPECT_TRUE(game_test::Context().LogContains("Failed to load vehicle colours!"));
}

TEST_F(GameConfig, AnticheatListTakesTheFirstFileAndEveryElementAfterIt) {
  WriteFile("a.dat", "first reference");
  WriteFile("b.dat", "second reference");
  const std::string list = "<anticheat>"
                           "<entry path='data/skipped.dat' src='/a.dat'/>"
                           "<file path='data/a.dat' src='/a.dat'/>"
                           "some text"
                           "<other path='data/b.dat' src='/b.dat'/>"
                           "<file src='/a.dat'/>"
                           "<file path='data/nosrc.dat'/>"
                           "</anticheat>";
  ASSERT_TRUE(Read(list, 1));
  const auto& entries = m_Verification.GetEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].m_GamePath, "data/a.dat");
  EXPECT_EQ(entries[1].m_GamePath, "data/b.dat");
  const std::string contents = "second reference";
  const auto digest = RavlinProtocol::DigestWords(
      RavlinProtocol::Md5({reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()}));
  EXPECT_EQ(entries[1].m_Digest, digest);
  EXPECT_TRUE(game_test::Context().LogContains("Anticheat file in config without path attribute!"));
  EXPECT_TRUE(game_test::Context().LogContains("Anticheat file data/nosrc.dat in config without src attribute!"));

  // No "file" child at all: nothing is added.
  ASSERT_TRUE(Read("<anticheat><entry path='x' src='/a.dat'/></anticheat>", 1));
  EXPECT_TRUE(m_Verification.GetEntries().empty());
  // A reference copy that does not exist is skipped, the rest stays.
  ASSERT_TRUE(Read("<anticheat><file path='x' src='/missing.dat'/><file path='y' src='/b.dat'/></anticheat>", 1));
  ASSERT_EQ(m_Verification.GetEntries().size(), 1u);
  EXPECT_EQ(m_Verification.GetEntries()[0].m_GamePath, "y");
}
