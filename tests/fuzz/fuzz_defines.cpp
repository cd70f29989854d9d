// The C-header enum parser that turns the game headers into script constants.

#include "FuzzSupport.h"

#include "Engine/CorvelDefines.h"

namespace {
class CQuietLogger : public Corvel3D::Logger {
public:
  void Log(Corvel3D::eLogType, const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  static CQuietLogger logger;
  Corvel3D::CDefineHandlers defines;
  defines.SetLogger(&logger);
  (void)defines.Process(fuzz::Bytes(data, size), "fuzz.h");
  return 0;
}
