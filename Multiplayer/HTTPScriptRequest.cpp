// The script side of outgoing HTTP requests: httpGet and its callbacks.

#include <cstdint>

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Multiplayer/CHTTPMgr.h"

namespace Corvel3D {

CHTTPRequestScript::~CHTTPRequestScript() {
  // The callbacks go before the base class frees the transfer.
  m_pDataCallback = nullptr;
  m_pCompletedCallback = nullptr;
}

unsigned long CHTTPRequestScript::Write(void* data, unsigned long size) {
  if (!m_pDataCallback)
    return size;
  CArgumentArray args(1);
  args.AddBytes(static_cast<const uint8_t*>(data), size);
  CReturnValue result;
  if (!m_pDataCallback->Call(args, &result))
    return size;
  const CArgument* pValue = result.GetReturnValue();
  if (!pValue || !pValue->IsNumber())
    return size;
  int64_t accepted = 0;
  pValue->ToNumber(accepted);
  // A negative count can never be the size of the piece.
  return accepted < 0 ? 0 : static_cast<unsigned long>(accepted);
}

void CHTTPRequestScript::OnCompleted(CURLcode result, long status) {
  if (!m_pCompletedCallback)
    return;
  CArgumentArray args(2);
  args.AddNumber(static_cast<int32_t>(result));
  args.AddNumber(static_cast<int32_t>(status));
  CReturnValue ignored;
  m_pCompletedCallback->Call(args, &ignored);
}

namespace {

bool FunctionHttpGet(CNativeState* pState, int, void* pUserData) {
  const char* url = pState->CheckString(0);
  if (!url)
    return false;
  size_t postLength = 0;
  const char* postData = pState->CheckString(1, &postLength);
  if (!postData)
    return false;
  CFunction* pDataCallback = pState->CheckFunction(2);
  if (!pDataCallback)
    return false;
  CFunction* pCompletedCallback = pState->CheckFunction(3);
  if (!pCompletedCallback)
    return false;
  auto* pManager = static_cast<CHTTPMgr*>(pUserData);
  const bool bStarted = pManager->Start(new CHTTPRequestScript(pDataCallback, pCompletedCallback), url,
                                        std::string_view(postData, postLength));
  pState->m_RVal.AddBoolean(bStarted);
  return true;
}

}  // namespace

void RegisterHTTPFunctions(ReflectedNamespace* pNamespace, CHTTPMgr* pManager) {
  pNamespace->RegisterFunction("httpGet", "sscc", FunctionHttpGet, pManager);
}

}  // namespace Corvel3D
