// ravlin-docgen DIR        writes the script reference and the editor stubs into DIR
// ravlin-docgen --check DIR  exits 1 (naming the files) when DIR's copies are not current
//
// Both come from the registries of a server object built the way the server starts:
// every namespace, class, function, property, event, console command and constant.

#include "ApiModel.h"

#include "Server/BaseServer.h"
#include "Server/Config.h"
#include "Server/EmbeddedArchive.h"
#include "Server/GameHost.h"
#include "Server/ScriptAPI/ScriptServices.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"
#include "Scripting/ResourceManager.h"

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {
// Server log lines are not part of the output.

bool BuildModel(DocGen::tApiModel& model) {
  Corvel3D::Context context;
  Corvel3D::SetContext(&context);
  auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
  MountMemoryArchive(*pFileSystem, GetEmbeddedArchive());
  context.SetFileSystem(std::move(pFileSystem));
  bool bOk = false;
  {
    // The server's start-up order up to the configuration, for the game gta:iii.
    std::fflush(stdout);
    auto pServer = std::make_unique<ZIDARovodo>();
    CreateGameEventTypes(pServer->GetResourceManager()->GetEventHandlers());
    const std::string text = "<server><game>gta:iii</game><httpserver>false</httpserver></server>";
    auto pRoot = Corvel3D::CElementChunk::LoadXML(text.c_str(), text.size());
    if (pRoot != nullptr && pServer->ParseConfig(CServerConfiguration(pRoot.get()))) {
      if (CScriptServices* pServices = pServer->GetScriptServices())
        pServices->AttachGame(pServer->GetGameServer());
      CServerResourceMgr& resources = *pServer->GetResourceManager();
      model = DocGen::ReadModel(*resources.GetScripting().GetGlobal(), resources.GetEventHandlers(),
                                pServer->GetCommandHandlers(), resources.GetDefines());
      bOk = true;
    }
  }
  Corvel3D::SetContext(nullptr);
  return bOk;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return file ? text.str() : std::string();
}
}  // namespace

int main(int argc, char** argv) {
  const bool bCheck = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !bCheck) {
    std::cerr << "usage: ravlin-docgen DOCS_DIR | ravlin-docgen --check DOCS_DIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[argc - 1];

  // The server object logs while it is built; keep standard output for this tool's own lines.
  std::cout.flush();
  const int savedOut = dup(STDOUT_FILENO);
  std::freopen("/dev/null", "w", stdout);
  DocGen::tApiModel model;
  const bool bBuilt = BuildModel(model);
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  if (!bBuilt) {
    std::cerr << "ravlin-docgen: the server object could not be built\n";
    return 1;
  }

  DocGen::tFiles files;
  DocGen::WriteReference(model, files);
  DocGen::WriteStubs(model, files);

  int stale = 0;
  for (const auto& [relative, content] : files) {
    const std::filesystem::path path = root / relative;
    if (bCheck) {
      if (ReadAll(path) != content) {
        std::cerr << "stale: " << path.string() << "\n";
        ++stale;
      }
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  if (stale != 0)
    std::cerr << stale << " generated file(s) differ from the server's registries: run `make docs` and commit docs/\n";
  return stale == 0 ? 0 : 1;
}
