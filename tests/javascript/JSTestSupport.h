#pragma once
// A JavaScript engine (with a Lua engine beside it) in the snippet harness,
// plus a few natives that the JavaScript tests need beyond the shared ones.

#include "Engine/CorvelStream.h"
#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace Corvel3D::Testing {

// State of the "js" test namespace.
struct tJSExtras {
  Strong<CBaseObject> m_pKept;  // js.keep(x) / js.kept() / js.drop()
  CScriptTestHarness* m_pHarness = nullptr;
  CScriptConstantList m_Constants;
  void Register(CScripting* pScripting);
};

class JSHostTest : public ::testing::Test {
protected:
  JSHostTest();
  ~JSHostTest() override;

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }

  // Runs a snippet that must succeed (with the helper `check(condition, message)`).
  void Ok(std::string_view code);
  // Runs a snippet that must fail; returns the logged errors.
  std::string Fails(std::string_view code);
  std::string Errors() const;
  bool RunLua(std::string_view code);

  CJSScripting* Host() { return static_cast<CJSScripting*>(h.m_pVM); }

  tJSExtras x;
  CScriptTestHarness h;
  CScriptEnvironment* m_pLua = nullptr;
};

}  // namespace Corvel3D::Testing
