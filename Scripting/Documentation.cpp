#include "Scripting/Documentation.h"

#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/ResourceManager.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <string>

using namespace Corvel3D;

namespace {
constexpr const char* MASK_LEGEND = "\n"
                                    "        Mask Values\n"
                                    "\n"
                                    "        b - bool\n"
                                    "        i - int32\n"
                                    "        f - float\n"
                                    "        s - string\n"
                                    "        c - function/callback\n"
                                    "        x - class/instance\n"
                                    "        z - vector2D\n"
                                    "        v - vector3D\n"
                                    "        t - thiscall\n"
                                    "        | - optional arguments\n"
                                    "        * - infinite arguments\n"
                                    "        . - any type\n"
                                    "    ";

const char* BooleanText(bool bValue) { return bValue ? "true" : "false"; }

// The documented name of a property's value type, or null for types that get none.
const char* PropertyTypeName(uint8_t type) {
  switch (type) {
    case ARGUMENT_NIL: return "void";
    case ARGUMENT_BOOLEAN: return "bool";
    case ARGUMENT_STRING: return "string";
    case ARGUMENT_INTEGER: return "int";
    case ARGUMENT_FLOAT:
    case ARGUMENT_DOUBLE: return "number";
    case ARGUMENT_NETOBJECT: return "NetObject";
    case ARGUMENT_OBJECT: return "Object";
    case ARGUMENT_VECTOR2D: return "Vector2D";
    case ARGUMENT_VECTOR3D: return "Vector3D";
    case ARGUMENT_VECTOR4D: return "Vector4D";
    case ARGUMENT_MATRIX4X4: return "Matrix4x4";
    case ARGUMENT_LONGINTEGER: return "int64";
    default: return nullptr;
  }
}

TiXmlDocument NewDocument() {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  return document;
}

void AddProperty(TiXmlElement* pParent, const ReflectedProperty& property) {
  auto* pElement = new TiXmlElement("Property");
  pElement->SetAttribute("Name", property.m_Name);
  pElement->SetAttribute("ReadOnly", BooleanText(property.IsReadOnly()));
  pElement->SetAttribute("Obsolete", BooleanText(property.m_bObsolete));
  if (const char* pszType = PropertyTypeName(property.m_Type))
    pElement->SetAttribute("Type", pszType);
  pParent->LinkEndChild(pElement);
}

void AddFunction(TiXmlElement* pParent, const ReflectedFunction& function) {
  auto* pElement = new TiXmlElement("Function");
  pElement->SetAttribute("Name", function.m_Function.m_Name);
  pElement->SetAttribute("Mask", function.m_Function.m_Signature);
  pElement->SetAttribute("RequiredArguments", function.m_Function.GetRequiredArgumentCount());
  pElement->SetAttribute("Obsolete", BooleanText(function.m_bObsolete));
  pParent->LinkEndChild(pElement);
}

void SaveDefines(const std::string& path, const CDefineHandlers& defines) {
  TiXmlDocument document = NewDocument();
  auto* pRoot = new TiXmlElement("Defines");
  for (const tDefine& define : defines.GetDefines()) {
    auto* pElement = new TiXmlElement("Define");
    pElement->SetAttribute("Name", define.m_Name);
    pElement->SetAttribute("Value", std::to_string(define.GetNumber()));
    pRoot->LinkEndChild(pElement);
  }
  document.LinkEndChild(pRoot);
  document.SaveFile(path);
}

void SaveEventTypes(const std::string& path, const CEventHandlers& events) {
  TiXmlDocument document = NewDocument();
  auto* pRoot = new TiXmlElement("EventTypes");
  for (const CEventType* pType : events.GetEventTypes()) {
    pRoot->LinkEndChild(new TiXmlComment(pType->m_Description.c_str()));
    auto* pElement = new TiXmlElement("EventType");
    pElement->SetAttribute("Name", pType->m_Name);
    pElement->SetAttribute("Hash", std::to_string(pType->m_uiHash));
    if (pType->m_iArgumentCount != -1)
      pElement->SetAttribute("Arguments", pType->m_iArgumentCount);
    pElement->SetAttribute("CanPreventDefault", BooleanText(pType->m_bCancellable));
    pRoot->LinkEndChild(pElement);
  }
  document.LinkEndChild(pRoot);
  document.SaveFile(path);
}

void SaveCommands(const std::string& path, const CCommandHandlers& commands) {
  TiXmlDocument document = NewDocument();
  auto* pRoot = new TiXmlElement("Commands");
  for (const auto& [uiHash, pHandler] : commands.GetHandlers()) {
    auto* pElement = new TiXmlElement("Command");
    pElement->SetAttribute("Name", pHandler->m_Name);
    pElement->SetAttribute("Hash", std::to_string(uiHash));
    pRoot->LinkEndChild(pElement);
  }
  document.LinkEndChild(pRoot);
  document.SaveFile(path);
}
}  // namespace

void CDumpDocumentationCommandHandler::DebugDumpNamespace(const ReflectedNamespace* pNamespace, TiXmlElement* pParent) {
  auto* pElement = new TiXmlElement("Namespace");
  pElement->SetAttribute("Name", pNamespace->m_Name);
  for (const auto& pProperty : pNamespace->m_Properties)
    AddProperty(pElement, *pProperty);
  for (const auto& pFunction : pNamespace->m_Functions)
    AddFunction(pElement, *pFunction);
  for (const auto& pClass : pNamespace->m_Classes) {
    auto* pClassElement = new TiXmlElement("Class");
    pClassElement->SetAttribute("Name", pClass->m_Name);
    for (const auto& pProperty : pClass->m_Properties)
      AddProperty(pClassElement, *pProperty);
    for (const auto& pFunction : pClass->m_Functions)
      AddFunction(pClassElement, *pFunction);
    // Under the base class's element; a base not dumped yet leaves it in its namespace.
    TiXmlElement* pOwner = pElement;
    if (pClass->m_pParent != nullptr) {
      const auto it = m_Classes.find(pClass->m_pParent);
      if (it != m_Classes.end())
        pOwner = it->second;
    }
    pOwner->LinkEndChild(pClassElement);
    m_Classes[pClass.get()] = pClassElement;
  }
  for (const auto& pChild : pNamespace->m_Namespaces)
    DebugDumpNamespace(pChild.get(), pElement);
  pParent->LinkEndChild(pElement);
}

void CDumpDocumentationCommandHandler::Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) {
  CFileSystem* pFileSystem = m_pManager->GetFileSystem();
  std::string base;
  if (pFileSystem == nullptr || !pFileSystem->ResolvePath(base))
    return;
  const std::string directory = base + "Documentation";
  mkdir(directory.c_str(), 0755);

  SaveDefines(directory + "/Defines.xml", m_pManager->GetDefines());
  SaveEventTypes(directory + "/EventTypes.xml", m_pManager->GetEventHandlers());
  SaveCommands(directory + "/Commands.xml", m_pManager->GetCommandHandlers());

  TiXmlDocument document = NewDocument();
  auto* pRoot = new TiXmlElement("Documentation");
  pRoot->LinkEndChild(new TiXmlComment(MASK_LEGEND));
  DebugDumpNamespace(m_pManager->GetScripting().GetGlobal(), pRoot);
  m_Classes.clear();
  document.LinkEndChild(pRoot);
  document.SaveFile(directory + "/Documentation.xml");

  m_pOwner->GetOutputLogger()->LogFormatted(LOGTYPE_INFO, "Documentation dumped");
}
