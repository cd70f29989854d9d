// JavaScript server scripts inside real resources: a server directory in a
// temporary folder, a resource manager with the Lua and JavaScript engines,
// resource events handled in JavaScript, failing scripts, and a hundred
// start/stop cycles that leave nothing behind.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/ResourceManager.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Corvel3D;

namespace {

class CNullServerLink : public IResourceServerLink {
public:
  void SendToAllClients(uint32_t, const void*, size_t) override {}
  void DestroyResourceElements(CResource*) override {}
  bool LoadMap(CElementChunk&, CResource*) override { return true; }
};

bool FunctionRecord(CNativeState* pState, int argc, void* pUserData) {
  auto* pRecords = static_cast<std::vector<std::string>*>(pUserData);
  std::string text;
  for (int i = 0; i < argc; ++i)
    text += (i ? " " : "") + CScriptTestHarness::Describe(pState->GetArgument(i));
  pRecords->push_back(text);
  return true;
}

class JSResources : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-js-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_Root = pattern;
    std::filesystem::create_directories(m_Root + "/resources");
    m_pContext = std::make_unique<Context>();
    SetContext(m_pContext.get());
    auto pFileSystem = std::make_unique<CFileSystem>();
    pFileSystem->Mount(std::make_unique<CMountedPath>(m_Root + "/"));
    m_pContext->SetFileSystem(std::move(pFileSystem));
    m_pManager = std::make_unique<CServerResourceMgr>(m_pContext.get(), nullptr, &m_Link);
    CScripting& scripting = m_pManager->GetScripting();
    scripting.m_LogSink = [this](eLogType type, const char* text) {
      m_Log += std::to_string(type) + ": " + text + "\n";
    };
    scripting.GetGlobal()->AddNamespace("test")->RegisterFunction("record", "*", FunctionRecord, &m_Records);
    ASSERT_NE(CLuaScripting::Start(&scripting), nullptr);
    m_pJS = CJSScripting::Start(&scripting);
    ASSERT_NE(m_pJS, nullptr) << m_Log;
    ASSERT_TRUE(scripting.DefineClasses()) << m_Log;
  }

  void TearDown() override {
    m_pManager.reset();
    m_pContext.reset();
    SetContext(nullptr);
    std::error_code error;
    if (!m_Root.empty())
      std::filesystem::remove_all(m_Root, error);
  }

  void WriteFile(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = m_Root + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  void WriteJSResource(const std::string& name, const std::string& code) {
    WriteFile("resources/" + name + "/meta.xml",
              "<meta><script src=\"main.js\" type=\"server\" language=\"javascript\"/></meta>");
    WriteFile("resources/" + name + "/main.js", code);
  }

  CResource* Load(const std::string& name) {
    m_pManager->RefreshResources(false);
    CResource* pResource = m_pManager->FindResourceByName(name);
    EXPECT_NE(pResource, nullptr);
    return pResource;
  }

  std::string m_Root;
  std::unique_ptr<Context> m_pContext;
  CNullServerLink m_Link;
  std::unique_ptr<CServerResourceMgr> m_pManager;
  CJSScripting* m_pJS = nullptr;
  std::vector<std::string> m_Records;
  std::string m_Log;
};

TEST_F(JSResources, ServerScriptRunsAndHandlesEvents) {
  WriteJSResource("watcher", R"js(
    test.record("runs", thisResource.name);
    addEventHandler("OnResourceStart", (event, resource) => test.record("start", resource.name));
    addEventHandler("OnResourceStop", (event, resource, restarting) => {
      test.record("stop", resource.name, restarting);
      Promise.resolve(resource.name).then(name => test.record("later", name));
    });
  )js");
  CResource* pResource = Load("watcher");
  ASSERT_NE(pResource, nullptr);
  ASSERT_TRUE(pResource->Start()) << m_Log;
  ASSERT_TRUE(pResource->Stop(false)) << m_Log;
  EXPECT_EQ(m_Records,
            (std::vector<std::string>{"string:runs string:watcher", "string:start string:watcher",
                                      "string:stop string:watcher boolean:false", "string:later string:watcher"}))
      << m_Log;
}

TEST_F(JSResources, FailingScriptFailsTheStart) {
  WriteJSResource("broken", "test.record('before');\nnotAFunction();");
  CResource* pResource = Load("broken");
  ASSERT_NE(pResource, nullptr);
  EXPECT_FALSE(pResource->Start());
  EXPECT_FALSE(pResource->IsRunning());
  EXPECT_NE(m_Log.find("ReferenceError: notAFunction is not defined"), std::string::npos) << m_Log;
  EXPECT_NE(m_Log.find("main.js Line: 2 Column: "), std::string::npos) << m_Log;
}

TEST_F(JSResources, HundredStartStopCyclesLeaveNothingBehind) {
  WriteJSResource("cycler", R"js(
    var things = [];
    for (let i = 0; i < 10; ++i) things.push(new Vec3(i, 0, 0), [i, { i }]);
    addEventHandler("OnResourceStop", () => { things.push(thisResource); });
    var self = thisResource;
  )js");
  CResource* pResource = Load("cycler");
  ASSERT_NE(pResource, nullptr);
  m_pManager->CollectGarbage();
  const size_t environments = m_pJS->GetEnvironmentCount();
  const size_t wrappers = m_pJS->GetWrapperCount();
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_TRUE(pResource->Start()) << m_Log;
    ASSERT_TRUE(pResource->Stop(false)) << m_Log;
    m_pManager->CollectGarbage();
  }
  EXPECT_EQ(m_pJS->GetEnvironmentCount(), environments);
  // The resource object stays alive natively: at most its one wrapper remains.
  EXPECT_LE(m_pJS->GetWrapperCount(), wrappers + 1);
}

}  // namespace
