// Reading meta.xml: every refusal with its message, the script and map caches, client files
// and the client description.

#include "ResourceTestSupport.h"

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelHash.h"

using namespace Corvel3D;
using namespace ResourceTest;

namespace {
class MetaTest : public ResourceFixture {};

struct tMetaCase {
  const char* m_pszMeta;
  std::vector<std::pair<std::string, std::string>> m_Files;
  eLogType m_Type;
  const char* m_pszMessage;
};

TEST_F(MetaTest, EveryMetaErrorDropsTheResourceWithItsMessage) {
  const tMetaCase cases[] = {
      {"<meta><map type=\"server\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "src attribute missing on map element in resource bad!"},
      {"<meta><map src=\"m.xml\"/></meta>",
       {{"m.xml", "<map/>"}},
       LOGTYPE_ERROR,
       "type attribute missing on map element in resource bad!"},
      {"<meta><map src=\"m.xml\" type=\"both\"/></meta>",
       {{"m.xml", "<map/>"}},
       LOGTYPE_ERROR,
       "invalid type in resource bad!"},
      {"<meta><map src=\"gone.xml\" type=\"server\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "unable to load map gone.xml in resource bad!"},
      {"<meta><script type=\"server\" language=\"lua\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "src attribute missing on script element in resource bad!"},
      {"<meta><script src=\"a.lua\" language=\"lua\"/></meta>",
       {{"a.lua", ""}},
       LOGTYPE_ERROR,
       "type attribute missing on script element in resource bad!"},
      {"<meta><script src=\"a.lua\" type=\"server\"/></meta>",
       {{"a.lua", ""}},
       LOGTYPE_ERROR,
       "language attribute missing on script element in resource bad!"},
      {"<meta><script src=\"a.lua\" type=\"shared\" language=\"lua\"/></meta>",
       {{"a.lua", ""}},
       LOGTYPE_ERROR,
       "invalid type in resource bad!"},
      {"<meta><script src=\"gone.lua\" type=\"server\" language=\"lua\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "unable to load script gone.lua in resource bad!"},
      {"<meta><file src=\"f.txt\"/></meta>",
       {{"f.txt", "x"}},
       LOGTYPE_ERROR,
       "src or type attribute missing on file element in resource bad!"},
      {"<meta><file type=\"client\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "src or type attribute missing on file element in resource bad!"},
      {"<meta><file src=\"gone.txt\" type=\"client\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "unable to load file gone.txt in resource bad!"},
      {"<meta><file src=\"f.txt\" type=\"server\"/></meta>",
       {{"f.txt", "x"}},
       LOGTYPE_ERROR,
       "invalid type in resource bad!"},
      {"<meta><dependency src=\"nowhere\"/></meta>",
       {},
       LOGTYPE_WARN,
       "Unable to find dependency nowhere for resource bad!"},
      {"<meta><script src=\"../x/a.lua\" type=\"server\" language=\"lua\"/></meta>",
       {},
       LOGTYPE_ERROR,
       "unable to load script ../x/a.lua in resource bad!"},
  };
  for (const tMetaCase& test : cases) {
    std::filesystem::remove_all(Path("resources/bad"));
    WriteResource("bad", test.m_pszMeta, test.m_Files);
    ClearLog();
    Refresh();
    EXPECT_TRUE(Logged(test.m_Type, test.m_pszMessage)) << test.m_pszMeta << "\n" << Log();
    EXPECT_TRUE(Logged(LOGTYPE_WARN, "Failed to load resource bad!")) << test.m_pszMeta;
    EXPECT_EQ(Find("bad"), nullptr) << test.m_pszMeta;
  }
}

TEST_F(MetaTest, MissingMetaFileIsReported) {
  std::filesystem::create_directories(Path("resources/empty"));
  Refresh();
  EXPECT_TRUE(Logged(LOGTYPE_ERROR, "unable to load meta.xml in resource empty!")) << Log();
  EXPECT_TRUE(Logged(LOGTYPE_WARN, "Failed to load resource empty!"));
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "0 resources in the resource cache"));
}

TEST_F(MetaTest, AttributeValuesAndElementNamesIgnoreCase) {
  WriteResource(
      "mixed",
      "<Meta><SCRIPT src=\"a.lua\" type=\"Server\" language=\"LUA\"/><Map src=\"m.xml\" type=\"CLIENT\"/></Meta>",
      {{"a.lua", "x = 1"}, {"m.xml", "<map/>"}});
  Refresh();
  CResource* pResource = Find("mixed");
  ASSERT_NE(pResource, nullptr) << Log();
  ASSERT_EQ(pResource->m_ServerScripts.size(), 1u);
  EXPECT_EQ(pResource->m_ServerScripts[0].m_iKind, RESOURCE_SCRIPT_LUA);
  EXPECT_EQ(pResource->m_ServerScripts[0].m_Path, "/resources/mixed/a.lua");
  EXPECT_EQ(std::string(pResource->m_ServerScripts[0].m_Content.begin(), pResource->m_ServerScripts[0].m_Content.end()),
            "x = 1");
  ASSERT_EQ(pResource->m_ClientScripts.size(), 1u);
  EXPECT_EQ(pResource->m_ClientScripts[0].m_iKind, RESOURCE_SCRIPT_MAP);
}

TEST_F(MetaTest, MapsRunBeforeScriptsWhateverTheirOrder) {
  WriteResource("order",
                "<meta><script src=\"a.lua\" type=\"server\" language=\"lua\"/><map src=\"m.xml\" type=\"server\"/>"
                "<script src=\"b.lua\" type=\"server\" language=\"lua\"/></meta>",
                {{"a.lua", "test.record('a')"}, {"b.lua", "test.record('b')"}, {"m.xml", "<themap/>"}});
  Refresh();
  CResource* pResource = Find("order");
  ASSERT_NE(pResource, nullptr) << Log();
  ASSERT_EQ(pResource->m_ServerScripts.size(), 3u);
  EXPECT_EQ(pResource->m_ServerScripts[0].m_iKind, RESOURCE_SCRIPT_MAP);
  ASSERT_TRUE(pResource->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"map order themap", "a", "b"}));
}

TEST_F(MetaTest, UnknownLanguageLoadsButDoesNotStart) {
  WriteResource("odd", "<meta><script src=\"a.py\" type=\"server\" language=\"python\"/></meta>",
                {{"a.py", "print()"}});
  Refresh();
  CResource* pResource = Find("odd");
  ASSERT_NE(pResource, nullptr) << Log();
  EXPECT_EQ(pResource->m_ServerScripts[0].m_iKind, RESOURCE_SCRIPT_UNKNOWN);
  ClearLog();
  EXPECT_FALSE(pResource->Start());
  EXPECT_TRUE(Logged(LOGTYPE_ERROR, "START: Resource odd failed to load!")) << Log();
  EXPECT_FALSE(pResource->IsRunning());
  EXPECT_FALSE(pResource->HasEnvironments());
}

TEST_F(MetaTest, ClientFilesAreHashedAndCopiedForDownload) {
  const std::string content(3 * 1048576 / 2, 'z');  // spans two copy blocks
  WriteResource("files",
                "<meta><file src=\"Data/Big.bin\" type=\"client\"/><script src=\"c.lua\" type=\"client\" "
                "language=\"lua\"/></meta>",
                {{"Data/Big.bin", content}, {"c.lua", "client()"}});
  Refresh();
  CResource* pResource = Find("files");
  ASSERT_NE(pResource, nullptr) << Log();
  ASSERT_EQ(pResource->m_ClientFiles.size(), 1u);
  const tResourceClientFile& file = pResource->m_ClientFiles[0];
  EXPECT_EQ(file.m_Name, "Data/Big.bin");
  EXPECT_EQ(file.m_DownloadName, CSHA256::HashLowerCase("data/big.bin"));
  EXPECT_EQ(file.m_DownloadName.size(), 64u);
  EXPECT_EQ(file.m_uiSize, content.size());
  EXPECT_EQ(file.m_uiCRC, CRC32Hash::GetBinaryHash(content.data(), content.size()));
  EXPECT_EQ(ReadHostFile(Path("htdocs/resources/files/" + file.m_DownloadName)), content);
}

TEST_F(MetaTest, ClientDescriptionLayout) {
  WriteResource(
      "desc",
      "<meta><script src=\"c.lua\" type=\"client\" language=\"lua\"/><file src=\"f.txt\" type=\"client\"/></meta>",
      {{"c.lua", "abc"}, {"f.txt", "hello"}});
  Refresh();
  CResource* pResource = Find("desc");
  ASSERT_NE(pResource, nullptr) << Log();
  CUnlimitedStream stream;
  ASSERT_TRUE(pResource->WriteClientInfo(&stream));
  stream.Rewind();
  CBinaryReader reader(&stream);
  std::string text;
  uint32_t uiValue = 0;
  uint8_t ucKind = 0;
  ASSERT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, "desc");
  ASSERT_TRUE(reader.ReadUInt32(uiValue));
  EXPECT_EQ(uiValue, 1u);
  ASSERT_TRUE(reader.ReadUInt8(ucKind));
  EXPECT_EQ(ucKind, RESOURCE_SCRIPT_LUA);
  ASSERT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, "/resources/desc/c.lua");
  ASSERT_TRUE(reader.ReadUInt32(uiValue));
  EXPECT_EQ(uiValue, 3u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(reader.Read(3, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  ASSERT_TRUE(reader.ReadUInt32(uiValue));
  EXPECT_EQ(uiValue, 1u);
  ASSERT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, "f.txt");
  ASSERT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, CSHA256::HashLowerCase("f.txt"));
  ASSERT_TRUE(reader.ReadUInt32(uiValue));
  EXPECT_EQ(uiValue, 5u);
  ASSERT_TRUE(reader.ReadUInt32(uiValue));
  EXPECT_EQ(uiValue, CRC32Hash::GetBinaryHash("hello", 5));
  EXPECT_EQ(stream.GetRemaining(), 0u);
}

TEST_F(MetaTest, DependenciesStartFirstAndCyclesEnd) {
  WriteLuaResource("top", "test.record('top')", "<dependency src=\"middle\"/>");
  WriteLuaResource("middle", "test.record('middle')", "<dependency src=\"bottom\"/>");
  WriteLuaResource("bottom", "test.record('bottom')");
  WriteLuaResource("ping", "test.record('ping')", "<dependency src=\"pong\"/>");
  WriteLuaResource("pong", "test.record('pong')", "<dependency src=\"ping\"/>");
  Refresh();
  ASSERT_TRUE(Find("top")->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"bottom", "middle", "top"}));
  EXPECT_TRUE(Find("middle")->IsRunning());
  EXPECT_TRUE(Find("bottom")->IsRunning());

  m_Records.clear();
  ASSERT_TRUE(Find("ping")->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"pong", "ping"}));
  EXPECT_TRUE(Find("pong")->IsRunning());
}

TEST_F(MetaTest, FailingDependencyFailsTheStart) {
  WriteLuaResource("needy", "test.record('needy')", "<dependency src=\"broken\"/>");
  WriteLuaResource("broken", "error('no')");
  Refresh();
  ClearLog();
  EXPECT_FALSE(Find("needy")->Start());
  EXPECT_TRUE(Logged(LOGTYPE_ERROR, "START: Failed to start dependant resources for needy!")) << Log();
  EXPECT_TRUE(m_Records.empty());
  EXPECT_FALSE(Find("needy")->IsStarting());
}
}  // namespace
