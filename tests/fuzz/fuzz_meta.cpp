// A resource's meta.xml: read by a refresh of a real resource manager over a server directory
// in a temporary folder, then the resource is started and stopped. The resource's other files
// are fixed, so the input decides only what the meta file names and how.

#include "FuzzSupport.h"

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/ResourceManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {
// Stands in for the game server and ignores what it is told. LoadMap reports success, so a map
// named by the input does not make a start fail.
class CQuietLink : public IResourceServerLink {
public:
  void SendToAllClients(uint32_t, const void*, size_t) override {}
  void DestroyResourceElements(CResource*) override {}
  bool LoadMap(Corvel3D::CElementChunk&, CResource*) override { return true; }
};

// Built once and shared by all inputs, so the manager keeps its state from one input to the next.
class CMetaFixture {
public:
  CMetaFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-fuzz-meta-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    m_Root = pattern;
    Write("resources/fuzz/main.lua", "local x = 1\n");
    Write("resources/fuzz/client.js", "let y = 2;\n");
    Write("resources/fuzz/map.xml", "<map><vehicle model=\"90\"/></map>\n");
    Write("resources/fuzz/file.txt", "text\n");
    // A second resource with a valid meta file, which the input may refer to.
    Write("resources/other/meta.xml", "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>\n");
    Write("resources/other/main.lua", "local z = 3\n");

    // The file system must be in place before the manager is given the context.
    m_Context.SetFileSystem(MakeFileSystem());
    Corvel3D::SetContext(&m_Context);
    m_pManager = std::make_unique<CServerResourceMgr>(&m_Context, nullptr, &m_Link);
    if (Corvel3D::CLuaScripting::Start(&m_pManager->GetScripting()) == nullptr ||
        !m_pManager->GetScripting().DefineClasses())
      std::abort();
  }

  ~CMetaFixture() {
    // The manager goes first, while its directory and the context it points to still exist.
    m_pManager.reset();
    std::error_code error;
    std::filesystem::remove_all(m_Root, error);
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the refresh reads it.
    std::ofstream(m_Root + "/resources/fuzz/meta.xml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    m_pManager->RefreshResources(false);
    // The input may not yield a usable resource, so a missing one or a failed start is a normal
    // outcome. A started one is stopped again before the next input.
    if (CResource* pResource = m_pManager->FindResourceByName("fuzz")) {
      if (pResource->Start())
        pResource->Stop(false);
    }
    // What a start copied for clients is not kept between inputs.
    std::error_code error;
    std::filesystem::remove_all(m_Root + "/htdocs", error);
  }

private:
  std::unique_ptr<Corvel3D::CFileSystem> MakeFileSystem() const {
    auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
    // The root is stored without a trailing slash, so it is added here.
    pFileSystem->Mount(std::make_unique<Corvel3D::CMountedPath>(m_Root + "/"));
    return pFileSystem;
  }

  void Write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = m_Root + "/" + relative;
    // An output stream does not create missing folders, so they are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  std::string m_Root;
  Corvel3D::Context m_Context;
  CQuietLink m_Link;
  // Declared last because it holds pointers to the context and the link above.
  std::unique_ptr<CServerResourceMgr> m_pManager;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CMetaFixture fixture;
  fixture.Run(data, size);
  return 0;
}
