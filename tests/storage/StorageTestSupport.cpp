#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace storage_test {
namespace {
std::string LanguageOf(const std::string& file) {
  if (file.ends_with(".js"))
    return "javascript";
  if (file.ends_with(".nut"))
    return "squirrel";
  return "lua";
}

}  // namespace

std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string marker = "@" + key + "@";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
      text.replace(at, marker.size(), value);
  }
  return text;
}

CStorageServer::CStorageServer(const std::vector<tResourceScript>& scripts, const std::string& settings) {
  std::string config = "<server>\n" + settings + "\n<port>" + std::to_string(FindFreePort()) + "</port>\n";
  config += "<httpserver>false</httpserver>\n<game>gta:iii</game>\n<resources>\n";
  std::vector<std::string> started;
  for (const tResourceScript& script : scripts) {
    const std::string folder = "resources/" + script.m_Resource + "/";
    if (!m_Directory.Exists(folder + "meta.xml")) {
      if (script.m_bAutoStart)
        config += "<resource src=\"" + script.m_Resource + "\"/>\n";
      m_Directory.WriteFile(folder + "meta.xml", "<meta>");
    }
    const std::string meta = m_Directory.ReadFile(folder + "meta.xml");
    m_Directory.WriteFile(folder + "meta.xml", meta + "<script src=\"" + script.m_File +
                                                   "\" type=\"server\" language=\"" + LanguageOf(script.m_File) +
                                                   "\"/>");
    m_Directory.WriteFile(folder + script.m_File, script.m_Script);
  }
  for (const tResourceScript& script : scripts) {
    const std::string meta = "resources/" + script.m_Resource + "/meta.xml";
    if (const std::string text = m_Directory.ReadFile(meta); !text.ends_with("</meta>"))
      m_Directory.WriteFile(meta, text + "</meta>");
  }
  config += "</resources>\n</server>\n";
  m_Directory.WriteFile("server.xml", config);
}

CStorageServer::~CStorageServer() {
  if (m_pProcess == nullptr)
    return;
  if (m_pProcess->IsRunning())
    m_pProcess->Write("quit\n");
  EXPECT_EQ(m_pProcess->Wait(15s), 0) << m_pProcess->GetOutput();
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(m_pProcess->GetOutput().find(report), std::string::npos) << m_pProcess->GetOutput();
}

bool CStorageServer::Start() {
  m_pProcess = std::make_unique<CServerProcess>(m_Directory, std::vector<std::string>{});
  return m_pProcess->WaitForOutput("Resources loaded");
}

bool CStorageServer::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return m_pProcess->WaitForOutput(text, timeout);
}

void CStorageServer::Command(const std::string& line) { m_pProcess->Write(line + "\n"); }

std::optional<std::string> CStorageServer::Field(const std::string& tag) const {
  const std::string& output = GetOutput();
  const size_t at = output.find(tag + " ");
  if (at == std::string::npos)
    return std::nullopt;
  const size_t start = at + tag.size() + 1;
  size_t end = output.find_first_of("\r\n\x1b", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CTestDatabase::~CTestDatabase() = default;

bool CTestDatabase::Start(const tBackend& backend) {
  if (!backend.m_bPostgres) {
    m_URI = "sqlite:test";
    return true;
  }
  m_pCluster = std::make_unique<CPostgresCluster>();
  if (!m_pCluster->Start())
    return false;
  m_URI = m_pCluster->GetURI();
  return true;
}

}  // namespace storage_test
