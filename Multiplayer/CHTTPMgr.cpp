#include "Multiplayer/CHTTPMgr.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Engine/CorvelContext.h"

namespace Corvel3D {

CHTTPRequest::~CHTTPRequest() {
  if (!curl_handle)
    return;
  if (m_pManager && m_pManager->GetMultiHandle())
    curl_multi_remove_handle(m_pManager->GetMultiHandle(), curl_handle);
  curl_easy_cleanup(curl_handle);
  curl_handle = nullptr;
}

CHTTPMgr::CHTTPMgr(Context* pContext) : m_pContext(pContext) {}

CHTTPMgr::~CHTTPMgr() {
  // Pending handles belong to requests that are deleted below.
  m_PendingHandles.clear();
  for (unsigned slot = 0; slot < MAX_REQUESTS; ++slot) {
    if (m_rgbSlotUsed[slot]) {
      CHTTPRequest* pRequest = m_rgpRequests[slot];
      FreeSlot(slot);
      delete pRequest;
    }
  }
  if (m_pMultiHandle) {
    curl_multi_cleanup(m_pMultiHandle);
    m_pMultiHandle = nullptr;
  }
}

void CHTTPMgr::GlobalInitialise() {
  static std::once_flag s_Once;
  std::call_once(s_Once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK)
      std::atexit(curl_global_cleanup);
  });
}

size_t CHTTPMgr::WriteCallback(char* data, size_t size, size_t count, void* pUserData) {
  auto* pRequest = static_cast<CHTTPRequest*>(pUserData);
  const size_t total = size * count;
  const unsigned long accepted = pRequest->Write(data, static_cast<unsigned long>(total));
  // Every answer other than the full piece aborts, including values that
  // libcurl would otherwise read as a request to pause the transfer.
  return accepted == total ? total : 0;
}

void CHTTPMgr::FreeSlot(unsigned slot) {
  m_rgpRequests[slot] = nullptr;
  m_rgbSlotUsed[slot] = false;
  --m_uiSlotsUsed;
}

bool CHTTPMgr::Start(CHTTPRequest* pRequest, const char* url, std::string_view postData) {
  if (!pRequest)
    return false;
  const auto free = std::find(m_rgbSlotUsed.begin(), m_rgbSlotUsed.end(), false);
  if (m_uiSlotsUsed >= MAX_REQUESTS || free == m_rgbSlotUsed.end()) {
    delete pRequest;
    return false;
  }
  const auto slot = static_cast<unsigned>(free - m_rgbSlotUsed.begin());
  if (!m_pMultiHandle)
    m_pMultiHandle = curl_multi_init();
  CURL* pHandle = m_pMultiHandle ? curl_easy_init() : nullptr;
  if (!pHandle) {
    delete pRequest;
    return false;
  }
  m_rgbSlotUsed[slot] = true;
  m_rgpRequests[slot] = pRequest;
  ++m_uiSlotsUsed;
  pRequest->m_pManager = this;
  pRequest->m_uiSlot = slot;

  curl_easy_setopt(pHandle, CURLOPT_URL, url ? url : "");
  if (!postData.empty()) {
    pRequest->m_PostData.assign(postData);
    curl_easy_setopt(pHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pRequest->m_PostData.size()));
    curl_easy_setopt(pHandle, CURLOPT_POSTFIELDS, pRequest->m_PostData.data());
  }
  curl_easy_setopt(pHandle, CURLOPT_WRITEFUNCTION, &CHTTPMgr::WriteCallback);
  curl_easy_setopt(pHandle, CURLOPT_WRITEDATA, pRequest);
  Context* pContext = m_pContext ? m_pContext : GetContext();
  if (pContext && !pContext->GetUserAgent().empty())
    curl_easy_setopt(pHandle, CURLOPT_USERAGENT, pContext->GetUserAgent().c_str());
  curl_easy_setopt(pHandle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(pHandle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(pHandle, CURLOPT_PRIVATE, pRequest);
  curl_easy_setopt(pHandle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(pHandle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The single-threaded server must never see a signal from a name lookup time-out.
  curl_easy_setopt(pHandle, CURLOPT_NOSIGNAL, 1L);

  pRequest->curl_handle = pHandle;
  if (m_bPerforming) {
    m_PendingHandles.push_back(pHandle);
    return true;
  }
  if (curl_multi_add_handle(m_pMultiHandle, pHandle) != CURLM_OK) {
    FreeSlot(slot);
    delete pRequest;
    return false;
  }
  return true;
}

void CHTTPMgr::AddPendingHandles() {
  for (CURL* pHandle : m_PendingHandles) {
    if (curl_multi_add_handle(m_pMultiHandle, pHandle) == CURLM_OK)
      continue;
    // Reported like any other transfer that could not run.
    Complete(pHandle, CURLE_FAILED_INIT);
  }
  m_PendingHandles.clear();
}

void CHTTPMgr::Complete(CURL* pHandle, CURLcode result) {
  CHTTPRequest* pRequest = nullptr;
  curl_easy_getinfo(pHandle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&pRequest));
  if (!pRequest || pRequest->curl_handle != pHandle)
    return;
  long status = 0;
  curl_easy_getinfo(pHandle, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(m_pMultiHandle, pHandle);
  curl_easy_cleanup(pHandle);
  pRequest->curl_handle = nullptr;
  pRequest->OnCompleted(result, status);
  FreeSlot(pRequest->m_uiSlot);
  delete pRequest;
}

void CHTTPMgr::Process() {
  if (!m_pMultiHandle)
    return;
  if (m_uiSlotsUsed == 0) {
    curl_multi_cleanup(m_pMultiHandle);
    m_pMultiHandle = nullptr;
    return;
  }
  int running = 0;
  m_bPerforming = true;
  curl_multi_perform(m_pMultiHandle, &running);
  m_bPerforming = false;
  if (!m_PendingHandles.empty())
    AddPendingHandles();

  int queued = 0;
  while (CURLMsg* pMessage = curl_multi_info_read(m_pMultiHandle, &queued)) {
    if (pMessage->msg == CURLMSG_DONE)
      Complete(pMessage->easy_handle, pMessage->data.result);
  }
}

}  // namespace Corvel3D
