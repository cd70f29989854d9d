#pragma once

// "dumpdoc": writes the script API of the running server as XML files in the directory
// "Documentation" beside the executable: the constants, the event types, the commands and
// the whole reflected namespace tree.

#include "Scripting/CommandHandlers.h"

#include <unordered_map>

class TiXmlElement;
class CResourceMgr;

namespace Corvel3D {
class ReflectedClass;
class ReflectedNamespace;
}  // namespace Corvel3D

class CDumpDocumentationCommandHandler : public CCommandHandler {
public:
  explicit CDumpDocumentationCommandHandler(CResourceMgr* pManager) : m_pManager(pManager) {}

  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;

  // Appends the Namespace element of pNamespace (and everything below it) to pParent.
  void DebugDumpNamespace(const Corvel3D::ReflectedNamespace* pNamespace, TiXmlElement* pParent);

private:
  CResourceMgr* m_pManager;
  // The Class element made for each class during one dump.
  std::unordered_map<const Corvel3D::ReflectedClass*, TiXmlElement*> m_Classes;
};
