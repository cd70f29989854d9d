// The JavaScript test fixture and its extra natives.

#include "JSTestSupport.h"

#include <cstdint>

namespace Corvel3D::Testing {

namespace {

tJSExtras* Extras(void* pUserData) { return static_cast<tJSExtras*>(pUserData); }

bool FunctionKeep(CNativeState* pState, int, void* pUserData) {
  CBaseObject* pObject = pState->CheckReferenceable(0);
  if (!pObject)
    return false;
  Extras(pUserData)->m_pKept = pObject;
  return true;
}

bool FunctionKept(CNativeState* pState, int, void* pUserData) {
  pState->m_RVal.AddObject(Extras(pUserData)->m_pKept);
  return true;
}

bool FunctionDrop(CNativeState*, int, void* pUserData) {
  Extras(pUserData)->m_pKept = nullptr;
  return true;
}

bool FunctionStored(CNativeState* pState, int, void* pUserData) {
  pState->m_RVal.AddFunction(Extras(pUserData)->m_pHarness->m_pStored);
  return true;
}

bool FunctionBig(CNativeState* pState, int, void*) {
  pState->m_RVal.AddNumber((static_cast<int64_t>(1) << 53) + 1);
  return true;
}

bool FunctionBadText(CNativeState* pState, int, void*) {
  pState->m_RVal.AddString("a\xff"
                           "b",
                           3);
  return true;
}

bool FunctionProtoMap(CNativeState* pState, int, void*) {
  auto* pMap = new CArgumentMap();
  pMap->Set("__proto__", new CArgumentInteger(1));
  pMap->Set("k", new CArgumentInteger(2));
  pState->m_RVal.Append(pMap);
  return true;
}

// An array nested n levels deep, holding the number n at the bottom.
bool FunctionDeep(CNativeState* pState, int, void*) {
  int32_t depth = 0;
  if (!pState->CheckNumber(0, depth))
    return false;
  CArgument* pValue = new CArgumentInteger(depth);
  for (int32_t i = 0; i < depth; ++i) {
    auto* pArray = new CArgumentArray();
    pArray->Append(pValue);
    pValue = pArray;
  }
  pState->m_RVal.Append(pValue);
  return true;
}

bool FunctionScriptRef(CNativeState* pState, int, void*) {
  const CArgument* pValue = pState->GetArgument(0);
  pState->m_RVal.AddString(pValue ? GetArgumentTypeConstantName(pValue->m_Type) : "missing");
  return true;
}

}  // namespace

void tJSExtras::Register(CScripting* pScripting) {
  ReflectedNamespace* pJS = pScripting->m_Global.AddNamespace("js");
  pJS->RegisterFunction("keep", "x", FunctionKeep, this);
  pJS->RegisterFunction("kept", "", FunctionKept, this);
  pJS->RegisterFunction("drop", "", FunctionDrop, this);
  pJS->RegisterFunction("stored", "", FunctionStored, this);
  pJS->RegisterFunction("big", "", FunctionBig, this);
  pJS->RegisterFunction("badText", "", FunctionBadText, this);
  pJS->RegisterFunction("protoMap", "", FunctionProtoMap, this);
  pJS->RegisterFunction("deep", "i", FunctionDeep, this);
  pJS->RegisterFunction("typeOf", ".", FunctionScriptRef, this);
  m_Constants.Define("CONST_NEGATIVE", static_cast<int32_t>(-5));
  m_Constants.Define("CONST_UNSIGNED", static_cast<uint32_t>(0xFFFFFFFFu));
  pScripting->m_pConstants = &m_Constants;
}

JSHostTest::JSHostTest()
    : h([this](CScripting* pScripting) -> CScriptingVM* {
        x.Register(pScripting);
        CLuaScripting::Start(pScripting);
        return CJSScripting::Start(pScripting);
      }) {
  x.m_pHarness = &h;
  if (!h.IsReady())
    return;
  h.Run("function check(condition, message) { if (!condition) throw new Error('check failed: ' + message); }",
        "prelude");
  if (CScriptingVM* pLua = h.m_Scripting.GetVM("Lua")) {
    m_pLua = pLua->CreateEnvironment("luaresource");
    if (m_pLua)
      m_pLua->m_pResource = h.m_pResource;
  }
}

JSHostTest::~JSHostTest() {
  x.m_pKept = nullptr;
  h.m_pStored = nullptr;
  if (m_pLua)
    m_pLua->Destroy();
}

void JSHostTest::Ok(std::string_view code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

std::string JSHostTest::Errors() const {
  std::string text;
  for (const std::string& line : h.GetMessages(LOGTYPE_ERROR))
    text += line + "\n";
  return text;
}

std::string JSHostTest::Fails(std::string_view code) {
  h.ClearLog();
  EXPECT_FALSE(h.Run(code)) << code;
  return Errors();
}

bool JSHostTest::RunLua(std::string_view code) {
  if (!m_pLua)
    return false;
  CMemoryStream stream(code.data(), code.size());
  const bool bResult = m_pLua->DoFile(&stream, "lua");
  EXPECT_TRUE(bResult) << code << "\n" << h.GetLog();
  return bResult;
}

}  // namespace Corvel3D::Testing
