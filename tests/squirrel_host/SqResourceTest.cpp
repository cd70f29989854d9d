// Resources whose server scripts are written in Squirrel, run by a resource
// manager that also has the Lua engine.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelStream.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/ResourceManager.h"
#include "SquirrelScripting/CSqScripting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Corvel3D;

namespace {

std::string DescribeRecord(const CArgument* pValue) {
  if (!pValue || pValue->IsNull())
    return "null";
  if (pValue->IsString())
    return std::string(pValue->ToStringView());
  if (pValue->IsBoolean())
    return pValue->ToBoolean() ? "true" : "false";
  if (pValue->IsNumber()) {
    int64_t value = 0;
    pValue->ToNumber(value);
    return std::to_string(value);
  }
  return GetArgumentTypeName(pValue->m_Type);
}

bool FunctionRecord(CNativeState* pState, int argc, void* pUserData) {
  auto* pRecords = static_cast<std::vector<std::string>*>(pUserData);
  std::string text;
  for (int i = 0; i < argc; ++i)
    text += (i ? " " : "") + DescribeRecord(pState->GetArgument(i));
  pRecords->push_back(text);
  return true;
}

class SqResource : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-sqhost-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_Root = pattern;
    std::filesystem::create_directories(m_Root + "/resources");
    m_pContext = std::make_unique<Context>();
    SetContext(m_pContext.get());
    auto pFileSystem = std::make_unique<CFileSystem>();
    pFileSystem->Mount(std::make_unique<CMountedPath>(m_Root + "/"));
    m_pContext->SetFileSystem(std::move(pFileSystem));
    m_pLog = MakeStrong<CUnlimitedStream>();
    m_pContext->GetFileLog().Open(m_pLog.Get());

    m_pManager = std::make_unique<CServerResourceMgr>(m_pContext.get());
    CScripting& scripting = m_pManager->GetScripting();
    scripting.GetGlobal()->AddNamespace("test")->RegisterFunction("record", "*", FunctionRecord, &m_Records);
    ASSERT_NE(CLuaScripting::Start(&scripting), nullptr);
    ASSERT_NE(CSqScripting::Start(&scripting), nullptr);
    ASSERT_TRUE(scripting.DefineClasses());
  }

  void TearDown() override {
    m_pManager.reset();
    m_pContext.reset();
    SetContext(nullptr);
    m_pLog = nullptr;
    std::filesystem::remove_all(m_Root);
  }

  void Write(const std::string& folder, const std::string& file, const std::string& content) {
    const std::string directory = m_Root + "/resources/" + folder;
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + file, std::ios::binary | std::ios::trunc) << content;
  }
  void WriteSquirrelResource(const std::string& folder, const std::string& code, const std::string& extra = "") {
    Write(folder, "meta.xml",
          "<meta>" + extra + "<script src=\"main.nut\" type=\"server\" language=\"squirrel\"/></meta>");
    Write(folder, "main.nut", code);
  }
  std::string Log() const { return std::string(reinterpret_cast<const char*>(m_pLog->GetData()), m_pLog->GetSize()); }
  CResource* Find(const std::string& name) { return m_pManager->FindResourceByName(name); }

  std::string m_Root;
  std::unique_ptr<Context> m_pContext;
  Strong<CUnlimitedStream> m_pLog;
  std::unique_ptr<CServerResourceMgr> m_pManager;
  std::vector<std::string> m_Records;
};

TEST_F(SqResource, SquirrelServerScriptRunsInItsResource) {
  WriteSquirrelResource("sqres", R"sq(
    test.record(thisResource.name, COLOUR_RED == 0xFFFF0000, typeof thisResource);
    local found = findResourceByName("SQRES");
    test.record(found == thisResource);
  )sq");
  m_pManager->RefreshResources(false);
  CResource* pResource = Find("sqres");
  ASSERT_NE(pResource, nullptr) << Log();
  ASSERT_TRUE(pResource->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"sqres true Resource", "true"})) << Log();
  ASSERT_TRUE(pResource->Stop(false));
  ASSERT_TRUE(pResource->Start()) << Log();
  ASSERT_TRUE(pResource->Stop(false));
}

TEST_F(SqResource, BrokenSquirrelScriptFailsTheStart) {
  WriteSquirrelResource("broken", "local x = ;");
  m_pManager->RefreshResources(false);
  CResource* pResource = Find("broken");
  ASSERT_NE(pResource, nullptr);
  EXPECT_FALSE(pResource->Start());
  EXPECT_NE(Log().find("main.nut' (Ln:1 Col:"), std::string::npos) << Log();
}

TEST_F(SqResource, SquirrelExportsServeLuaAndAResourceStopsItself) {
  WriteSquirrelResource("provider", R"sq(
    exportFunction("twice", function(x) { test.record("twice", x * 2); return x * 2; });
  )sq");
  Write("consumer", "meta.xml",
        "<meta><dependency src=\"provider\"/><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>");
  Write("consumer", "main.lua", R"lua(
    local twice = findResourceByName("provider"):getExport("twice")
    test.record(select("#", twice(21)))
  )lua");
  WriteSquirrelResource("quitter", R"sq(
    thisResource.stop();
    local o = Vec3(1, 2, 3);
    test.record("after stop", o.y);
  )sq");
  m_pManager->RefreshResources(false);
  ASSERT_NE(Find("consumer"), nullptr) << Log();
  ASSERT_TRUE(Find("consumer")->Start()) << Log();
  // The Squirrel export runs, but its caller receives no value.
  EXPECT_EQ(m_Records, (std::vector<std::string>{"twice 42", "0"})) << Log();
  m_Records.clear();
  CResource* pQuitter = Find("quitter");
  ASSERT_NE(pQuitter, nullptr);
  pQuitter->Start();
  EXPECT_FALSE(pQuitter->IsRunning());
  ASSERT_EQ(m_Records.size(), 1u) << Log();
  EXPECT_EQ(m_Records[0], "after stop 2");
}

}  // namespace
