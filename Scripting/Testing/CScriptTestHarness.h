#pragma once
// Runs script snippets of any engine in one environment of a small scripting
// layer: the math classes, the reflection functions, and a "test" namespace
// whose natives expose how values arrive and let scripts get values of every
// kind back. Messages of the engine are captured instead of printed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Scripting/CScripting.h"

namespace Corvel3D {

class CScriptTestHarness {
public:
  // start creates the engine and registers it with the scripting layer (null on failure).
  using EngineStarter = std::function<CScriptingVM*(CScripting*)>;

  explicit CScriptTestHarness(const EngineStarter& start, const char* resourceName = "testresource");
  ~CScriptTestHarness();
  CScriptTestHarness(const CScriptTestHarness&) = delete;
  CScriptTestHarness& operator=(const CScriptTestHarness&) = delete;

  bool IsReady() const { return m_pEnvironment != nullptr; }

  // Compiles and runs the code in the environment; false on any script error.
  bool Run(std::string_view code, const char* name = "test");
  // A second environment of the same engine (its own globals).
  CScriptEnvironment* CreateEnvironment(const char* name);

  // Captured messages, one "<type>: <text>" per line, and helpers on them.
  std::string GetLog() const;
  std::vector<std::string> GetMessages(eLogType type) const;
  void ClearLog() { m_Log.clear(); }

  // A description of a value, as test.describe gives it (e.g. "integer:5").
  static std::string Describe(const CArgument* pValue);

  struct tMessage {
    eLogType m_Type;
    std::string m_Text;
  };
  std::vector<tMessage> m_Log;
  Strong<CBaseObject> m_pResource;          // the environment's resource (class "TestResource")
  Strong<CBaseObject> m_pObject;            // what test.object() returns every time
  std::vector<Strong<CBaseObject>> m_Pool;  // test.pooled(i): the same object for the same i (0..63)
  Strong<CFunction> m_pStored;              // test.store(fn)
  int32_t m_iCounter = 0;                   // test.counter
  int32_t m_iInnerValue = 0;                // test.inner.value
  ReflectedClass* m_pTestBaseClass = nullptr;
  ReflectedClass* m_pTestObjectClass = nullptr;
  ReflectedClass* m_pResourceClass = nullptr;
  std::vector<CScriptEnvironment*> m_Extra;
  // Declared last so that it goes first: the engine closes while everything
  // above (log included) still exists.
  CScripting m_Scripting;
  CScriptingVM* m_pVM = nullptr;
  CScriptEnvironment* m_pEnvironment = nullptr;

  // Instances of TestObject currently alive (all harnesses).
  static int s_iLiveObjects;
};

// The engine object behind the TestObject script class.
class CTestObject : public CBaseObject {
public:
  explicit CTestObject(int32_t value) : m_iValue(value) { ++CScriptTestHarness::s_iLiveObjects; }
  ~CTestObject() override { --CScriptTestHarness::s_iLiveObjects; }
  int32_t m_iValue;
};

}  // namespace Corvel3D
