/*
 * Runs an HTTP listener and its sessions on one thread around an event loop. StartServer builds
 * loop, limiter and listener in a local tImpl and binds the port before handing them to the member
 * ThreadMain reads, so a failure up to there leaves nothing behind. StopServer signals, stops the
 * loop, joins the thread and only then destroys what it used.
 */
#include "Network/CHttpServer.h"

#include "Network/HttpSession.h"

namespace Corvel3D {

using namespace Web;

struct CHttpServer::tImpl {
  // Declared first and so destroyed last: the work guard and the listener refer to it.
  net::io_context m_Context{1};
  net::executor_work_guard<net::io_context::executor_type> m_Work{m_Context.get_executor()};
  std::shared_ptr<CListener> m_pListener;
  std::shared_ptr<CConnectionLimiter> m_pLimiter;
};

CHttpServer::CHttpServer() : m_Thread("HttpMgr", &CHttpServer::ThreadMain, this) {}

CHttpServer::~CHttpServer() { StopServer(); }

bool CHttpServer::StartServer(const char* bindIP, uint16_t port, std::shared_ptr<const CHttpFileService> pFiles,
                              const tWebLimits& limits) {
  // A running server is stopped before the new address is even checked, so a failed start leaves
  // none running.
  StopServer();
  beast::error_code error;
  net::ip::address address = net::ip::address_v4::any();
  if (bindIP != nullptr && *bindIP != '\0') {
    address = net::ip::make_address(bindIP, error);
    if (error)
      return false;
  }

  auto pImpl = std::make_unique<tImpl>();
  pImpl->m_pLimiter = std::make_shared<CConnectionLimiter>(limits);
  net::io_context& context = pImpl->m_Context;
  // A weak reference keeps the accept callback from prolonging the limiter's life; once that is
  // gone, new sockets get no session.
  std::weak_ptr<CConnectionLimiter> weakLimiter = pImpl->m_pLimiter;
  pImpl->m_pListener = std::make_shared<CListener>(context, [weakLimiter, pFiles, limits](tcp::socket&& socket) {
    const auto pLimiter = weakLimiter.lock();
    if (!pLimiter)
      return;
    CConnectionLimiter::CTicket ticket = pLimiter->Enter(GetRemoteAddress(socket));
    std::make_shared<CHttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), pFiles, limits,
                                                      std::move(ticket), nullptr)
        ->Start();
  });
  if (!pImpl->m_pListener->Open(tcp::endpoint(address, port), error))
    return false;
  pImpl->m_pListener->Start();
  m_usPort = pImpl->m_pListener->GetPort();

  m_pImpl = std::move(pImpl);
  // A signal left raised by an earlier StopServer would end ThreadMain before its first pass.
  m_StopSignal.Reset();
  if (!m_Thread.Start()) {
    m_pImpl.reset();
    return false;
  }
  m_bInitialised = true;
  return true;
}

void CHttpServer::StopServer() {
  if (m_pImpl == nullptr)
    return;
  // Raised before the loop is stopped, or ThreadMain could find a stopped context without a signal
  // and restart it.
  m_StopSignal.Signal();
  m_pImpl->m_Context.stop();
  m_Thread.Join();
  m_bInitialised = false;
  // Destroying the event loop closes the listener and every connection with it.
  m_pImpl.reset();
}

// Runs the event loop until the stop signal; the loop wakes at least twice a second to look.
int CHttpServer::ThreadMain(Thread*, void* pUser) {
  auto* pServer = static_cast<CHttpServer*>(pUser);
  net::io_context& context = pServer->m_pImpl->m_Context;
  while (!pServer->m_StopSignal.Test()) {
    context.run_for(std::chrono::milliseconds(500));
    if (context.stopped() && !pServer->m_StopSignal.Test())
      context.restart();
  }
  return 0;
}

}  // namespace Corvel3D
