#include "ResourceTestSupport.h"

#include "Engine/CorvelHBF.h"

using namespace Corvel3D;

namespace ResourceTest {
namespace {
std::string Describe(const CArgument* pValue) {
  if (pValue == nullptr || pValue->IsNull())
    return "nil";
  if (pValue->IsString())
    return static_cast<const CArgumentString*>(pValue)->GetString();
  if (pValue->IsBoolean())
    return pValue->ToBoolean() ? "true" : "false";
  if (pValue->IsNumber()) {
    double dValue = 0;
    pValue->ToNumber(dValue);
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%.17g", dValue);
    return buffer;
  }
  return GetArgumentTypeName(pValue->m_Type);
}

bool FunctionTestRecord(CNativeState* pState, int argc, void* pUserData) {
  auto* pRecords = static_cast<std::vector<std::string>*>(pUserData);
  std::string text;
  for (int i = 0; i < argc; ++i)
    text += (i ? " " : "") + Describe(pState->GetArgument(i));
  pRecords->push_back(text);
  return true;
}
}  // namespace

bool CTestServerLink::LoadMap(CElementChunk& tree, CResource* pResource) {
  if (m_pRecords != nullptr)
    m_pRecords->push_back("map " + pResource->GetName() + " " + tree.GetName());
  return true;
}

void ResourceFixture::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-resources-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  m_Root = pattern;
  std::filesystem::create_directories(Path("resources"));

  m_pContext = std::make_unique<Context>();
  SetContext(m_pContext.get());
  auto pFileSystem = std::make_unique<CFileSystem>();
  pFileSystem->Mount(std::make_unique<CMountedPath>(m_Root + "/"));
  m_pContext->SetFileSystem(std::move(pFileSystem));
  m_pLog = MakeStrong<CUnlimitedStream>();
  m_pContext->GetFileLog().Open(m_pLog.Get());

  m_Link.m_pRecords = &m_Records;
  m_pManager = std::make_unique<CServerResourceMgr>(m_pContext.get(), nullptr, &m_Link);
  RegisterResourceCommands(m_pManager->GetCommandHandlers(), *m_pManager);
  m_pManager->GetCommandHandlers().SetOutputLogger(&m_Output);

  ReflectedNamespace* pTest = m_pManager->GetScripting().GetGlobal()->AddNamespace("test");
  pTest->RegisterFunction("record", "*", FunctionTestRecord, &m_Records);

  ASSERT_NE(CLuaScripting::Start(&m_pManager->GetScripting()), nullptr);
  ASSERT_TRUE(m_pManager->GetScripting().DefineClasses());
}

void ResourceFixture::TearDown() {
  m_pManager.reset();
  m_pContext.reset();
  SetContext(nullptr);
  m_pLog = nullptr;
  std::error_code error;
  if (!m_Root.empty())
    std::filesystem::remove_all(m_Root, error);
}

void ResourceFixture::WriteResource(const std::string& folder, const std::string& meta,
                                    const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string directory = Path("resources/" + folder);
  std::filesystem::create_directories(directory);
  WriteHostFile(directory + "/meta.xml", meta);
  for (const auto& [name, content] : files)
    WriteHostFile(directory + "/" + name, content);
}

void ResourceFixture::WriteLuaResource(const std::string& folder, const std::string& code,
                                       const std::string& extraMeta) {
  WriteResource(folder, "<meta>" + extraMeta + "<script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>",
                {{"main.lua", code}});
}

void ResourceFixture::WriteTarResource(const std::string& name, const std::string& format,
                                       const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string staging = Path("staging-" + name);
  std::filesystem::create_directories(staging);
  std::string list;
  for (const auto& [file, content] : files) {
    WriteHostFile(staging + "/" + file, content);
    list += " '" + file + "'";
  }
  const std::string command =
      "tar --format=" + format + " -cf '" + Path("resources/" + name) + "' -C '" + staging + "'" + list;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove_all(staging);
}

CResource* ResourceFixture::StartResource(const std::string& name) {
  Refresh();
  CResource* pResource = Find(name);
  EXPECT_NE(pResource, nullptr) << Log();
  if (pResource == nullptr)
    return nullptr;
  EXPECT_TRUE(pResource->Start()) << Log();
  return pResource;
}

std::string ResourceFixture::Log() const {
  const auto* pData = reinterpret_cast<const char*>(m_pLog->GetData());
  const size_t size = m_pLog->GetSize();
  const size_t start = std::min(static_cast<size_t>(m_iLogStart), size);
  return pData != nullptr ? std::string(pData + start, size - start) : std::string();
}

bool ResourceFixture::Logged(eLogType type, const std::string& text) const {
  const std::string needle = std::string(GetLogTypePrefix(type)) + text + "\r\n";
  const std::string log = Log();
  size_t position = 0;
  while ((position = log.find(needle, position)) != std::string::npos) {
    // The line must start there (after the timestamp).
    if (position >= 2 && log.compare(position - 2, 2, "> ") == 0)
      return true;
    ++position;
  }
  return false;
}

void ResourceFixture::ClearLog() {
  m_iLogStart = static_cast<int>(m_pLog->GetSize());
  m_Output.m_Lines.clear();
}
}  // namespace ResourceTest
