// The real executable: configured resources start in file order with their summary line,
// "OnServerStart" fires, "/commandline.txt" runs and -dumpdoc writes the documentation.

#include "../server_process/ServerProcess.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace {
TEST(ResourceStartup, ConfiguredResourcesServerStartCommandFileAndDumpdoc) {
  CServerDirectory directory;
  directory.WriteConfig("<resources><resource src=\"second\"/><resource src=\"missing\"/><resource src=\"First\"/>"
                        "<resource src=\"broken\"/></resources>");
  const std::string meta = "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>";
  directory.WriteFile("resources/first/meta.xml", meta);
  directory.WriteFile("resources/first/main.lua", R"lua(
			addEventHandler("OnServerStart", function() saveTextFile("started.txt", "yes") end)
			addCommandHandler("fromfile", function(command, parameters) saveTextFile("command.txt", parameters) end)
		)lua");
  directory.WriteFile("resources/second/meta.xml", meta);
  directory.WriteFile("resources/second/main.lua", "");
  directory.WriteFile("resources/broken/meta.xml", meta);
  directory.WriteFile("resources/broken/main.lua", "error('broken on purpose')");
  directory.WriteFile("commandline.txt", "/fromfile hello there\r\n/quit\n/fromfile never");

  CServerProcess server(directory, {"-noinput", "-dumpdoc"});
  ASSERT_EQ(server.Wait(std::chrono::seconds(20)), 0) << server.GetOutput();
  const std::string& output = server.GetOutput();
  const size_t starting = output.find("Starting resources...");
  const size_t second = output.find("START: Resource second started.");
  const size_t missing = output.find("Error loading resource missing: resource not found!");
  const size_t first = output.find("START: Resource first started.");
  const size_t broken = output.find("Error loading resource broken!");
  const size_t summary = output.find("2/4 Resources loaded, 2 failed");
  ASSERT_NE(starting, std::string::npos) << output;
  EXPECT_LT(starting, second) << output;
  EXPECT_LT(second, missing) << output;
  EXPECT_LT(missing, first) << output;
  EXPECT_LT(first, broken) << output;
  EXPECT_LT(broken, summary) << output;
  EXPECT_NE(summary, std::string::npos) << output;

  // Script-written text files begin with the UTF-8 mark.
  EXPECT_EQ(directory.ReadFile("resources/first/started.txt"), "\xEF\xBB\xBFyes");
  EXPECT_EQ(directory.ReadFile("resources/first/command.txt"), "\xEF\xBB\xBFhello there");
  EXPECT_TRUE(directory.Exists("Documentation/Documentation.xml"));
  EXPECT_TRUE(directory.Exists("Documentation/Defines.xml"));
  EXPECT_NE(output.find("Documentation dumped"), std::string::npos) << output;
}
namespace {
const TiXmlElement* FindNamed(const TiXmlElement* pParent, const char* pszTag, const std::string& name) {
  for (const TiXmlElement* p = pParent != nullptr ? pParent->FirstChildElement(pszTag) : nullptr; p != nullptr;
       p = p->NextSiblingElement(pszTag))
    if (p->Attribute("Name") != nullptr && name == p->Attribute("Name"))
      return p;
  return nullptr;
}

std::string Attribute(const TiXmlElement* pElement, const char* pszName) {
  const char* pszValue = pElement != nullptr ? pElement->Attribute(pszName) : nullptr;
  return pszValue != nullptr ? pszValue : "<none>";
}
}  // namespace

TEST(ResourceStartup, DumpdocDescribesTheElementEventsAndTheStreamClass) {
  CServerDirectory directory;
  directory.WriteConfig("");
  directory.WriteFile("commandline.txt", "/quit\n");
  CServerProcess server(directory, {"-noinput", "-dumpdoc"});
  ASSERT_EQ(server.Wait(std::chrono::seconds(20)), 0) << server.GetOutput();

  TiXmlDocument eventTypes;
  ASSERT_TRUE(eventTypes.LoadFile((directory.GetPath() / "Documentation/EventTypes.xml").string()));
  // Element events can be vetoed by their handlers (and bound to the element).
  for (const char* pszName : {"OnElementStreamIn", "OnElementStreamOut", "OnElementDestroy", "OnPedEnterVehicle"})
    EXPECT_EQ(Attribute(FindNamed(eventTypes.RootElement(), "EventType", pszName), "CanPreventDefault"), "true")
        << pszName;
  EXPECT_EQ(Attribute(FindNamed(eventTypes.RootElement(), "EventType", "OnPedSpawn"), "CanPreventDefault"), "false");

  TiXmlDocument documentation;
  ASSERT_TRUE(documentation.LoadFile((directory.GetPath() / "Documentation/Documentation.xml").string()));
  const TiXmlElement* pGlobal = FindNamed(documentation.RootElement(), "Namespace", "global");
  const TiXmlElement* pStream = FindNamed(pGlobal, "Class", "Stream");
  ASSERT_NE(pStream, nullptr);
  // Lengths and positions of streams are 64-bit.
  for (const char* pszName : {"length", "position"}) {
    const TiXmlElement* pProperty = FindNamed(pStream, "Property", pszName);
    EXPECT_EQ(Attribute(pProperty, "Type"), "int64") << pszName;
    EXPECT_EQ(Attribute(pProperty, "ReadOnly"), "true") << pszName;
  }
}
}  // namespace
