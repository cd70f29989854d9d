// The "dumpdoc" files: their roots, their entries and the shape of the namespace dump.

#include "ResourceTestSupport.h"

#include "Engine/CorvelCRC32.h"

#include <tinyxml.h>

using namespace Corvel3D;
using namespace ResourceTest;

namespace {
class DocumentationTest : public ResourceFixture {
protected:
  // Loads a dumped file; its first node must be the XML declaration.
  const TiXmlElement* Load(TiXmlDocument& document, const std::string& name) {
    EXPECT_TRUE(document.LoadFile(Path("Documentation/" + name))) << name;
    const TiXmlNode* pFirst = document.FirstChild();
    EXPECT_TRUE(pFirst != nullptr && pFirst->ToDeclaration() != nullptr) << name;
    return document.RootElement();
  }

  static const TiXmlElement* FindNamed(const TiXmlElement* pParent, const char* pszTag, const std::string& name) {
    for (const TiXmlElement* p = pParent->FirstChildElement(pszTag); p != nullptr; p = p->NextSiblingElement(pszTag))
      if (p->Attribute("Name") != nullptr && name == p->Attribute("Name"))
        return p;
    return nullptr;
  }

  static std::string Attribute(const TiXmlElement* pElement, const char* pszName) {
    const char* pszValue = pElement != nullptr ? pElement->Attribute(pszName) : nullptr;
    return pszValue != nullptr ? pszValue : "<none>";
  }
};

TEST_F(DocumentationTest, DumpWritesFourFilesWithTheirStructure) {
  m_pManager->GetEventHandlers().CreateEventType("ScriptLike", "", -1, true);
  ASSERT_TRUE(Command("dumpdoc"));
  ASSERT_TRUE(Command("dumpdoc"));  // a second run overwrites
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "Documentation dumped"));

  TiXmlDocument defines;
  const TiXmlElement* pDefines = Load(defines, "Defines.xml");
  ASSERT_NE(pDefines, nullptr);
  EXPECT_STREQ(pDefines->Value(), "Defines");
  const TiXmlElement* pFirst = pDefines->FirstChildElement("Define");
  EXPECT_EQ(Attribute(pFirst, "Name"), "KEYSTATE_UP");
  EXPECT_EQ(Attribute(pFirst, "Value"), "0");
  EXPECT_EQ(Attribute(FindNamed(pDefines, "Define", "COLOUR_WHITE"), "Value"), "4294967295");
  EXPECT_EQ(Attribute(FindNamed(pDefines, "Define", "KMOD_CTRL"), "Value"), "192");
  size_t defineCount = 0;
  for (const TiXmlElement* p = pFirst; p != nullptr; p = p->NextSiblingElement("Define"))
    ++defineCount;
  EXPECT_EQ(defineCount, m_pManager->GetDefines().GetCount());

  TiXmlDocument eventTypes;
  const TiXmlElement* pEvents = Load(eventTypes, "EventTypes.xml");
  ASSERT_NE(pEvents, nullptr);
  EXPECT_STREQ(pEvents->Value(), "EventTypes");
  const TiXmlNode* pComment = pEvents->FirstChild();
  ASSERT_NE(pComment, nullptr);
  ASSERT_NE(pComment->ToComment(), nullptr);
  EXPECT_STREQ(pComment->Value(), "Called when a resource starts");
  const TiXmlElement* pStart = pComment->NextSiblingElement();
  EXPECT_EQ(Attribute(pStart, "Name"), "OnResourceStart");
  EXPECT_EQ(Attribute(pStart, "Hash"), std::to_string(CRC32Hash::GetHash("OnResourceStart", true)));
  EXPECT_EQ(Attribute(pStart, "Arguments"), "1");
  EXPECT_EQ(Attribute(pStart, "CanPreventDefault"), "true");
  const TiXmlElement* pScriptLike = FindNamed(pEvents, "EventType", "ScriptLike");
  ASSERT_NE(pScriptLike, nullptr);
  EXPECT_EQ(pScriptLike->Attribute("Arguments"), nullptr);

  TiXmlDocument commands;
  const TiXmlElement* pCommands = Load(commands, "Commands.xml");
  ASSERT_NE(pCommands, nullptr);
  EXPECT_STREQ(pCommands->Value(), "Commands");
  EXPECT_EQ(Attribute(FindNamed(pCommands, "Command", "restart"), "Hash"),
            std::to_string(CRC32Hash::GetHash("restart", true)));
  EXPECT_NE(FindNamed(pCommands, "Command", "dumpdoc"), nullptr);

  TiXmlDocument documentation;
  const TiXmlElement* pDocumentation = Load(documentation, "Documentation.xml");
  ASSERT_NE(pDocumentation, nullptr);
  EXPECT_STREQ(pDocumentation->Value(), "Documentation");
  const TiXmlNode* pLegend = pDocumentation->FirstChild();
  ASSERT_TRUE(pLegend != nullptr && pLegend->ToComment() != nullptr);
  EXPECT_EQ(std::string(pLegend->Value()),
            "\n        Mask Values\n\n        b - bool\n        i - int32\n        f - float\n        s - string\n"
            "        c - function/callback\n        x - class/instance\n        z - vector2D\n        v - vector3D\n"
            "        t - thiscall\n        | - optional arguments\n        * - infinite arguments\n        . - any "
            "type\n    ");
  const TiXmlElement* pGlobal = pLegend->NextSiblingElement("Namespace");
  EXPECT_EQ(Attribute(pGlobal, "Name"), "global");
  ASSERT_NE(pGlobal, nullptr);

  struct tFunctionCase {
    const char* m_pszName;
    const char* m_pszMask;
    const char* m_pszRequired;
  };
  for (const tFunctionCase& test :
       {tFunctionCase{"addCommandHandler", "sc|b", "2"}, tFunctionCase{"bindKey", "iic", "3"},
        tFunctionCase{"setImmediate", "c*", "1"}, tFunctionCase{"getResources", "", "0"}}) {
    const TiXmlElement* pFunction = FindNamed(pGlobal, "Function", test.m_pszName);
    EXPECT_EQ(Attribute(pFunction, "Mask"), test.m_pszMask) << test.m_pszName;
    EXPECT_EQ(Attribute(pFunction, "RequiredArguments"), test.m_pszRequired) << test.m_pszName;
    EXPECT_EQ(Attribute(pFunction, "Obsolete"), "false") << test.m_pszName;
  }
  const TiXmlElement* pThisResource = FindNamed(pGlobal, "Property", "thisResource");
  EXPECT_EQ(Attribute(pThisResource, "ReadOnly"), "true");
  EXPECT_EQ(Attribute(pThisResource, "Type"), "Object");

  const TiXmlElement* pResource = FindNamed(pGlobal, "Class", "Resource");
  ASSERT_NE(pResource, nullptr);
  EXPECT_EQ(Attribute(FindNamed(pResource, "Function", "getExport"), "RequiredArguments"), "1");
  EXPECT_EQ(Attribute(FindNamed(pResource, "Property", "isStarted"), "Type"), "bool");
  // Properties come before functions inside a class.
  EXPECT_STREQ(pResource->FirstChildElement()->Value(), "Property");

  const TiXmlElement* pEvent = FindNamed(pGlobal, "Class", "Event");
  ASSERT_NE(pEvent, nullptr);
  EXPECT_NE(FindNamed(pEvent, "Class", "CancellableEvent"), nullptr);
  EXPECT_EQ(FindNamed(pGlobal, "Class", "CancellableEvent"), nullptr);

  // Sub-namespaces follow the classes.
  const TiXmlElement* pSDL = FindNamed(pGlobal, "Namespace", "sdl");
  ASSERT_NE(pSDL, nullptr);
  EXPECT_EQ(Attribute(FindNamed(pSDL, "Property", "ticks"), "Type"), "int");
  EXPECT_NE(FindNamed(pGlobal, "Namespace", "reflection"), nullptr);
  EXPECT_EQ(pGlobal->LastChild()->ToElement()->ValueStr(), "Namespace");
}
}  // namespace
