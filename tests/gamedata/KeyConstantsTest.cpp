// The keyboard constants against the SDL 2 headers, when they are installed.

// GCC 12 reports false "may be used uninitialized" warnings from inside <regex> when the
// sanitizers are on; the warning says nothing about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace Corvel3D;

namespace {

constexpr const char* SCANCODE_HEADER = "/usr/include/SDL2/SDL_scancode.h";
constexpr const char* KEYCODE_HEADER = "/usr/include/SDL2/SDL_keycode.h";

std::string ReadFile(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string StripComments(std::string text) {
  return std::regex_replace(std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " "), std::regex(R"(//[^\n]*)"),
                            " ");
}

// The enumerators "NAME = value" of the header's enum, in order, up to and including `last`.
std::vector<std::pair<std::string, std::string>> HeaderEntries(const char* path, const std::string& prefix,
                                                               const std::string& last) {
  std::string text = StripComments(ReadFile(path));
  // A value is a character literal (which may be ',') or anything up to the comma.
  std::regex entry("\\b(" + prefix + R"(\w+)\s*=\s*('(?:\\.|[^'])'|[^,\n]+?)\s*,?\s*\n)");
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    entries.emplace_back((*it)[1].str(), (*it)[2].str());
    if ((*it)[1].str() == last)
      break;
  }
  return entries;
}

// Evaluates the value forms the key code header uses.
int64_t KeyCodeValue(const std::string& expression, const std::map<std::string, int64_t>& scanCodes) {
  std::smatch match;
  if (std::regex_match(expression, match, std::regex(R"(SDL_SCANCODE_TO_KEYCODE\((\w+)\))")))
    return scanCodes.at(match[1].str()) | 0x40000000;
  if (std::regex_match(expression, match, std::regex(R"('\\x([0-9A-Fa-f]+)')")))
    return std::stol(match[1].str(), nullptr, 16);
  if (std::regex_match(expression, match, std::regex(R"('\\(.)')"))) {
    switch (match[1].str()[0]) {
      case 'r': return '\r';
      case 'b': return '\b';
      case 't': return '\t';
      default: return match[1].str()[0];
    }
  }
  if (std::regex_match(expression, match, std::regex(R"('(.)')")))
    return match[1].str()[0];
  return std::stol(expression, nullptr, 0);
}

TEST(KeyConstants, TablesHaveTheirSizes) {
  EXPECT_EQ(GetScanCodeConstants().size(), 243u);
  EXPECT_EQ(GetKeyCodeConstants().size(), 240u);
  EXPECT_EQ(GetKeyModifierConstants().size(), 17u);
  EXPECT_STREQ(GetScanCodeConstants().back().m_szName, "SDL_SCANCODE_AUDIOFASTFORWARD");
  EXPECT_EQ(GetScanCodeConstants().back().m_iValue, 286);
}

TEST(KeyConstants, ScanCodesMatchTheSdlHeader) {
  if (!std::filesystem::exists(SCANCODE_HEADER))
    GTEST_SKIP() << SCANCODE_HEADER << " is not installed";
  auto entries = HeaderEntries(SCANCODE_HEADER, "SDL_SCANCODE_", "SDL_SCANCODE_AUDIOFASTFORWARD");
  auto table = GetScanCodeConstants();
  ASSERT_EQ(entries.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(entries[i].first, table[i].m_szName) << i;
    EXPECT_EQ(std::stol(entries[i].second), table[i].m_iValue) << table[i].m_szName;
  }
}

TEST(KeyConstants, KeyCodesMatchTheSdlHeader) {
  if (!std::filesystem::exists(SCANCODE_HEADER) || !std::filesystem::exists(KEYCODE_HEADER))
    GTEST_SKIP() << "the SDL 2 headers are not installed";
  std::map<std::string, int64_t> scanCodes;
  for (const auto& [name, value] : HeaderEntries(SCANCODE_HEADER, "SDL_SCANCODE_", "SDL_NUM_SCANCODES"))
    scanCodes[name] = std::stol(value);

  auto entries = HeaderEntries(KEYCODE_HEADER, "SDLK_", "SDLK_AUDIOFASTFORWARD");
  auto table = GetKeyCodeConstants();
  ASSERT_EQ(entries.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(entries[i].first, table[i].m_szName) << i;
    EXPECT_EQ(KeyCodeValue(entries[i].second, scanCodes), table[i].m_iValue) << table[i].m_szName;
  }
  EXPECT_EQ(table[std::size_t(0)].m_iValue, 0);
}

TEST(KeyConstants, ModifiersMatchTheSdlHeader) {
  if (!std::filesystem::exists(KEYCODE_HEADER))
    GTEST_SKIP() << KEYCODE_HEADER << " is not installed";
  std::map<std::string, int64_t> header;
  for (const auto& [name, value] : HeaderEntries(KEYCODE_HEADER, "KMOD_", "KMOD_RESERVED")) {
    std::smatch match;
    std::string expression = value;
    if (std::regex_match(expression, match, std::regex(R"(KMOD_(\w+)\s*\|\s*KMOD_(\w+))")))
      header[name] = header.at("KMOD_" + match[1].str()) | header.at("KMOD_" + match[2].str());
    else if (std::regex_match(expression, match, std::regex(R"(KMOD_\w+)")))
      header[name] = header.at(expression);
    else
      header[name] = std::stol(expression, nullptr, 0);
  }
  for (const tKeyConstant& modifier : GetKeyModifierConstants()) {
    ASSERT_TRUE(header.count(modifier.m_szName)) << modifier.m_szName;
    EXPECT_EQ(header[modifier.m_szName], modifier.m_iValue) << modifier.m_szName;
  }
}

TEST(KeyConstants, DefinedInHeaderOrder) {
  CDefineHandlers defines;
  DefineKeyConstants(defines);
  const auto& entries = defines.GetDefines();
  ASSERT_EQ(entries.size(), 3u + 243u + 240u + 17u);
  EXPECT_EQ(entries[0].m_Name, "KEYSTATE_UP");
  EXPECT_EQ(entries[2].m_Name, "KEYSTATE_BOTH");
  EXPECT_EQ(entries[2].GetSigned(), 2);
  EXPECT_EQ(entries[3].m_Name, "SDL_SCANCODE_UNKNOWN");
  EXPECT_EQ(defines.Find("SDLK_KP_DIVIDE")->GetSigned(), 0x40000000 + 84);
  EXPECT_EQ(defines.Find("SDLK_DELETE")->GetSigned(), 127);
  EXPECT_EQ(defines.Find("SDLK_a")->GetSigned(), 'a');
  EXPECT_EQ(defines.Find("KMOD_ALT")->GetSigned(), 768);
  EXPECT_EQ(entries.back().m_Name, "KMOD_GUI");
  EXPECT_EQ(entries.back().GetSigned(), 3072);
}

}  // namespace
