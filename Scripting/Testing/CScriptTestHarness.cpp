// The test scripting layer and the natives of its "test" namespace.

#include "Scripting/Testing/CScriptTestHarness.h"

#include "Engine/CorvelMathScript.h"
#include "Engine/CorvelStream.h"

#include <algorithm>
#include <cstdio>

namespace Corvel3D {

int CScriptTestHarness::s_iLiveObjects = 0;

namespace {

CScriptTestHarness* Harness(void* pUserData) { return static_cast<CScriptTestHarness*>(pUserData); }

std::string FormatNumber(double value) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%.9g", value);
  return buffer;
}

// A native function object: returns the number of arguments it was called with.
class CCountingFunction : public CFunction {
public:
  bool Call(const CArgumentArray& args, CReturnValue* result) override {
    if (result)
      result->AddNumber(static_cast<int32_t>(args.GetCount()));
    return true;
  }
};

class CTestResource : public CBaseObject {
public:
  explicit CTestResource(std::string name) : m_Name(std::move(name)) {}
  std::string m_Name;
};

bool FunctionTestDescribe(CNativeState* pState, int argc, void*) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (i)
      text += "; ";
    text += CScriptTestHarness::Describe(pState->GetArgument(i));
  }
  pState->m_RVal.AddString(text);
  return true;
}

bool FunctionTestEcho(CNativeState* pState, int argc, void*) {
  if (argc > 0)
    pState->m_RVal.Add(pState->GetArgument(0));
  return true;
}

bool FunctionTestMake(CNativeState* pState, int, void* pUserData) {
  const char* kind = pState->CheckString(0);
  if (!kind)
    return false;
  const std::string_view k = kind;
  CReturnValue& r = pState->m_RVal;
  if (k == "long")
    r.AddNumber(static_cast<int64_t>(1) << 40);
  else if (k == "int")
    r.AddNumber(static_cast<int32_t>(-7));
  else if (k == "float")
    r.AddNumber(1.5f);
  else if (k == "double")
    r.AddNumber(0.25);
  else if (k == "true")
    r.AddBoolean(true);
  else if (k == "string0")
    r.AddString("a\0b", 3);
  else if (k == "bytes") {
    const uint8_t bytes[] = {'x', 0, 'y'};
    r.AddBytes(bytes, sizeof(bytes));
  } else if (k == "array") {
    auto* pArray = new CArgumentArray();
    pArray->AddNumber(static_cast<int32_t>(1));
    pArray->AddString("two");
    auto* pInner = new CArgumentArray();
    pInner->AddBoolean(false);
    pArray->Append(pInner);
    r.Append(pArray);
  } else if (k == "deep") {
    // Nested far deeper than any engine converts: each level holds the next.
    auto* pArray = new CArgumentArray();
    for (int level = 1; level < 100; ++level) {
      auto* pOuter = new CArgumentArray();
      pOuter->Append(pArray);
      pArray = pOuter;
    }
    r.Append(pArray);
  } else if (k == "map") {
    auto* pMap = new CArgumentMap();
    pMap->Set("a", new CArgumentInteger(1));
    pMap->Set("b", new CArgumentString("x"));
    r.Append(pMap);
  } else if (k == "vec2")
    r.AddVector2D({1.5f, -2.0f});
  else if (k == "vec3")
    r.AddVector3D({1.0f, 2.0f, 3.0f});
  else if (k == "matrix")
    r.AddMatrix4x4(CMatrix4x4::Identity());
  else if (k == "nil")
    r.AddNull();
  else if (k == "undefined")
    r.AddUndefined();
  else if (k == "object") {
    auto* pObject = new CTestObject(42);
    pObject->SetReflectedClass(Harness(pUserData)->m_pTestObjectClass);
    pState->ReturnNewObject(pObject);
  } else if (k == "function") {
    auto* pFunction = new CCountingFunction();
    r.AddFunction(pFunction);
    pFunction->Release();
  } else if (k == "nullfunction")
    r.Append(new CArgumentFunction(nullptr));
  else if (k != "nothing")
    return pState->Error("unknown kind %s", kind);
  return true;
}

// How many containers lie on the path of first elements (first entries of a map) from the argument.
bool FunctionTestDepth(CNativeState* pState, int, void*) {
  int32_t depth = 0;
  for (const CArgument* pValue = pState->GetArgument(0); pValue; ++depth) {
    if (pValue->m_Type == ARGUMENT_ARRAY) {
      const auto* pArray = static_cast<const CArgumentArray*>(pValue);
      pValue = pArray->GetCount() ? pArray->Get(0) : nullptr;
    } else if (pValue->m_Type == ARGUMENT_MAP) {
      const auto* pMap = static_cast<const CArgumentMap*>(pValue);
      pValue = pMap->GetCount() ? pMap->begin()->second.Get() : nullptr;
    } else {
      break;
    }
  }
  pState->m_RVal.AddNumber(depth);
  return true;
}

bool FunctionTestFail(CNativeState* pState, int, void*) {
  const char* text = pState->CheckString(0);
  if (!text)
    return false;
  return pState->Error("%s", text);
}

bool FunctionTestFailSilently(CNativeState*, int, void*) { return false; }

bool FunctionTestObject(CNativeState* pState, int, void* pUserData) {
  pState->m_RVal.AddObject(Harness(pUserData)->m_pObject);
  return true;
}

bool FunctionTestPooled(CNativeState* pState, int, void* pUserData) {
  CScriptTestHarness* pHarness = Harness(pUserData);
  int32_t index = 0;
  if (!pState->CheckNumber(0, index) || index < 0 || index >= 64)
    return pState->Error("index out of range");
  if (pHarness->m_Pool.empty())
    for (int32_t i = 0; i < 64; ++i) {
      auto* pObject = new CTestObject(i);
      pObject->SetReflectedClass(pHarness->m_pTestObjectClass);
      pHarness->m_Pool.push_back(Strong<CBaseObject>::Adopt(pObject));
    }
  pState->m_RVal.AddObject(pHarness->m_Pool[static_cast<size_t>(index)]);
  return true;
}

bool FunctionTestNeedObject(CNativeState* pState, int, void* pUserData) {
  CBaseObject* pObject = nullptr;
  if (!pState->CheckClass(Harness(pUserData)->m_pTestObjectClass, 0, false, &pObject))
    return false;
  pState->m_RVal.AddNumber(static_cast<CTestObject*>(pObject)->m_iValue);
  return true;
}

bool FunctionTestMaybeObject(CNativeState* pState, int, void* pUserData) {
  CBaseObject* pObject = nullptr;
  if (!pState->CheckClass(Harness(pUserData)->m_pTestObjectClass, 1, true, &pObject))
    return false;
  pState->m_RVal.AddBoolean(pObject != nullptr);
  return true;
}

bool FunctionTestStore(CNativeState* pState, int, void* pUserData) {
  CFunction* pFunction = pState->CheckFunction(0);
  if (!pFunction)
    return false;
  Harness(pUserData)->m_pStored = pFunction;
  return true;
}

bool FunctionTestCallStored(CNativeState* pState, int argc, void* pUserData) {
  CFunction* pFunction = Harness(pUserData)->m_pStored;
  if (!pFunction)
    return pState->Error("nothing stored");
  CArgumentArray arguments;
  for (int i = 0; i < argc; ++i)
    arguments.Add(pState->GetArgument(i));
  CReturnValue result;
  if (!pFunction->Call(arguments, &result))
    return pState->Error("stored function failed");
  if (result.GetReturnValue())
    pState->m_RVal.Add(result.GetReturnValue());
  return true;
}

bool FunctionTestResourceName(CNativeState* pState, int, void*) {
  auto* pResource = dynamic_cast<CTestResource*>(pState->m_pResource);
  pState->m_RVal.AddString(pResource ? pResource->m_Name.c_str() : "none");
  return true;
}

bool FunctionTestGetThis(CNativeState* pState, int, void*) {
  CBaseObject* pThis = nullptr;
  return pState->GetThis(nullptr, &pThis);
}

bool FunctionTestCollect(CNativeState* pState, int, void*) {
  pState->m_pScripting->CollectGarbage();
  return true;
}

bool FunctionTestGetLiveObjects(CNativeState* pState, int, void*) {
  pState->m_RVal.AddNumber(static_cast<int32_t>(CScriptTestHarness::s_iLiveObjects));
  return true;
}

bool FunctionTestGetCounter(CNativeState* pState, int, void* pUserData) {
  pState->m_RVal.AddNumber(Harness(pUserData)->m_iCounter);
  return true;
}

bool FunctionTestSetCounter(CNativeState* pState, int, void* pUserData) {
  return pState->CheckNumber(0, Harness(pUserData)->m_iCounter);
}

bool FunctionTestGetInner(CNativeState* pState, int, void* pUserData) {
  pState->m_RVal.AddNumber(Harness(pUserData)->m_iInnerValue);
  return true;
}

bool FunctionTestSetInner(CNativeState* pState, int, void* pUserData) {
  return pState->CheckNumber(0, Harness(pUserData)->m_iInnerValue);
}

bool FunctionTestHello(CNativeState* pState, int, void*) {
  pState->m_RVal.AddString("hello");
  return true;
}

// ---- classes ----

CTestObject* ThisTestObject(CNativeState* pState, void* pUserData) {
  return pState->GetThisValue<CTestObject>(Harness(pUserData)->m_pTestObjectClass);
}

bool FunctionTestObjectCreate(CNativeState* pState, int argc, void* pUserData) {
  int32_t value = 0;
  if (argc > 0 && !pState->CheckNumber(0, value))
    return false;
  auto* pObject = new CTestObject(value);
  pObject->SetReflectedClass(Harness(pUserData)->m_pTestObjectClass);
  pState->ReturnNewObject(pObject);
  return true;
}

bool FunctionTestObjectGetValue(CNativeState* pState, int, void* pUserData) {
  CTestObject* p = ThisTestObject(pState, pUserData);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(p->m_iValue);
  return true;
}

bool FunctionTestObjectSetValue(CNativeState* pState, int, void* pUserData) {
  CTestObject* p = ThisTestObject(pState, pUserData);
  return p && pState->CheckNumber(0, p->m_iValue);
}

bool FunctionTestObjectGetName(CNativeState* pState, int, void* pUserData) {
  if (!ThisTestObject(pState, pUserData))
    return false;
  pState->m_RVal.AddString("TestObject");
  return true;
}

bool FunctionTestObjectAdd(CNativeState* pState, int, void* pUserData) {
  CTestObject* p = ThisTestObject(pState, pUserData);
  int32_t n = 0;
  if (!p || !pState->CheckNumber(0, n))
    return false;
  pState->m_RVal.AddNumber(p->m_iValue + n);
  return true;
}

bool FunctionTestObjectClone(CNativeState* pState, int, void* pUserData) {
  CTestObject* p = ThisTestObject(pState, pUserData);
  if (!p)
    return false;
  auto* pCopy = new CTestObject(p->m_iValue);
  pCopy->SetReflectedClass(Harness(pUserData)->m_pTestObjectClass);
  pState->ReturnNewObject(pCopy);
  return true;
}

bool FunctionTestObjectMove(CNativeState* pState, int, void* pUserData) {
  CTestObject* p = ThisTestObject(pState, pUserData);
  CBaseObject* pDestination = nullptr;
  if (!p || !pState->CheckClass(Harness(pUserData)->m_pTestObjectClass, 0, false, &pDestination))
    return false;
  static_cast<CTestObject*>(pDestination)->m_iValue = p->m_iValue;
  p->m_iValue = 0;
  return true;
}

bool FunctionTestObjectToString(CNativeState* pState, int, void* pUserData) {
  CTestObject* p = ThisTestObject(pState, pUserData);
  if (!p)
    return false;
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "TestObject(%d)", p->m_iValue);
  pState->m_RVal.AddString(buffer);
  return true;
}

bool FunctionTestBaseName(CNativeState* pState, int, void*) {
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(nullptr, &pThis))
    return false;
  pState->m_RVal.AddString("base");
  return true;
}

}  // namespace

std::string CScriptTestHarness::Describe(const CArgument* pValue) {
  if (!pValue)
    return "missing";
  switch (pValue->m_Type) {
    case ARGUMENT_NIL: return "nil";
    case ARGUMENT_UNDEFINED: return "undefined";
    case ARGUMENT_BOOLEAN: return pValue->ToBoolean() ? "boolean:true" : "boolean:false";
    case ARGUMENT_INTEGER: return "integer:" + std::to_string(static_cast<const CArgumentInteger*>(pValue)->m_iValue);
    case ARGUMENT_LONGINTEGER:
      return "long:" + std::to_string(static_cast<const CArgumentLongInteger*>(pValue)->m_iValue);
    case ARGUMENT_FLOAT: return "float:" + FormatNumber(static_cast<const CArgumentFloat*>(pValue)->m_fValue);
    case ARGUMENT_DOUBLE: return "double:" + FormatNumber(static_cast<const CArgumentDouble*>(pValue)->m_dValue);
    case ARGUMENT_STRING: {
      std::string text = "string:";
      for (char c : pValue->ToStringView())
        text += c ? std::string(1, c) : std::string("\\0");
      return text;
    }
    case ARGUMENT_BYTES: return "bytes:" + std::to_string(static_cast<const CArgumentBytes*>(pValue)->GetLength());
    case ARGUMENT_ARRAY: {
      std::string text = "array[";
      bool bFirst = true;
      for (const auto& element : *static_cast<const CArgumentArray*>(pValue)) {
        text += bFirst ? "" : ", ";
        text += Describe(element.Get());
        bFirst = false;
      }
      return text + "]";
    }
    case ARGUMENT_MAP: {
      std::vector<std::string> entries;
      for (const auto& [key, value] : *static_cast<const CArgumentMap*>(pValue))
        entries.push_back(key + "=" + Describe(value.Get()));
      std::sort(entries.begin(), entries.end());
      std::string text = "map{";
      for (size_t i = 0; i < entries.size(); ++i)
        text += (i ? ", " : "") + entries[i];
      return text + "}";
    }
    case ARGUMENT_FUNCTION: return pValue->ToFunction() ? "function" : "function:null";
    case ARGUMENT_OBJECT:
    case ARGUMENT_NETOBJECT: {
      CBaseObject* pObject = pValue->ToObject();
      ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
      return std::string("object:") + (pClass ? pClass->GetName() : pObject ? "?" : "null");
    }
    case ARGUMENT_VECTOR2D: {
      const CVector2D& v = static_cast<const CArgumentVector2D*>(pValue)->m_Value;
      return "vector2:" + FormatNumber(v.x) + "," + FormatNumber(v.y);
    }
    case ARGUMENT_VECTOR3D: {
      const CVector3D& v = static_cast<const CArgumentVector3D*>(pValue)->m_Value;
      return "vector3:" + FormatNumber(v.x) + "," + FormatNumber(v.y) + "," + FormatNumber(v.z);
    }
    case ARGUMENT_MATRIX4X4: {
      const CMatrix4x4& m = static_cast<const CArgumentMatrix4x4*>(pValue)->m_Value;
      std::string text = "matrix:";
      for (size_t i = 0; i < 16; ++i)
        text += (i ? "," : "") + FormatNumber(m.GetElement(i));
      return text;
    }
    default: return GetArgumentTypeConstantName(pValue->m_Type);
  }
}

CScriptTestHarness::CScriptTestHarness(const EngineStarter& start, const char* resourceName) {
  m_Scripting.m_LogSink = [this](eLogType type, const char* text) { m_Log.push_back({type, text}); };

  ReflectedNamespace* pGlobal = &m_Scripting.m_Global;
  Reflection::RegisterFunctions(&m_Scripting, m_Scripting.m_pReflectionNamespace);
  RegisterMathClasses(pGlobal);

  m_pTestBaseClass = pGlobal->NewClass("TestBase");
  m_pTestBaseClass->RegisterFunction("baseName", "t", FunctionTestBaseName, this);
  m_pTestObjectClass = pGlobal->NewClass("TestObject", m_pTestBaseClass);
  m_pTestObjectClass->RegisterConstructor("t|i", FunctionTestObjectCreate, this);
  m_pTestObjectClass->AddProperty(this, "value", ARGUMENT_INTEGER, FunctionTestObjectGetValue,
                                  FunctionTestObjectSetValue);
  m_pTestObjectClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionTestObjectGetName, nullptr);
  m_pTestObjectClass->RegisterFunction("add", "ti", FunctionTestObjectAdd, this);
  m_pTestObjectClass->SetCloneHook("t", FunctionTestObjectClone, this);
  m_pTestObjectClass->SetMoveHook("tx", FunctionTestObjectMove, this);
  m_pTestObjectClass->SetToStringHook("t", FunctionTestObjectToString, this);
  m_pResourceClass = pGlobal->NewClass("TestResource");

  ReflectedNamespace* pTest = pGlobal->AddNamespace("test");
  pTest->RegisterFunction("describe", "*", FunctionTestDescribe, this);
  pTest->RegisterFunction("echo", ".", FunctionTestEcho, this);
  pTest->RegisterFunction("make", "s", FunctionTestMake, this);
  pTest->RegisterFunction("depth", ".", FunctionTestDepth, this);
  pTest->RegisterFunction("fail", "s", FunctionTestFail, this);
  pTest->RegisterFunction("failSilently", "", FunctionTestFailSilently, this);
  pTest->RegisterFunction("object", "", FunctionTestObject, this);
  pTest->RegisterFunction("pooled", "i", FunctionTestPooled, this);
  pTest->RegisterFunction("needObject", "x", FunctionTestNeedObject, this);
  pTest->RegisterFunction("maybeObject", ".|x", FunctionTestMaybeObject, this);
  pTest->RegisterFunction("store", "c", FunctionTestStore, this);
  pTest->RegisterFunction("callStored", "*", FunctionTestCallStored, this);
  pTest->RegisterFunction("resourceName", "", FunctionTestResourceName, this);
  pTest->RegisterFunction("getThis", "", FunctionTestGetThis, this);
  pTest->RegisterFunction("collect", "", FunctionTestCollect, this);
  pTest->AddProperty(this, "liveObjects", ARGUMENT_INTEGER, FunctionTestGetLiveObjects, nullptr);
  pTest->AddProperty(this, "counter", ARGUMENT_INTEGER, FunctionTestGetCounter, FunctionTestSetCounter);
  ReflectedNamespace* pInner = pTest->AddNamespace("inner");
  pInner->RegisterFunction("hello", "", FunctionTestHello, this);
  pInner->AddProperty(this, "value", ARGUMENT_INTEGER, FunctionTestGetInner, FunctionTestSetInner);

  auto* pObject = new CTestObject(7);
  pObject->SetReflectedClass(m_pTestObjectClass);
  m_pObject = Strong<CBaseObject>::Adopt(pObject);
  auto* pResource = new CTestResource(resourceName ? resourceName : "");
  pResource->SetReflectedClass(m_pResourceClass);
  m_pResource = Strong<CBaseObject>::Adopt(pResource);

  m_pVM = start(&m_Scripting);
  if (!m_pVM || !m_Scripting.DefineClasses())
    return;
  m_pEnvironment = CreateEnvironment(resourceName);
}

CScriptTestHarness::~CScriptTestHarness() {
  m_pStored = nullptr;
  for (CScriptEnvironment* pEnvironment : m_Extra)
    pEnvironment->Destroy();
  if (m_pEnvironment)
    m_pEnvironment->Destroy();
  m_pObject = nullptr;
  m_Pool.clear();
  // m_Scripting destroys the engine, which finalises every script wrapper.
}

CScriptEnvironment* CScriptTestHarness::CreateEnvironment(const char* name) {
  CScriptEnvironment* pEnvironment = m_pVM ? m_pVM->CreateEnvironment(name) : nullptr;
  if (!pEnvironment)
    return nullptr;
  pEnvironment->m_pResource = m_pResource;
  pEnvironment->m_Name = name ? name : "";
  if (m_pEnvironment)
    m_Extra.push_back(pEnvironment);
  return pEnvironment;
}

bool CScriptTestHarness::Run(std::string_view code, const char* name) {
  if (!m_pEnvironment)
    return false;
  CMemoryStream stream(code.data(), code.size());
  return m_pEnvironment->DoFile(&stream, name);
}

std::string CScriptTestHarness::GetLog() const {
  std::string text;
  for (const tMessage& message : m_Log)
    text += std::to_string(message.m_Type) + ": " + message.m_Text + "\n";
  return text;
}

std::vector<std::string> CScriptTestHarness::GetMessages(eLogType type) const {
  std::vector<std::string> texts;
  for (const tMessage& message : m_Log)
    if (message.m_Type == type)
      texts.push_back(message.m_Text);
  return texts;
}

}  // namespace Corvel3D
