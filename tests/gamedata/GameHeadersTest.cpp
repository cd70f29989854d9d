// The per-game enumeration headers shipped in the server: each parses cleanly,
// holds the expected lists, and keeps known values.

// GCC 12 reports false "may be used uninitialized" warnings from inside <regex> when the
// sanitizers are on; the warning says nothing about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "TestSupport.h"

#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelTar.h"
#include "Multiplayer/Games.h"
#include "Server/EmbeddedArchive.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

using namespace Corvel3D;
using gamedata_test::CapturingLogger;
using gamedata_test::ParseText;
using gamedata_test::ReadSourceFile;

namespace {

struct GameHeader {
  const char* m_szName;
  int m_iGame;
  const char* m_szFile;  // below Server/Archive
  size_t m_Vehicles;
  size_t m_Peds;
  size_t m_Weapons;
  int32_t m_iFirstVehicle;  // vehicle ids are a contiguous range (not for hashed models)
  int32_t m_iLastVehicle;
  std::vector<std::string> m_Lists;  // name prefixes that must be present
  std::map<std::string, int32_t> m_Known;
};

const std::vector<GameHeader>& Headers() {
  static const std::vector<GameHeader> headers = {
      {"III",
       1,
       "GTAInterface/GTAIIIEnums.h",
       61,
       87,
       14,
       90,
       150,
       {"VEHICLE_", "PED_", "WEAPON_", "PEDTYPE_", "PICKUP_", "BLIP_", "WEATHER_", "RADIO_", "BODYPART_", "EXPLOSION_"},
       {{"VEHICLE_LANDSTALKER", 90},
        {"VEHICLE_INFERNUS", 101},
        {"VEHICLE_RHINO", 122},
        {"VEHICLE_DODO", 126},
        {"VEHICLE_GHOST", 150},
        {"PED_PLAYER", 0},
        {"PED_COP", 1},
        {"PED_FIREMAN", 6},
        {"PED_BUSKER4", 86},
        {"WEAPON_UNARMED", 0},
        {"WEAPON_COLT45", 2},
        {"WEAPON_AK47", 5},
        {"WEAPON_DETONATOR", 12},
        {"PEDTYPE_CIVMALE", 4},
        {"PEDTYPE_COP", 6},
        {"PEDTYPE_GANG1", 7},
        {"PEDTYPE_GANG7", 13},
        {"PEDTYPE_CRIMINAL", 18},
        {"PEDTYPE_PROSTITUTE", 20},
        {"PEDTYPE_SPECIAL", 21},
        {"PICKUP_ONCE", 3},
        {"PICKUP_MONEY", 7},
        {"BLIP_NONE", 0},
        {"BLIP_SAVE", 17},
        {"BLIP_WEAPON", 20},
        {"WEATHER_SUNNY", 0},
        {"WEATHER_FOGGY", 3},
        {"RADIO_HEAD_RADIO", 0},
        {"RADIO_OFF", 11},
        {"BODYPART_TORSO", 0},
        {"BODYPART_HEAD", 6},
        {"EXPLOSION_GRENADE", 0},
        {"EXPLOSION_HELI_BOMB", 9}}},
      {"VC",
       2,
       "GTAInterface/GTAVCEnums.h",
       107,
       104,
       37,
       130,
       236,
       {"VEHICLE_", "PED_", "WEAPON_", "PEDTYPE_", "PICKUP_", "BLIP_", "WEATHER_", "RADIO_", "BODYPART_", "EXPLOSION_"},
       {{"VEHICLE_LANDSTALKER", 130},
        {"VEHICLE_INFERNUS", 141},
        {"VEHICLE_HUNTER", 155},
        {"VEHICLE_PCJ600", 191},
        {"VEHICLE_SPARROW", 199},
        {"VEHICLE_MAVERICK", 217},
        {"VEHICLE_VICECHEETAH", 236},
        {"PED_COP", 1},
        {"PED_MALE01", 7},
        {"PED_HFYST", 9},
        {"PED_HMOCA", 28},
        {"PED_BMODK", 29},
        {"PED_BMYBB", 47},
        {"PED_WMYCR", 48},
        {"PED_WMOCA", 74},
        {"PED_JMOTO", 82},
        {"PED_CBA", 83},
        {"PED_VICE1", 97},
        {"PED_VICE8", 104},
        {"WEAPON_BRASSKNUCKLE", 1},
        {"WEAPON_KATANA", 10},
        {"WEAPON_COLT45", 17},
        {"WEAPON_M4", 26},
        {"WEAPON_MINIGUN", 33},
        {"WEAPON_CAMERA", 36},
        {"PEDTYPE_COP", 6},
        {"PEDTYPE_GANG8", 14},
        {"PEDTYPE_PROSTITUTE", 20},
        {"PEDTYPE_SPECIAL", 21},
        {"PICKUP_MONEY", 8},
        {"PICKUP_PROPERTY_FORSALE", 18},
        {"BLIP_CENTRE", 1},
        {"BLIP_TOMMY", 29},
        {"BLIP_RADIO_WAVE", 39},
        {"WEATHER_EXTRASUNNY", 4},
        {"WEATHER_HURRICANE", 5},
        {"RADIO_WILDSTYLE", 0},
        {"RADIO_VROCK", 4},
        {"RADIO_OFF", 11},
        {"BODYPART_HEAD", 6},
        {"EXPLOSION_GRENADE", 0},
        {"EXPLOSION_CAR", 3},
        {"EXPLOSION_BOAT", 5},
        {"EXPLOSION_HELI_BOMB", 11}}},
      {"SA",
       3,
       "GTAInterface/GTASAEnums.h",
       212,
       298,
       47,
       400,
       611,
       {"VEHICLE_", "PED_", "WEAPON_", "PEDTYPE_", "PICKUP_", "BLIP_", "WEATHER_", "RADIO_", "BODYPART_", "EXPLOSION_",
        "FIGHTSTYLE_"},
       {{"VEHICLE_LANDSTALKER", 400},
        {"VEHICLE_INFERNUS", 411},
        {"VEHICLE_HUNTER", 425},
        {"VEHICLE_TURISMO", 451},
        {"VEHICLE_PCJ600", 461},
        {"VEHICLE_HYDRA", 520},
        {"VEHICLE_NRG500", 522},
        {"VEHICLE_SULTAN", 560},
        {"VEHICLE_POLICELS", 596},
        {"VEHICLE_UTILITYTRAILER", 611},
        {"PED_PLAYER", 0},
        {"PED_TRUTH", 1},
        {"PED_BALLAS1", 102},
        {"PED_FAM1", 105},
        {"PED_TRIADA", 117},
        {"PED_BFYBU", 148},
        {"PED_SMOKEV", 149},
        {"PED_CWMYHB1", 162},
        {"PED_BMYBOUN", 163},
        {"PED_WMYBELL", 167},
        {"PED_VWFYCRP", 172},
        {"PED_BMYBAR", 176},
        {"PED_WMYVA", 189},
        {"PED_COPGRL3", 190},
        {"PED_GANGRL3", 195},
        {"PED_SUZIE", 208},
        {"PED_SOMOST", 229},
        {"PED_VHFYST3", 246},
        {"PED_BIKERA", 247},
        {"PED_BMYPIMP", 249},
        {"PED_WMOICE", 264},
        {"PED_TENPEN", 265},
        {"PED_SWEET", 270},
        {"PED_FORELLI", 272},
        {"PED_LAEMT1", 274},
        {"PED_LAPD1", 280},
        {"PED_SWAT", 285},
        {"PED_ARMY", 287},
        {"PED_SPECIAL01", 290},
        {"PED_SPECIAL10", 299},
        {"WEAPON_BRASSKNUCKLE", 1},
        {"WEAPON_CHAINSAW", 9},
        {"WEAPON_COLT45", 22},
        {"WEAPON_DESERTEAGLE", 24},
        {"WEAPON_AK47", 30},
        {"WEAPON_M4", 31},
        {"WEAPON_SNIPERRIFLE", 34},
        {"WEAPON_MINIGUN", 38},
        {"WEAPON_PARACHUTE", 46},
        {"PEDTYPE_COP", 6},
        {"PEDTYPE_GANG2", 8},
        {"PEDTYPE_DEALER", 17},
        {"PEDTYPE_BUM", 21},
        {"PEDTYPE_PROSTITUTE", 22},
        {"PEDTYPE_SPECIAL", 23},
        {"PEDTYPE_MISSION1", 24},
        {"PEDTYPE_MISSION8", 31},
        {"PICKUP_ONCE", 3},
        {"PICKUP_MONEY", 8},
        {"PICKUP_ONCE_FOR_MISSION", 22},
        {"BLIP_CJ", 15},
        {"BLIP_WAYPOINT", 41},
        {"BLIP_SPRAY", 63},
        {"WEATHER_EXTRASUNNY_LA", 0},
        {"WEATHER_SANDSTORM_DESERT", 19},
        {"RADIO_PLAYBACK_FM", 0},
        {"RADIO_KROSE", 1},
        {"RADIO_USERTRACK", 11},
        {"BODYPART_TORSO", 3},
        {"BODYPART_HEAD", 9},
        {"EXPLOSION_CAR", 4},
        {"EXPLOSION_RC_VEHICLE", 12},
        {"FIGHTSTYLE_NORMAL", 4},
        {"FIGHTSTYLE_ELBOW", 16}}},
      {"IV",
       5,
       "GTAInterface/GTAIVEnums.h",
       121,
       48,
       20,
       0,
       -1,
       {"VEHICLE_", "PED_", "WEAPON_", "WEATHER_"},
       {{"VEHICLE_INFERNUS", int32_t(0x18F25AC7)},
        {"VEHICLE_ADMIRAL", int32_t(0x4B5C5320)},
        {"PED_PLAYER", int32_t(0x6F0783F5)},
        {"PED_IG_BRUCIE", int32_t(0x98E29920)},
        {"WEAPON_UNARMED", 0},
        {"WEAPON_PISTOL", 7},
        {"WEAPON_AK47", 14},
        {"WEAPON_M4", 15},
        {"WEAPON_ROCKETLAUNCHER", 18},
        {"WEATHER_EXTRASUNNY", 0},
        {"WEATHER_LIGHTNING", 7}}},
  };
  return headers;
}

std::vector<const tDefine*> WithPrefix(const CDefineHandlers& defines, std::string_view prefix) {
  std::vector<const tDefine*> result;
  for (const tDefine& define : defines.GetDefines())
    if (define.m_Name.compare(0, prefix.size(), prefix) == 0 &&
        !(prefix == "PED_" && define.m_Name.rfind("PEDTYPE_", 0) == 0))
      result.push_back(&define);
  return result;
}

// The game's model-name hash: Jenkins' one-at-a-time hash of the lower-case name.
uint32_t ModelNameHash(std::string_view name) {
  uint32_t hash = 0;
  for (char c : name) {
    hash += uint32_t(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))));
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  hash += hash << 3;
  hash ^= hash >> 11;
  hash += hash << 15;
  return hash;
}

class GameHeaders : public testing::TestWithParam<GameHeader> {
protected:
  void SetUp() override {
    std::string text = ReadSourceFile(std::string("Server/Archive/") + GetParam().m_szFile);
    ASSERT_FALSE(text.empty());
    m_bParsed = ParseText(text, m_Defines, m_Logger, GetParam().m_szFile);
  }
  CDefineHandlers m_Defines;
  CapturingLogger m_Logger;
  bool m_bParsed = false;
};

TEST_P(GameHeaders, ParseWithoutError) {
  EXPECT_TRUE(m_bParsed);
  for (const auto& message : m_Logger.m_Messages)
    ADD_FAILURE() << message.m_Text;
}

TEST_P(GameHeaders, HoldEveryListWithTheExpectedCounts) {
  EXPECT_EQ(WithPrefix(m_Defines, "VEHICLE_").size(), GetParam().m_Vehicles);
  EXPECT_EQ(WithPrefix(m_Defines, "PED_").size(), GetParam().m_Peds);
  EXPECT_EQ(WithPrefix(m_Defines, "WEAPON_").size(), GetParam().m_Weapons);
  for (const std::string& prefix : GetParam().m_Lists)
    EXPECT_FALSE(WithPrefix(m_Defines, prefix).empty()) << prefix;
  for (const tDefine& define : m_Defines.GetDefines()) {
    bool known = false;
    for (const std::string& prefix : GetParam().m_Lists)
      known = known || define.m_Name.rfind(prefix, 0) == 0;
    EXPECT_TRUE(known) << define.m_Name << " follows none of the naming prefixes";
  }
}

TEST_P(GameHeaders, KeepKnownValues) {
  for (const auto& [name, value] : GetParam().m_Known) {
    const tDefine* define = m_Defines.Find(name);
    ASSERT_NE(define, nullptr) << name;
    EXPECT_EQ(define->GetSigned(), value) << name;
  }
}

TEST_P(GameHeaders, NamesAreUniqueAndModelsDistinct) {
  std::set<std::string> names;
  for (const tDefine& define : m_Defines.GetDefines())
    EXPECT_TRUE(names.insert(define.m_Name).second) << "duplicate " << define.m_Name;
  for (const char* list : {"VEHICLE_", "PED_", "WEAPON_", "BLIP_", "PICKUP_", "PEDTYPE_"}) {
    std::map<uint32_t, std::string> values;
    for (const tDefine* define : WithPrefix(m_Defines, list)) {
      auto [it, inserted] = values.emplace(define->m_Value, define->m_Name);
      EXPECT_TRUE(inserted) << define->m_Name << " has the value of " << it->second;
    }
  }
}

TEST_P(GameHeaders, VehicleIdsCoverTheGamesRange) {
  if (GetParam().m_iLastVehicle < GetParam().m_iFirstVehicle)
    return;  // models are name hashes, checked on their own
  std::set<int32_t> ids;
  for (const tDefine* define : WithPrefix(m_Defines, "VEHICLE_"))
    ids.insert(define->GetSigned());
  std::set<int32_t> expected;
  for (int32_t id = GetParam().m_iFirstVehicle; id <= GetParam().m_iLastVehicle; ++id)
    expected.insert(id);
  EXPECT_EQ(ids, expected);
}

TEST_P(GameHeaders, LoadFromTheEmbeddedArchive) {
  auto archive = std::make_unique<CTARArchive>();
  std::span<const std::uint8_t> bytes = GetEmbeddedArchive();
  ASSERT_TRUE(archive->Read(MakeStrong<CMemoryStream>(bytes.data(), bytes.size()).Get()));
  CFileSystem fileSystem;
  fileSystem.Mount(std::move(archive));

  CDefineHandlers defines;
  CapturingLogger logger;
  defines.SetLogger(&logger);
  ASSERT_NE(FindGame(GetParam().m_iGame), nullptr);
  EXPECT_STREQ(FindGame(GetParam().m_iGame)->m_szEnumHeader, (std::string("/") + GetParam().m_szFile).c_str());
  EXPECT_TRUE(LoadGameDefines(defines, fileSystem, GetParam().m_iGame));
  EXPECT_TRUE(logger.m_Messages.empty());
  ASSERT_EQ(defines.GetCount(), m_Defines.GetCount());
  for (size_t i = 0; i < defines.GetCount(); ++i) {
    EXPECT_EQ(defines.GetDefines()[i].m_Name, m_Defines.GetDefines()[i].m_Name);
    EXPECT_EQ(defines.GetDefines()[i].m_Value, m_Defines.GetDefines()[i].m_Value);
  }
}

INSTANTIATE_TEST_SUITE_P(Games, GameHeaders, testing::ValuesIn(Headers()),
                         [](const testing::TestParamInfo<GameHeader>& info) {
                           return std::string(info.param.m_szName);
                         });

// Ped model numbers run from 0 to the last listed model with only the game's unused
// slots (and, in San Andreas, one model left out) missing, so a misplaced line shows.
TEST(GameHeadersPeds, NumbersRunWithoutGaps) {
  struct Case {
    const char* m_szFile;
    int32_t m_iLast;
    std::set<int32_t> m_Missing;
  };
  for (const Case& test :
       {Case{"GTAIIIEnums.h", 86, {}}, Case{"GTAVCEnums.h", 104, {8}}, Case{"GTASAEnums.h", 299, {74, 273}}}) {
    CDefineHandlers defines;
    CapturingLogger logger;
    ASSERT_TRUE(
        ParseText(ReadSourceFile(std::string("Server/Archive/GTAInterface/") + test.m_szFile), defines, logger));
    std::set<int32_t> ids;
    for (const tDefine* define : WithPrefix(defines, "PED_"))
      ids.insert(define->GetSigned());
    std::set<int32_t> expected;
    for (int32_t id = 0; id <= test.m_iLast; ++id)
      if (!test.m_Missing.count(id))
        expected.insert(id);
    EXPECT_EQ(ids, expected) << test.m_szFile;
  }
}

TEST(GameHeadersIV, ModelIdentifiersAreNameHashes) {
  std::string text = ReadSourceFile("Server/Archive/GTAInterface/GTAIVEnums.h");
  CDefineHandlers defines;
  CapturingLogger logger;
  ASSERT_TRUE(ParseText(text, defines, logger));

  // Each model line carries the model name after its value.
  std::regex line(R"(\b((?:VEHICLE|PED)_\w+) = 0x([0-9A-Fa-f]{8}), // ([a-z0-9_]+)\s*$)");
  size_t checked = 0;
  std::istringstream lines(text);
  for (std::string text_line; std::getline(lines, text_line);) {
    std::smatch match;
    if (!std::regex_search(text_line, match, line))
      continue;
    uint32_t value = uint32_t(std::stoul(match[2].str(), nullptr, 16));
    EXPECT_EQ(value, ModelNameHash(match[3].str())) << match[1];
    const tDefine* define = defines.Find(match[1].str());
    ASSERT_NE(define, nullptr) << match[1];
    EXPECT_EQ(define->m_Value, value);
    ++checked;
  }
  EXPECT_EQ(checked, WithPrefix(defines, "VEHICLE_").size() + WithPrefix(defines, "PED_").size());
  EXPECT_EQ(ModelNameHash("infernus"), 0x18F25AC7u);
  EXPECT_EQ(ModelNameHash("INFERNUS"), 0x18F25AC7u);
}

TEST(GameFiles, OneTableOfGames) {
  struct tExpected {
    int m_iId;
    const char* m_szName;
    const char* m_szColours;
  };
  const tExpected games[] = {{1, "gta:iii", "/vehiclecolours.conf"},
                             {2, "gta:vc", "/vehiclecolours_vc.conf"},
                             {3, "gta:sa", "/vehiclecolours_sa.conf"},
                             {5, "gta:iv", "/vehiclecolours_iv.conf"},
                             {7, "bully", nullptr}};
  for (const tExpected& expected : games) {
    const tGame* pGame = FindGame(expected.m_iId);
    ASSERT_NE(pGame, nullptr) << expected.m_iId;
    EXPECT_STREQ(pGame->m_szName, expected.m_szName);
    if (expected.m_szColours)
      EXPECT_STREQ(pGame->m_szVehicleColours, expected.m_szColours);
    else
      EXPECT_EQ(pGame->m_szVehicleColours, nullptr);
  }
  EXPECT_EQ(FindGame(7)->m_szEnumHeader, nullptr);
  for (int game : {-1, 0, 4, 6, 10, 13})
    EXPECT_EQ(FindGame(game), nullptr) << game;
  EXPECT_EQ(FindGameByName("GTA:VC"), FindGame(2));
  EXPECT_EQ(FindGameByName("gta:v"), nullptr);
  EXPECT_EQ(FindGameByName(""), nullptr);
}

TEST(GameFiles, MissingHeaderOrGameLoadsNothing) {
  CFileSystem empty;
  CDefineHandlers defines;
  CapturingLogger logger;
  defines.SetLogger(&logger);
  EXPECT_FALSE(LoadGameDefines(defines, empty, 1));
  EXPECT_FALSE(LoadGameDefines(defines, empty, 7));
  EXPECT_EQ(defines.GetCount(), 0u);
  EXPECT_TRUE(logger.m_Messages.empty());
}

}  // namespace
