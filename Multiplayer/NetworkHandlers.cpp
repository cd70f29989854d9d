#include "Multiplayer/NetworkHandlers.h"

#include <functional>
#include <string>

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelStream.h"

namespace Corvel3D {

void CScriptNetworkHandler::Execute(CBaseObject* pSender, const char* name, const CArgumentArray& args) {
  (void)name;
  if (!m_pFunction)
    return;
  const bool bPassSender = m_pOwner == nullptr || m_pOwner->IsPassingSender();
  CArgumentArray arguments(args.GetCount() + (bPassSender ? 1 : 0));
  if (bPassSender)
    arguments.AddObject(pSender);
  for (const Strong<CArgument>& value : args)
    arguments.Add(value.Get());
  // A failing handler is reported by its script engine and does not stop the others.
  m_pFunction->Call(arguments, nullptr);
}

CNetworkHandlers::CNetworkHandlers(bool bPassSender, void* pOwner) : m_bPassSender(bPassSender), m_pOwner(pOwner) {}

CNetworkHandlers::~CNetworkHandlers() { CORVEL_ASSERT(m_iIterating == 0); }

uint32_t CNetworkHandlers::GetNameKey(std::string_view name) { return CRC32Hash::GetHash(name, true); }

CNetworkHandler* CNetworkHandlers::AddHandler(std::string_view name, std::unique_ptr<CNetworkHandler> pHandler,
                                              CBaseObject* pResource) {
  if (!pHandler)
    return nullptr;
  pHandler->m_pOwner = this;
  pHandler->m_pResource = pResource;
  pHandler->m_uiNameKey = GetNameKey(name);
  pHandler->m_bRemoved = false;
  auto& list = m_Handlers[pHandler->m_uiNameKey];
  list.push_back(std::move(pHandler));
  return list.back().get();
}

bool CNetworkHandlers::Retire(std::vector<std::unique_ptr<CNetworkHandler>>& list, size_t index) {
  if (m_iIterating <= 0) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  list[index]->m_bRemoved = true;
  m_bHasMarked = true;
  return false;
}

bool CNetworkHandlers::RemoveHandlers(std::string_view name, CBaseObject* pResource) {
  const auto it = m_Handlers.find(GetNameKey(name));
  if (it == m_Handlers.end())
    return false;
  auto& list = it->second;
  bool bAffected = false;
  for (size_t i = 0; i < list.size();) {
    CNetworkHandler* pHandler = list[i].get();
    if (pHandler->m_bRemoved || (pResource != nullptr && pHandler->m_pResource != pResource)) {
      ++i;
      continue;
    }
    bAffected = true;
    if (!Retire(list, i))
      ++i;
  }
  if (list.empty())
    m_Handlers.erase(it);
  return bAffected;
}

void CNetworkHandlers::RemoveResourceHandlers(CBaseObject* pResource) {
  for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
    auto& list = it->second;
    for (size_t i = 0; i < list.size();) {
      if (!list[i]->m_bRemoved && list[i]->m_pResource == pResource && Retire(list, i))
        continue;
      ++i;
    }
    it = list.empty() ? m_Handlers.erase(it) : std::next(it);
  }
}

void CNetworkHandlers::Clear() {
  if (m_iIterating <= 0) {
    m_Handlers.clear();
    return;
  }
  for (auto& [key, list] : m_Handlers)
    for (auto& pHandler : list)
      pHandler->m_bRemoved = true;
  m_bHasMarked = true;
}

size_t CNetworkHandlers::Dispatch(CBaseObject* pSender, const char* name, const CArgumentArray& args) {
  const auto it = m_Handlers.find(GetNameKey(name ? name : ""));
  if (it == m_Handlers.end())
    return 0;
  // The list stays in place while m_iIterating is raised: removals only mark,
  // and handlers added meanwhile are appended behind the ones counted here.
  auto& list = it->second;
  const size_t count = list.size();
  size_t executed = 0;
  ++m_iIterating;
  for (size_t i = 0; i < count && i < list.size(); ++i) {
    CNetworkHandler* pHandler = list[i].get();
    if (pHandler->m_bRemoved)
      continue;
    pHandler->Execute(pSender, name ? name : "", args);
    ++executed;
  }
  --m_iIterating;
  FinishedIterating();
  return executed;
}

void CNetworkHandlers::FinishedIterating() {
  if (m_iIterating > 0 || !m_bHasMarked)
    return;
  m_bHasMarked = false;
  for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
    auto& list = it->second;
    std::erase_if(list, [](const std::unique_ptr<CNetworkHandler>& p) { return p->m_bRemoved; });
    it = list.empty() ? m_Handlers.erase(it) : std::next(it);
  }
}

bool CNetworkHandlers::AddTo(CMessageTable& table, CNetObjectResolver* pResolver) {
  SetResolver(pResolver);
  return table.Add(NETMSG_NETWORK_EVENT, eMessageGate::VERIFIED,
                   std::bind_front(&CNetworkHandlers::ProcessNetworkEvent, this));
}

size_t CNetworkHandlers::ProcessNetworkEvent(const tReceivedMessage& message) {
  Stream* pBody = message.m_pBody;
  if (!pBody)
    return 0;
  std::string name;
  if (!CBinaryReader(pBody).ReadString(name))
    return 0;
  CArgumentArray args;
  args.m_pNetObjectMgr = m_pResolver;
  if (!args.Read(pBody)) {
    if (Context* pContext = GetContext())
      pContext->LogWarn("Failed to read network arguments for network event %s.", EscapeLogText(name).c_str());
    return 0;
  }
  const size_t executed = Dispatch(message.m_pSender, name.c_str(), args);
  if (executed == 0) {
    if (Context* pContext = GetContext())
      pContext->LogWarn("Network event %s not bound serverside", EscapeLogText(name).c_str());
  }
  return executed;
}

size_t CNetworkHandlers::GetHandlerCount(std::string_view name) const {
  const auto it = m_Handlers.find(GetNameKey(name));
  if (it == m_Handlers.end())
    return 0;
  size_t count = 0;
  for (const auto& pHandler : it->second)
    count += pHandler->m_bRemoved ? 0 : 1;
  return count;
}

size_t CNetworkHandlers::GetTotalCount() const {
  size_t count = 0;
  for (const auto& [key, list] : m_Handlers)
    count += list.size();
  return count;
}

}  // namespace Corvel3D
