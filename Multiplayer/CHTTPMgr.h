#pragma once
// Outgoing HTTP requests that never block the server: every transfer runs on
// one shared libcurl multi handle that the main loop advances once per frame
// (Process). Requests occupy one of a fixed number of slots from their start
// until their completion has been reported. The multi handle exists only while
// requests do.

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"

namespace Corvel3D {

class Context;
class CHTTPMgr;
class ReflectedNamespace;

class CHTTPRequest {
public:
  CHTTPRequest() = default;
  // Detaches the transfer from the multi handle and frees it, when still set.
  virtual ~CHTTPRequest();
  CHTTPRequest(const CHTTPRequest&) = delete;
  CHTTPRequest& operator=(const CHTTPRequest&) = delete;

  // One piece of the response body; returns the number of bytes accepted.
  // Anything other than size aborts the transfer.
  virtual unsigned long Write(void* data, unsigned long size) = 0;
  // The transfer result (CURLE_OK on success) and the HTTP status (0 when no response arrived).
  virtual void OnCompleted(CURLcode result, long status) = 0;

  CHTTPMgr* m_pManager = nullptr;
  CURL* curl_handle = nullptr;
  unsigned m_uiSlot = 0;
  // The POST body, kept while libcurl may read it.
  std::string m_PostData;
};

// A request made by a script: the body goes to a data callback piece by
// piece, the end to a completion callback.
class CHTTPRequestScript : public CHTTPRequest {
public:
  CHTTPRequestScript(CFunction* pDataCallback, CFunction* pCompletedCallback)
      : m_pDataCallback(pDataCallback), m_pCompletedCallback(pCompletedCallback) {}
  ~CHTTPRequestScript() override;

  // Calls the data callback with the piece as bytes. A number returned is the
  // count accepted; anything else (or a failed call) accepts the whole piece.
  unsigned long Write(void* data, unsigned long size) override;
  // Calls the completion callback with the result code and the status.
  void OnCompleted(CURLcode result, long status) override;

  Strong<CFunction> m_pDataCallback;
  Strong<CFunction> m_pCompletedCallback;
};

class CHTTPMgr {
public:
  static constexpr size_t MAX_REQUESTS = 1024;
  // Redirect chains longer than this end with CURLE_TOO_MANY_REDIRECTS.
  static constexpr long MAX_REDIRECTS = 30;

  // The context supplies the User-Agent (null: the process context at request time).
  explicit CHTTPMgr(Context* pContext = nullptr);
  // Abandons every outstanding request (no completion is reported).
  ~CHTTPMgr();
  CHTTPMgr(const CHTTPMgr&) = delete;
  CHTTPMgr& operator=(const CHTTPMgr&) = delete;

  // Initialises libcurl for the process (once; its clean-up runs at exit).
  static void GlobalInitialise();

  // Starts a GET (or a POST when postData is not empty) and takes ownership of
  // the request. False when every slot is busy or the transfer cannot be set
  // up; the request is deleted then.
  bool Start(CHTTPRequest* pRequest, const char* url, std::string_view postData);

  // Once per frame: advances the transfers and completes the finished ones;
  // releases the multi handle when nothing is outstanding.
  void Process();

  size_t GetRequestCount() const { return m_uiSlotsUsed; }
  bool HasMultiHandle() const { return m_pMultiHandle != nullptr; }
  CURLM* GetMultiHandle() const { return m_pMultiHandle; }

private:
  static size_t WriteCallback(char* data, size_t size, size_t count, void* pUserData);
  void Complete(CURL* pHandle, CURLcode result);
  void FreeSlot(unsigned slot);
  void AddPendingHandles();

  Context* m_pContext;
  CURLM* m_pMultiHandle = nullptr;
  std::array<CHTTPRequest*, MAX_REQUESTS> m_rgpRequests{};
  std::array<bool, MAX_REQUESTS> m_rgbSlotUsed{};
  unsigned m_uiSlotsUsed = 0;
  // libcurl refuses calls on the multi handle from inside its own callbacks:
  // requests started by a data callback join it once the perform step returns.
  bool m_bPerforming = false;
  std::vector<CURL*> m_PendingHandles;
};

// Registers httpGet(url, postData, dataCallback, completedCallback), "sscc",
// on the namespace. The manager must outlive the scripts.
void RegisterHTTPFunctions(ReflectedNamespace* pNamespace, CHTTPMgr* pManager);

}  // namespace Corvel3D
