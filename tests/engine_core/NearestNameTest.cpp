// "Did you mean ...?": which candidate a misspelt name is taken for, and when none is.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "Engine/CorvelNearestName.h"

using namespace Corvel3D;

TEST(NearestName, TyposFindTheMeantNameAndStrangersFindNone) {
  constexpr std::array<std::string_view, 6> kNames{"lua",        "javascript", "squirrel",
                                                   "maxplayers", "servername", "script"};
  const struct {
    const char* typed;
    const char* meant;  // null: no suggestion
  } cases[] = {
      {"lau", "lua"},               // neighbours swapped
      {"LUA ", "lua"},              // letter case ignored, one extra character
      {"javscript", "javascript"},  // one letter missing
      {"squirel", "squirrel"},
      {"maxplayer", "maxplayers"},
      {"sevrername", "servername"},
      {"scirpt", "script"},
      {"lua", nullptr},  // a known name needs no suggestion
      {"JavaScript", nullptr},
      {"python", nullptr},  // too far from everything
      {"ruby", nullptr},
      {"", nullptr},
      {"xy", nullptr},  // short names allow a single edit only: "xy" is two from "lua"
  };
  for (const auto& c : cases) {
    const auto nearest = FindNearestName(c.typed, kNames);
    if (c.meant == nullptr)
      EXPECT_FALSE(nearest.has_value()) << c.typed << " -> " << nearest.value_or("");
    else
      EXPECT_EQ(nearest.value_or("<none>"), c.meant) << c.typed;
  }
  EXPECT_EQ(DidYouMean("lau", kNames), ", did you mean \"lua\"?");
  EXPECT_EQ(DidYouMean("python", kNames), "");
}

TEST(NearestName, DistanceCountsEditsAndStaysBoundedOnLongTexts) {
  EXPECT_EQ(NameDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(NameDistance("ab", "ba"), 1u);
  EXPECT_EQ(NameDistance("", "abc"), 3u);
  EXPECT_EQ(NameDistance("Script", "sCRIPT"), 0u);
  // Hostile texts (a megabyte of attribute name) cost no more than a name.
  const std::string huge(1 << 20, 'a');
  EXPECT_LE(NameDistance(huge, "abc"), 64u);
}
