#pragma once
// Helpers shared by the game data tests.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDefines.h"
#include "Engine/CorvelStream.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gamedata_test {

// Collects what the parser logs.
class CapturingLogger : public Corvel3D::Logger {
public:
  void Log(Corvel3D::eLogType type, const char* text) override { m_Messages.push_back({type, text ? text : ""}); }
  struct tMessage {
    Corvel3D::eLogType m_Type;
    std::string m_Text;
  };
  std::vector<tMessage> m_Messages;
};

inline std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream file(std::string(RAVLIN_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Parses text as a header; returns the parse result, with the defines and log in the arguments.
inline bool ParseText(const std::string& text, Corvel3D::CDefineHandlers& defines, CapturingLogger& logger,
                      const char* fileName = "test.h") {
  defines.SetLogger(&logger);
  auto stream = Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(text.data(), text.size());
  return defines.Process(stream.Get(), fileName);
}

}  // namespace gamedata_test
