#pragma once
// The HTTP file server: a listener on its own "HttpMgr" thread with its own event loop,
// answering static files from the file service (client downloads of resources, pages).
// It touches nothing of the server but the files it serves, so it needs no server lock.

#include <cstdint>
#include <memory>

#include "Engine/CorvelThreads.h"
#include "Network/WebLimits.h"

namespace Corvel3D {

class CHttpFileService;

class CHttpServer {
public:
  CHttpServer();
  ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // Binds bindIP:port (an empty or null address means every interface; port 0 a free port)
  // and starts the "HttpMgr" thread. False when the address is unusable, the port cannot be
  // bound or the thread does not start; nothing is left running then.
  bool StartServer(const char* bindIP, uint16_t port, std::shared_ptr<const CHttpFileService> pFiles,
                   const tWebLimits& limits = {});
  // Raises the stop signal, ends the thread and closes every connection.
  void StopServer();

  bool IsRunning() const { return m_bInitialised; }
  // The bound port (useful after binding port 0).
  uint16_t GetPort() const { return m_usPort; }

private:
  struct tImpl;
  static int ThreadMain(Thread* pThread, void* pUser);

  Signalable m_StopSignal;
  bool m_bInitialised = false;
  std::unique_ptr<tImpl> m_pImpl;
  CThreadCB m_Thread;
  uint16_t m_usPort = 0;
};

}  // namespace Corvel3D
