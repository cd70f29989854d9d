// The file class is gone from a resource's root table, but stdout, stdin and
// stderr still lead to it: no way through them may open a file by name.

#include "SquirrelScripting/CSqScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Corvel3D;

namespace {

TEST(SqSandbox, StreamsDoNotOpenFilesByName) {
  CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CSqScripting::Start(s); });
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  const std::string path = (std::filesystem::temp_directory_path() / "ravlin-sandbox-file.txt").string();
  std::filesystem::remove(path);
  const std::string code = "local path = \"" + path + R"(";
    foreach (stream in [stdout, stdin, stderr]) {
      local refused = 0;
      try { stream.getclass()(path, "w"); } catch (e) { assert(e == "files cannot be opened by scripts"); ++refused; }
      try { stream.constructor(path, "w"); } catch (e) { assert(e == "files cannot be opened by scripts"); ++refused; }
      assert(refused == 2);
    }
    stdout.flush();  // the streams themselves still work
  )";
  EXPECT_TRUE(h.Run(code)) << h.GetLog();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
