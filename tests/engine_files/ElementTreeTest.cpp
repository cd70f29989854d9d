#include "ContainerBuilder.h"

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelHBF.h"

#include <gtest/gtest.h>

#include <random>

using namespace Corvel3D;
namespace TC = TestContainer;

namespace {

std::unique_ptr<CElementChunk> LoadBytes(const std::vector<uint8_t>& bytes) {
  return CElementChunk::Load(MakeStrong<CMemoryStream>(bytes.data(), bytes.size()));
}

std::unique_ptr<CElementChunk> LoadText(const std::string& text) {
  return CElementChunk::Load(MakeStrong<CMemoryStream>(text.data(), text.size()));
}

std::string Text(const CChunk* pChunk) {
  auto* pElement = dynamic_cast<const CElementChunk*>(pChunk);
  const char* text = pElement ? pElement->GetText() : nullptr;
  return text ? text : "<none>";
}

std::vector<TC::Node> SettingsTree() {
  return {TC::Element("settings", "top text", {{"mode", "fast"}, {"count", "", true, 42}},
                      {TC::Element("ServerName", "My Server"), TC::Element("port", "22000"),
                       TC::Element("resource", "", {{"src", "one"}}), TC::Element("resource", "", {{"src", "two"}})})};
}

void ExpectSettings(const CElementChunk& root) {
  EXPECT_EQ(root.GetName(), "settings");
  EXPECT_EQ(root.GetParent(), nullptr);
  EXPECT_EQ(Text(&root), "top text");
  EXPECT_STREQ(root.Attribute("mode"), "fast");
  EXPECT_EQ(root.Attribute("Mode"), nullptr);   // attribute names are exact
  EXPECT_EQ(root.Attribute("count"), nullptr);  // an integer value is not text
  ASSERT_NE(root.GetAttributes().Get("count"), nullptr);
  EXPECT_TRUE(root.GetAttributes().Get("count")->IsNumber());
  ASSERT_EQ(root.GetChildCount(), 4u);

  CChunk* pName = root.FindChunk(CHUNK_ELEMENT, 0, "servername");
  ASSERT_NE(pName, nullptr);
  EXPECT_EQ(Text(pName), "My Server");
  EXPECT_EQ(pName->GetParent(), &root);
  EXPECT_EQ(pName->GetIndex(), 0u);

  CElementChunk* pFirst = root.FindElement("resource");
  ASSERT_NE(pFirst, nullptr);
  CElementChunk* pSecond = root.FindElement("resource", pFirst->GetIndex() + 1);
  ASSERT_NE(pSecond, nullptr);
  EXPECT_STREQ(pFirst->Attribute("src"), "one");
  EXPECT_STREQ(pSecond->Attribute("src"), "two");
  EXPECT_EQ(root.FindElement("resource", pSecond->GetIndex() + 1), nullptr);
  EXPECT_EQ(root.FindChunk(CHUNK_DATA, 0, "port"), nullptr);
}

}  // namespace

// Every container version, plain and compressed, gives the same tree.
class ContainerVersion : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ContainerVersion, LoadsTheElementTree) {
  const auto [version, compressed] = GetParam();
  auto bytes = TC::File(SettingsTree(), version, compressed);
  auto pRoot = LoadBytes(bytes);
  ASSERT_NE(pRoot, nullptr);
  ExpectSettings(*pRoot);
  EXPECT_EQ(pRoot->GetVersion(), static_cast<uint32_t>(version));
  EXPECT_EQ(pRoot->GetChild(3)->GetVersion(), static_cast<uint32_t>(version));
}

INSTANTIATE_TEST_SUITE_P(All, ContainerVersion,
                         testing::Combine(testing::Values(6, 7, 8), testing::Values(false, true)));

TEST(Container, XMLGivesTheSameTree) {
  auto pRoot =
      LoadText("<?xml version=\"1.0\"?>\n<!-- settings -->\n"
               "<settings mode=\"fast\" count=\"42\">top text<ServerName>My Server</ServerName><port>22000</port>"
               "<resource src=\"one\"/><resource src=\"two\" /></settings>");
  ASSERT_NE(pRoot, nullptr);
  EXPECT_EQ(pRoot->GetName(), "settings");
  EXPECT_STREQ(pRoot->Attribute("count"), "42");  // XML attributes are always text
  EXPECT_EQ(Text(pRoot->FindChunk(CHUNK_ELEMENT, 0, "SERVERNAME")), "My Server");
  EXPECT_EQ(pRoot->GetChildCount(), 4u);
  EXPECT_STREQ(pRoot->FindElement("resource", 3)->Attribute("src"), "two");
}

TEST(Container, HeaderVariants) {
  // Version 8 carries one extra word after the version; version 7 does not.
  auto v7 = TC::File({TC::Element("a")}, 7, false);
  auto v8 = TC::File({TC::Element("a")}, 8, false);
  EXPECT_EQ(v8.size(), v7.size() + 4);
  ASSERT_NE(LoadBytes(v7), nullptr);
  ASSERT_NE(LoadBytes(v8), nullptr);
  auto v7WithWord = v8;
  v7WithWord[4] = 7;  // a version-7 reader takes the word for the root type and then misreads
  EXPECT_EQ(LoadBytes(v7WithWord), nullptr);

  // Version 6 padding after the name and after the data is skipped.
  TC::Node padded = TC::Element("padded", "text", {{"k", "v"}}, {TC::Element("child", "c")});
  padded.extraHeader = 5;
  padded.extraBody = 9;
  padded.children[0].extraHeader = 1;
  auto pRoot = LoadBytes(TC::File({padded}, 6, false));
  ASSERT_NE(pRoot, nullptr);
  EXPECT_EQ(pRoot->GetName(), "padded");
  EXPECT_STREQ(pRoot->Attribute("k"), "v");
  EXPECT_EQ(Text(pRoot->GetChild(0)), "c");

  // Not a container: version 5, an unknown storage byte. Both fall back to XML, which fails.
  auto v5 = TC::File({TC::Element("a")}, 7, false);
  v5[4] = 5;
  EXPECT_EQ(LoadBytes(v5), nullptr);
  auto badStorage = TC::File({TC::Element("a")}, 7, false);
  badStorage[3] = 0x00;
  EXPECT_EQ(LoadBytes(badStorage), nullptr);
}

TEST(Container, TopChunkMustBeAnElement) {
  TC::Node data;
  data.type = CHUNK_DATA;
  data.name = "blob";
  data.data = {1, 2, 3};
  EXPECT_EQ(LoadBytes(TC::File({data, TC::Element("late")}, 8, false)), nullptr);
  EXPECT_EQ(LoadBytes(TC::File({}, 8, false)), nullptr);
}

TEST(Container, ChunkTypesAndData) {
  TC::Node unknown;
  unknown.type = 4242;
  unknown.name = "custom";
  unknown.data = {9, 8, 7};
  TC::Node empty;
  empty.type = CHUNK_DATA;
  empty.name = "empty";
  TC::Node history;
  history.type = CHUNK_HISTORY;
  history.name = "history";
  history.data = {'s', 'a', 'v', 'e', 'd'};
  auto pRoot = LoadBytes(TC::File({TC::Element("root", "", {}, {unknown, empty, history})}, 8, false));
  ASSERT_NE(pRoot, nullptr);
  ASSERT_EQ(pRoot->GetChildCount(), 3u);

  auto* pUnknown = dynamic_cast<CDataChunk*>(pRoot->GetChild(0));
  ASSERT_NE(pUnknown, nullptr);
  EXPECT_EQ(pUnknown->GetType(), 4242u);
  EXPECT_EQ(std::vector<uint8_t>(pUnknown->GetData(), pUnknown->GetData() + pUnknown->GetDataSize()),
            (std::vector<uint8_t>{9, 8, 7}));
  auto* pEmpty = dynamic_cast<CDataChunk*>(pRoot->GetChild(1));
  ASSERT_NE(pEmpty, nullptr);
  EXPECT_EQ(pEmpty->GetDataSize(), 0u);
  EXPECT_EQ(pEmpty->GetData(), nullptr);
  auto* pHistory = dynamic_cast<CHistoryChunk*>(pRoot->GetChild(2));
  ASSERT_NE(pHistory, nullptr);
  EXPECT_STREQ(pHistory->GetText(), "saved");
  EXPECT_EQ(pHistory->GetTextLength(), 5u);

  // An empty history block fails its read, and with it the whole tree.
  history.data.clear();
  EXPECT_EQ(LoadBytes(TC::File({TC::Element("root", "", {}, {history})}, 8, false)), nullptr);
}

TEST(Container, CustomChunkTypesAreCreatedByTheirFactory) {
  struct CMarkerChunk : CDataChunk {
    CMarkerChunk() : CDataChunk(777) {}
  };
  CChunkTypes::Get().RegisterCustomChunk(777, [] { return std::unique_ptr<CChunk>(new CMarkerChunk()); });
  CChunkTypes::Get().RegisterCustomChunk(778, [] { return std::unique_ptr<CChunk>(); });
  auto p777 = CChunkTypes::Get()._Create(777);
  EXPECT_NE(dynamic_cast<CMarkerChunk*>(p777.get()), nullptr);
  auto p778 = CChunkTypes::Get()._Create(778);  // a factory that gives nothing means plain data
  EXPECT_EQ(typeid(*p778), typeid(CDataChunk));
  EXPECT_EQ(p778->GetType(), 778u);
  EXPECT_EQ(p778->GetVersion(), CHUNK_DEFAULT_VERSION);
  EXPECT_NE(dynamic_cast<CElementChunk*>(CChunkTypes::Get()._Create(CHUNK_ELEMENT).get()), nullptr);
}

TEST(Container, ElementDataRoundTrips) {
  CElementChunk source;
  source.SetText("hello\0world", 11);
  source.SetAttribute("a", "1", 1);
  source.SetAttribute("b", "", 0);
  CUnlimitedStream buffer;
  ASSERT_TRUE(source.WriteData(&buffer));
  buffer.Rewind();
  CElementChunk copy;
  ASSERT_TRUE(copy.ReadData(&buffer));
  size_t length = 0;
  ASSERT_NE(copy.GetText(&length), nullptr);
  EXPECT_EQ(std::string(copy.GetText(), length), std::string("hello\0world", 11));
  EXPECT_STREQ(copy.Attribute("a"), "1");
  EXPECT_STREQ(copy.Attribute("b"), "");
  EXPECT_EQ(copy.GetAttributes().GetCount(), 2u);
}

TEST(Container, TreeEditing) {
  auto pRoot = std::make_unique<CElementChunk>();
  for (const char* name : {"a", "b", "c"}) {
    auto pChild = std::make_unique<CElementChunk>();
    pChild->SetName(name);
    pRoot->AddChild(std::move(pChild));
  }
  std::unique_ptr<CChunk> pB = pRoot->GetChild(1)->Orphan();
  ASSERT_NE(pB, nullptr);
  EXPECT_EQ(pB->GetParent(), nullptr);
  EXPECT_EQ(pB->Orphan(), nullptr);  // already detached
  ASSERT_EQ(pRoot->GetChildCount(), 2u);
  EXPECT_EQ(pRoot->GetChild(1)->GetName(), "c");
  EXPECT_EQ(pRoot->GetChild(1)->GetIndex(), 1u);  // later siblings move up
  EXPECT_EQ(pRoot->FindElement("c", 1), pRoot->GetChild(1));
  pRoot.reset();  // destroying the parent leaves the detached chunk alone
  EXPECT_EQ(pB->GetName(), "b");
}

TEST(Container, TexturesDecodeTheirLevels) {
  TC::Node texture;
  texture.type = CHUNK_TEXTURE;
  texture.name = "tex";
  TC::U16(texture.data, 1);  // raw RGBA
  TC::U16(texture.data, 7);
  TC::U32(texture.data, 4);
  TC::U32(texture.data, 2);
  TC::U32(texture.data, 99);
  for (int level = 0; level < 3; ++level) {
    TC::Node image;
    image.type = CHUNK_IMAGEDATA;
    image.data.assign(level == 0 ? 40 : 3, static_cast<uint8_t>(level + 1));  // level 0 holds more than needed
    texture.children.push_back(image);
  }
  auto pRoot = LoadBytes(TC::File({TC::Element("root", "", {}, {texture})}, 8, false));
  ASSERT_NE(pRoot, nullptr);
  auto* pTexture = dynamic_cast<CTextureChunk*>(pRoot->GetChild(0));
  ASSERT_NE(pTexture, nullptr);
  EXPECT_EQ(pTexture->m_Format, 1u);
  EXPECT_EQ(pTexture->m_Field2, 7u);
  EXPECT_EQ(pTexture->m_Field5, 99u);
  ASSERT_TRUE(pTexture->m_pTexture);
  ASSERT_EQ(pTexture->m_pTexture->GetLevelCount(), 3u);
  const auto& level0 = pTexture->m_pTexture->GetLevel(0);
  EXPECT_EQ(level0.m_Width, 4u);
  EXPECT_EQ(level0.m_Height, 2u);
  EXPECT_EQ(level0.m_Pixels, std::vector<uint8_t>(32, 1));
  const auto& level1 = pTexture->m_pTexture->GetLevel(1);
  EXPECT_EQ(level1.m_Width, 2u);
  EXPECT_EQ(level1.m_Height, 1u);
  EXPECT_EQ(level1.m_Pixels, (std::vector<uint8_t>{2, 2, 2, 0, 0, 0, 0, 0}));  // short data, rest zero
  const auto& level2 = pTexture->m_pTexture->GetLevel(2);
  EXPECT_EQ(level2.m_Width, 1u);
  EXPECT_EQ(level2.m_Height, 0u);
  EXPECT_TRUE(level2.m_Pixels.empty());

  // Writing a level of a raw texture writes its pixels.
  CUnlimitedStream out;
  ASSERT_TRUE(pTexture->GetChild(1)->WriteData(&out));
  EXPECT_EQ(out.GetSize(), 8u);
  CUnlimitedStream header;
  ASSERT_TRUE(pTexture->WriteData(&header));
  EXPECT_EQ(header.GetSize(), 16u);
}

TEST(Container, TextureHostileSizesAndFormats) {
  TC::Node texture;
  texture.type = CHUNK_TEXTURE;
  texture.name = "huge";
  TC::U16(texture.data, 1);
  TC::U16(texture.data, 0);
  TC::U32(texture.data, 0xFFFFFFFF);
  TC::U32(texture.data, 0xFFFFFFFF);
  TC::U32(texture.data, 0);
  for (int level = 0; level < 40; ++level) {  // more levels than a 32-bit size has bits
    TC::Node image;
    image.type = CHUNK_IMAGEDATA;
    image.data = {1, 2, 3, 4};
    texture.children.push_back(image);
  }
  auto pRoot = LoadBytes(TC::File({TC::Element("root", "", {}, {texture})}, 8, false));
  ASSERT_NE(pRoot, nullptr);
  auto* pTexture = dynamic_cast<CTextureChunk*>(pRoot->GetChild(0));
  ASSERT_NE(pTexture, nullptr);
  for (size_t i = 0; i < 40; ++i) {
    const auto& level = pTexture->m_pTexture->GetLevel(i);
    if (i >= 32) {
      EXPECT_EQ(level.m_Width, 0u);
    }
    EXPECT_LE(level.m_Pixels.size(), TEXTURE_MAX_PIXELS * 4);
  }
  EXPECT_TRUE(pTexture->m_pTexture->GetLevel(0).m_Pixels.empty());
  EXPECT_EQ(pTexture->m_pTexture->GetLevel(20).m_Pixels.size(), 4095u * 4095u * 4u);  // 0xFFFFFFFF >> 20 = 4095

  // An unknown format is logged once per level.
  Context context;
  SetContext(&context);
  texture.data[0] = 2;
  texture.children.resize(2);
  testing::internal::CaptureStdout();
  auto pOther = LoadBytes(TC::File({TC::Element("root", "", {}, {texture})}, 8, false));
  const std::string output = testing::internal::GetCapturedStdout();
  SetContext(nullptr);
  ASSERT_NE(pOther, nullptr);
  const std::string message = "Unknown texture format 2 in texture huge!";
  const size_t first = output.find(message);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_NE(output.find(message, first + 1), std::string::npos);

  // An empty texture header reads as zeros.
  TC::Node bare;
  bare.type = CHUNK_TEXTURE;
  auto pBare = LoadBytes(TC::File({TC::Element("root", "", {}, {bare})}, 8, false));
  ASSERT_NE(pBare, nullptr);
  auto* pBareTexture = dynamic_cast<CTextureChunk*>(pBare->GetChild(0));
  ASSERT_NE(pBareTexture, nullptr);
  EXPECT_EQ(pBareTexture->m_Width, 0u);
  EXPECT_EQ(pBareTexture->m_pTexture->GetLevelCount(), 0u);
}

// Truncations, corruption and lies in sizes: never a crash, never a huge allocation.
TEST(Container, HostileContainers) {
  for (bool compressed : {false, true}) {
    for (int version : {6, 7, 8}) {
      auto bytes = TC::File(SettingsTree(), version, compressed);
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        LoadBytes(truncated);
      }
    }
  }

  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    auto bytes = TC::File(SettingsTree(), 6 + round % 3, round % 4 == 0);
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i)
      bytes[4 + rng() % (bytes.size() - 4)] = static_cast<uint8_t>(rng());
    LoadBytes(bytes);
  }

  // A compressed header that claims 4 GiB for a few bytes of data.
  auto liar = TC::File(SettingsTree(), 8, true);
  liar[12] = liar[13] = liar[14] = liar[15] = 0xFF;
  auto pLiar = LoadBytes(liar);
  if (pLiar) {
    EXPECT_EQ(pLiar->GetName(), "settings");
  }
  // Broken deflate data.
  auto broken = TC::File(SettingsTree(), 8, true);
  for (size_t i = 28; i < broken.size(); ++i)
    broken[i] ^= 0x5A;
  EXPECT_EQ(LoadBytes(broken), nullptr);

  // A data length far beyond the file.
  TC::Node big;
  big.type = CHUNK_DATA;
  big.data = {1};
  auto bytes = TC::File({TC::Element("root", "", {}, {big})}, 7, false);
  std::vector<uint8_t> claim = bytes;
  // The data length of the data chunk is the 4 bytes before its single data byte.
  const size_t at = claim.size() - 4 /*child count*/ - 1 /*data*/ - 4;
  claim[at] = claim[at + 1] = claim[at + 2] = claim[at + 3] = 0xFF;
  EXPECT_EQ(LoadBytes(claim), nullptr);
}

// A chain of nested elements, written flat (records follow each other directly).
std::vector<uint8_t> DeepChain(int depth, const std::string& leafText) {
  TC::Bytes out;
  TC::Put(out, "HBF", 3);
  TC::U8(out, 0xFF);
  TC::U32(out, 7);
  TC::U32(out, 0);  // root type id
  TC::String(out, "");
  TC::U32(out, 0);
  TC::U32(out, 1);
  for (int i = 0; i < depth; ++i) {
    const TC::Bytes data = TC::ElementData(i + 1 == depth ? leafText : "");
    TC::U32(out, CHUNK_ELEMENT);
    TC::String(out, "n");
    TC::U32(out, static_cast<uint32_t>(data.size()));
    TC::Put(out, data.data(), data.size());
    TC::U32(out, i + 1 == depth ? 0 : 1);
  }
  return out;
}

TEST(Container, DeepNestingIsRefused) {
  EXPECT_EQ(LoadBytes(DeepChain(100000, "")), nullptr);

  std::string xml;
  for (int i = 0; i < 100000; ++i)
    xml += "<a>";
  EXPECT_EQ(LoadText(xml), nullptr);

  // Moderate nesting is fine in both forms.
  auto pTree = LoadBytes(DeepChain(100, "bottom"));
  ASSERT_NE(pTree, nullptr);
  const CChunk* pNode = pTree.get();
  while (pNode->GetChildCount())
    pNode = pNode->GetChild(0);
  EXPECT_EQ(Text(pNode), "bottom");
  std::string nested;
  for (int i = 0; i < 100; ++i)
    nested += "<a x=\"<b>\"><!-- <c> --><![CDATA[<d>]]>";
  for (int i = 0; i < 100; ++i)
    nested += "</a>";
  EXPECT_NE(LoadText(nested), nullptr);
}

TEST(XMLElements, TextAttributesAndChildren) {
  struct Case {
    const char* xml;
    const char* text;  // null: no text
    size_t children;
  } cases[] = {
      {"<e>first<child/>second</e>", "first", 1},
      {"<e><!-- note -->text</e>", nullptr, 0},
      {"<e><![CDATA[<raw> & stuff]]></e>", "<raw> & stuff", 0},
      {"<e><a/><!-- c --><b>x</b>tail</e>", nullptr, 2},
      {"<e/>", nullptr, 0},
      {"<e>&lt;escaped&gt;</e>", "<escaped>", 0},
  };
  for (const auto& c : cases) {
    auto pRoot = LoadText(c.xml);
    ASSERT_NE(pRoot, nullptr) << c.xml;
    if (c.text)
      EXPECT_STREQ(pRoot->GetText(), c.text) << c.xml;
    else
      EXPECT_EQ(pRoot->GetText(), nullptr) << c.xml;
    EXPECT_EQ(pRoot->GetChildCount(), c.children) << c.xml;
  }

  auto pRoot = LoadText("<map><object id=\"1\" Model=\"400\" model=\"401\"><pos x=\"1.5\"/></object></map>");
  ASSERT_NE(pRoot, nullptr);
  auto* pObject = pRoot->FindElement("OBJECT");
  ASSERT_NE(pObject, nullptr);
  EXPECT_EQ(pObject->GetParent(), pRoot.get());
  EXPECT_STREQ(pObject->Attribute("Model"), "400");
  EXPECT_STREQ(pObject->Attribute("model"), "401");
  size_t length = 0;
  EXPECT_STREQ(pObject->Attribute("id", &length), "1");
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(pObject->Attribute("missing"), nullptr);
  EXPECT_STREQ(pObject->FindElement("pos")->Attribute("x"), "1.5");
}

TEST(XMLElements, EncodingsAndNonDocuments) {
  auto pBom = LoadText("\xEF\xBB\xBF<root>caf\xC3\xA9</root>");
  ASSERT_NE(pBom, nullptr);
  EXPECT_STREQ(pBom->GetText(), "caf\xC3\xA9");

  const std::string utf16("\xFF\xFE<\0r\0/\0>\0", 10);
  auto pWide = LoadText(utf16);
  ASSERT_NE(pWide, nullptr);
  EXPECT_EQ(pWide->GetName(), "r");

  EXPECT_EQ(LoadText(""), nullptr);
  EXPECT_EQ(LoadText("just some text"), nullptr);
  EXPECT_EQ(LoadText("<!-- only a comment -->"), nullptr);
  EXPECT_EQ(CElementChunk::Load(nullptr), nullptr);

  // The XML form is always read from the start of the stream.
  const std::string text = "<root/>";
  Strong<Stream> pStream = MakeStrong<CMemoryStream>(text.data(), text.size());
  pStream->Seek(3, STREAM_SEEK_START);
  auto pRoot = CElementChunk::Load(pStream);
  ASSERT_NE(pRoot, nullptr);
  EXPECT_EQ(pRoot->GetName(), "root");

  auto pDirect = CElementChunk::LoadXML("<x a=\"b\"/>", 10);
  ASSERT_NE(pDirect, nullptr);
  EXPECT_STREQ(pDirect->Attribute("a"), "b");
}
