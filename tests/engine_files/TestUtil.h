#pragma once
// Small helpers shared by the file tests: temporary directories, host files
// and reading whole streams.

#include "Engine/CorvelStream.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TestUtil {

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-files-XXXXXX").string();
    if (char* p = mkdtemp(pattern.data()))
      m_Path = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_Path.empty())
      std::filesystem::remove_all(m_Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_Path; }
  std::string operator/(const std::string& relative) const { return m_Path + "/" + relative; }

private:
  std::string m_Path;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadAll(Corvel3D::Stream* pStream) {
  std::string out;
  char buffer[700];  // deliberately not a power of two
  while (size_t got = pStream->Read(buffer, sizeof buffer))
    out.append(buffer, got);
  return out;
}

inline std::vector<uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace TestUtil
