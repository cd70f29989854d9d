#include "Scripting/ResourceCommands.h"
#include "Scripting/ResourceLog.h"

#include "Scripting/Documentation.h"
#include "Scripting/ResourceManager.h"

#include "Engine/CorvelContext.h"

using namespace Corvel3D;

CResource* CResourceCommandHandler::FindNamedResource(std::optional<std::string_view> parameters) {
  Logger* pLogger = m_pOwner->GetOutputLogger();
  if (!parameters.has_value() || parameters->empty()) {
    pLogger->LogFormatted(LOGTYPE_ERROR, "No resource specified!");
    return nullptr;
  }
  CResource* pResource = m_pManager->FindResourceByName(*parameters);
  if (pResource != nullptr)
    return pResource;
  if (const std::string* pReason = m_pManager->GetScanFailure(*parameters))
    pLogger->LogFormatted(
        LOGTYPE_ERROR, "Resource %s did not load when the resources were scanned: %s Fix it and type 'refresh'.",
        EscapeLogText(*parameters).c_str(), pReason->empty() ? "(no reason given)" : pReason->c_str());
  else
    pLogger->LogFormatted(LOGTYPE_ERROR, "Unable to find the resource %s!", EscapeLogText(*parameters).c_str());
  return nullptr;
}

void CResourceCommandHandler::Report(eLogType type, const char* pszFormat, const std::string& name) {
  m_pOwner->GetOutputLogger()->LogFormatted(type, pszFormat, name.c_str());
}

void CStartResourceCommandHandler::Execute(std::string_view, std::optional<std::string_view> parameters, CNetMachine*) {
  Strong<CResource> pResource = FindNamedResource(parameters);
  if (!pResource)
    return;
  const std::string name = pResource->GetName();
  if (pResource->IsRunning()) {
    Report(LOGTYPE_ERROR, "Failed to start resource %s", name);
    return;
  }
  if (pResource->Start()) {
    m_pManager->RefreshResourceState(pResource);
    m_pManager->CollectGarbage();
    Report(LOGTYPE_INFO, "Started resource %s", name);
    return;
  }
  m_pManager->CollectGarbage();
  Report(LOGTYPE_ERROR, "Failed to start resource %s", name);
}

void CStopResourceCommandHandler::Execute(std::string_view, std::optional<std::string_view> parameters, CNetMachine*) {
  Strong<CResource> pResource = FindNamedResource(parameters);
  if (!pResource)
    return;
  const std::string name = pResource->GetName();
  if (!pResource->IsRunning()) {
    Report(LOGTYPE_ERROR, "Failed to stop resource %s", name);
    return;
  }
  if (pResource->Stop(false)) {
    m_pManager->RefreshResourceState(pResource);
    m_pManager->CollectGarbage();
    Report(LOGTYPE_INFO, "Stopped resource %s", name);
    return;
  }
  m_pManager->CollectGarbage();
  Report(LOGTYPE_ERROR, "Failed to stop resource %s", name);
}

void CRestartResourceCommandHandler::Execute(std::string_view, std::optional<std::string_view> parameters,
                                             CNetMachine*) {
  Strong<CResource> pResource = FindNamedResource(parameters);
  if (!pResource)
    return;
  const std::string name = pResource->GetName();
  if (!pResource->IsRunning()) {
    Report(LOGTYPE_ERROR, "Failed to restart resource %s", name);
    return;
  }
  const bool bRestarted = pResource->Restart();
  m_pManager->RefreshResourceState(pResource);
  m_pManager->CollectGarbage();
  Report(bRestarted ? LOGTYPE_INFO : LOGTYPE_ERROR,
         bRestarted ? "Restarted resource %s" : "Failed to restart resource %s", name);
}

void CStopAllResourcesCommandHandler::Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) {
  int iStopped = 0;
  const std::vector<Strong<CResource>> resources = m_pManager->GetResources();
  for (const Strong<CResource>& pResource : resources)
    if (pResource->IsRunning() && pResource->Stop(false)) {
      m_pManager->RefreshResourceState(pResource);
      ++iStopped;
    }
  m_pManager->CollectGarbage();
  m_pOwner->GetOutputLogger()->LogFormatted(LOGTYPE_INFO, "Stopped %d resources", iStopped);
}

void CRefreshResourcesCommandHandler::Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) {
  const CResourceLogRedirect redirect(m_pOwner->GetOutputLogger());
  m_pManager->RefreshResources(true);
}

void RegisterResourceCommands(CCommandHandlers& commands, CResourceMgr& manager) {
  commands.AddCommandHandler(std::make_unique<CStartResourceCommandHandler>(&manager), "start",
                             "start NAME: starts a resource");
  commands.AddCommandHandler(std::make_unique<CStopResourceCommandHandler>(&manager), "stop",
                             "stop NAME: stops a running resource");
  commands.AddCommandHandler(std::make_unique<CStopAllResourcesCommandHandler>(&manager), "stopall",
                             "stops every running resource");
  commands.AddCommandHandler(std::make_unique<CRestartResourceCommandHandler>(&manager), "restart",
                             "restart NAME: stops a running resource and starts it again");
  commands.AddCommandHandler(std::make_unique<CRefreshResourcesCommandHandler>(&manager), "refresh",
                             "finds new and changed resources in the resources directory");
  commands.AddCommandHandler(std::make_unique<CDumpDocumentationCommandHandler>(&manager), "dumpdoc",
                             "writes the script API as XML files into the Documentation directory");
}
