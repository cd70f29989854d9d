// The vehicle colour tables shipped in the server, read the way the server reads
// them: every line well formed, every vehicle model of the game covered.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Corvel3D;
using gamedata_test::CapturingLogger;
using gamedata_test::ParseText;
using gamedata_test::ReadSourceFile;

namespace {

struct ColourTable {
  std::map<int, std::vector<std::array<int, 4>>> m_Sets;
  std::vector<std::string> m_Warnings;
  int m_iHighestColour = 0;
};

// One definition a line: model and two to four colours, in decimal, blank separated.
ColourTable ReadColourTable(const std::string& text) {
  ColourTable table;
  size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    start = end == std::string::npos ? text.size() : end + 1;
    EXPECT_LE(line.size(), 128u) << "line " << lineNumber;
    if (line.empty() || line[0] == '#' || line[0] == '\r' || line[0] == '\n')
      continue;
    int model = 0;
    std::array<int, 4> colours{};
    int count = std::sscanf(line.c_str(), "%d %d %d %d %d", &model, &colours[0], &colours[1], &colours[2], &colours[3]);
    if (count < 3) {
      table.m_Warnings.push_back("vehiclecolours.conf[" + std::to_string(lineNumber) + "] - bad syntax '" + line + "'");
      continue;
    }
    for (int& colour : colours) {
      table.m_iHighestColour = std::max(table.m_iHighestColour, colour);
      colour &= 0xFF;
    }
    table.m_Sets[model].push_back(colours);
  }
  return table;
}

std::set<int> VehicleModels(const char* header) {
  CDefineHandlers defines;
  CapturingLogger logger;
  EXPECT_TRUE(ParseText(ReadSourceFile(std::string("Server/Archive/GTAInterface/") + header), defines, logger));
  std::set<int> models;
  for (const tDefine& define : defines.GetDefines())
    if (define.m_Name.rfind("VEHICLE_", 0) == 0)
      models.insert(define.GetSigned());
  return models;
}

struct TableCase {
  const char* m_szName;
  const char* m_szTable;
  const char* m_szHeader;
  int m_iPaletteSize;
};

class ColourTables : public testing::TestWithParam<TableCase> {};

TEST_P(ColourTables, LoadWithoutWarningsAndCoverEveryModel) {
  std::string text = ReadSourceFile(std::string("Server/Archive/") + GetParam().m_szTable);
  ASSERT_FALSE(text.empty());
  ColourTable table = ReadColourTable(text);
  EXPECT_TRUE(table.m_Warnings.empty()) << table.m_Warnings.front();
  EXPECT_LT(table.m_iHighestColour, GetParam().m_iPaletteSize);

  std::set<int> models = VehicleModels(GetParam().m_szHeader);
  std::set<int> listed;
  for (const auto& [model, sets] : table.m_Sets) {
    listed.insert(model);
    EXPECT_FALSE(sets.empty());
  }
  EXPECT_EQ(listed, models);
}

INSTANTIATE_TEST_SUITE_P(Games, ColourTables,
                         testing::Values(TableCase{"III", "vehiclecolours.conf", "GTAIIIEnums.h", 95},
                                         TableCase{"VC", "vehiclecolours_vc.conf", "GTAVCEnums.h", 95},
                                         TableCase{"SA", "vehiclecolours_sa.conf", "GTASAEnums.h", 127}),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           return std::string(info.param.m_szName);
                         });

// Vehicles with a fixed livery get exactly one set: their livery.
TEST(ColourTablesLiveries, ServiceVehiclesCarryTheirLivery) {
  struct Livery {
    const char* m_szTable;
    int m_iModel;
    std::array<int, 4> m_Colours;
  };
  const Livery liveries[] = {
      {"vehiclecolours.conf", 97, {3, 1, 0, 0}},     {"vehiclecolours.conf", 106, {1, 3, 0, 0}},
      {"vehiclecolours.conf", 110, {6, 1, 0, 0}},    {"vehiclecolours.conf", 116, {0, 1, 0, 0}},
      {"vehiclecolours_vc.conf", 137, {3, 1, 0, 0}}, {"vehiclecolours_vc.conf", 146, {1, 3, 0, 0}},
      {"vehiclecolours_vc.conf", 150, {6, 1, 0, 0}}, {"vehiclecolours_vc.conf", 156, {0, 1, 0, 0}},
      {"vehiclecolours_sa.conf", 407, {3, 1, 0, 0}}, {"vehiclecolours_sa.conf", 416, {1, 3, 0, 0}},
      {"vehiclecolours_sa.conf", 420, {6, 1, 0, 0}}, {"vehiclecolours_sa.conf", 596, {0, 1, 0, 0}},
  };
  std::map<std::string, ColourTable> tables;
  for (const Livery& livery : liveries) {
    auto it = tables.find(livery.m_szTable);
    if (it == tables.end())
      it = tables
               .emplace(livery.m_szTable,
                        ReadColourTable(ReadSourceFile(std::string("Server/Archive/") + livery.m_szTable)))
               .first;
    const auto& sets = it->second.m_Sets[livery.m_iModel];
    ASSERT_EQ(sets.size(), 1u) << livery.m_szTable << " " << livery.m_iModel;
    EXPECT_EQ(sets[0], livery.m_Colours) << livery.m_szTable << " " << livery.m_iModel;
  }
}

// Models whose whole list is documented for the game carry exactly that list, in order.
TEST(ColourTablesDocumented, ModelsCarryTheGamesOwnPairs) {
  struct Documented {
    const char* m_szTable;
    int m_iModel;
    std::vector<std::array<int, 4>> m_Sets;
  };
  const Documented documented[] = {
      {"vehiclecolours_sa.conf",
       445,  // Admiral
       {{34, 34, 0, 0},
        {35, 35, 0, 0},
        {37, 37, 0, 0},
        {39, 39, 0, 0},
        {41, 41, 0, 0},
        {43, 43, 0, 0},
        {45, 45, 0, 0},
        {47, 47, 0, 0}}},
      {"vehiclecolours_sa.conf",
       602,  // Alpha
       {{58, 1, 0, 0},
        {69, 1, 0, 0},
        {75, 77, 0, 0},
        {18, 1, 0, 0},
        {32, 1, 0, 0},
        {45, 45, 0, 0},
        {13, 1, 0, 0},
        {34, 1, 0, 0}}},
  };
  for (const Documented& model : documented) {
    ColourTable table = ReadColourTable(ReadSourceFile(std::string("Server/Archive/") + model.m_szTable));
    EXPECT_EQ(table.m_Sets[model.m_iModel], model.m_Sets) << model.m_szTable << " " << model.m_iModel;
  }
}

TEST(ColourTablesIV, HoldNoDefinitions) {
  std::string text = ReadSourceFile("Server/Archive/vehiclecolours_iv.conf");
  ASSERT_FALSE(text.empty());  // the file exists, so loading it succeeds
  ColourTable table = ReadColourTable(text);
  EXPECT_TRUE(table.m_Warnings.empty());
  EXPECT_TRUE(table.m_Sets.empty());
}

TEST(ColourTablesChecker, FollowsTheFormat) {
  ColourTable table = ReadColourTable("# comment\n\n\r\n119 54\n119 54 1\n120 300 2 3 4\n");
  ASSERT_EQ(table.m_Warnings.size(), 1u);
  EXPECT_EQ(table.m_Warnings[0], "vehiclecolours.conf[4] - bad syntax '119 54\n'");
  ASSERT_EQ(table.m_Sets[119].size(), 1u);
  EXPECT_EQ(table.m_Sets[119][0], (std::array<int, 4>{54, 1, 0, 0}));
  EXPECT_EQ(table.m_Sets[120][0], (std::array<int, 4>{44, 2, 3, 4}));
}

}  // namespace
