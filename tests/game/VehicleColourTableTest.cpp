// Reading vehicle colour tables and picking sets.

#include "GameTestSupport.h"

#include "Server/VehicleColours.h"

#include <gtest/gtest.h>

#include <set>

namespace {
void LoadText(CVehicleColours& colours, const std::string& text) {
  auto pStream = Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(text.data(), text.size());
  ASSERT_TRUE(colours.Load(pStream.Get()));
}
}  // namespace

TEST(VehicleColours, ParsesLinesAndWarnsAboutBadOnes) {
  game_test::Context().ClearLog();
  CVehicleColours colours;
  LoadText(colours, "# comment\n\n119 54\r\n119 54 1\n120 300 2 3 4 99\n");
  EXPECT_TRUE(game_test::Context().LogContains("vehiclecolours.conf[3] - bad syntax '119 54'"));
  const auto& sets119 = colours.FindDefinitions(119);
  ASSERT_EQ(sets119.size(), 1u);
  EXPECT_EQ(sets119[0].m_Colours[0], 54);
  EXPECT_EQ(sets119[0].m_Colours[1], 1);
  EXPECT_EQ(sets119[0].m_Colours[2], 0);
  EXPECT_EQ(sets119[0].m_Colours[3], 0);
  EXPECT_FALSE(sets119[0].m_bRGB);
  const auto& sets120 = colours.FindDefinitions(120);
  ASSERT_EQ(sets120.size(), 1u);
  EXPECT_EQ(sets120[0].m_Colours[0], 44);  // low 8 bits of 300
  EXPECT_EQ(sets120[0].m_Colours[3], 4);
}

TEST(VehicleColours, EverySetOfAModelIsPickedAndMissingModelsWarn) {
  game_test::Context().ClearLog();
  CVehicleColours colours;
  LoadText(colours, "90 1 2\n90 3 4\n90 5 6\n");
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    tVehicleColourSet set;
    ASSERT_TRUE(colours.PickRandom(90, set));
    seen.insert(set.m_Colours[0]);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 3, 5}));

  tVehicleColourSet set;
  EXPECT_FALSE(colours.PickRandom(91, set));
  EXPECT_TRUE(game_test::Context().LogContains("Cannot randomise car colour 91!"));
}

TEST(VehicleColours, ShippedTablesLoad) {
  for (const char* path :
       {"/vehiclecolours.conf", "/vehiclecolours_vc.conf", "/vehiclecolours_sa.conf", "/vehiclecolours_iv.conf"}) {
    auto pStream = game_test::Context().GetFileSystem()->Open(path, false);
    ASSERT_NE(pStream, nullptr) << path;
    CVehicleColours colours;
    EXPECT_TRUE(colours.Load(pStream.Get()));
    if (std::string(path) == "/vehiclecolours_iv.conf")
      EXPECT_EQ(colours.GetModelCount(), 0u);
    else
      EXPECT_GT(colours.GetModelCount(), 10u) << path;
  }
}
