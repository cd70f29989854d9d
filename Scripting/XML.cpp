#include "Scripting/XML.h"

#include "Engine/CorvelHBF.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/CScripting.h"

#include <cstdlib>

using namespace Corvel3D;

std::optional<bool> ParseBooleanWord(std::string_view text) {
  if (text == "true" || text == "1")
    return true;
  if (text == "false" || text == "0")
    return false;
  return std::nullopt;
}

// ---- elements ----

CXmlElement::CXmlElement(CXmlInterface* pInterface)
    : CXmlElement(pInterface, nullptr, std::make_unique<CElementChunk>()) {}

CXmlElement::CXmlElement(CXmlInterface* pInterface, CElementChunk* pNode, std::unique_ptr<CElementChunk> pOwned)
    : m_pInterface(pInterface), m_pNode(pOwned ? pOwned.get() : pNode), m_pOwnedNode(std::move(pOwned)) {
  SetReflectedClass(pInterface->m_pElementClass);
}

CXmlElement::~CXmlElement() {
  Clear();
  DetachNode();
}

void CXmlElement::DetachNode() {
  if (m_pOwnedNode != nullptr || m_pNode == nullptr || m_pNode->GetParent() == nullptr)
    return;
  std::unique_ptr<CChunk> pChunk = m_pNode->Orphan();
  m_pOwnedNode.reset(static_cast<CElementChunk*>(pChunk.release()));
}

void CXmlElement::UpdateCache() {
  m_Children.clear();
  for (const std::unique_ptr<CChunk>& pChild : m_pNode->GetChildren()) {
    auto* pChildNode = dynamic_cast<CElementChunk*>(pChild.get());
    if (pChildNode == nullptr)
      continue;
    auto pElement = MakeStrong<CXmlElement>(m_pInterface, pChildNode, nullptr);
    pElement->m_pParent = this;
    pElement->UpdateCache();
    m_Children.push_back(std::move(pElement));
  }
}

void CXmlElement::Clear() {
  // Every child takes its node along before the cache is dropped, so that a child a
  // script still holds keeps a valid node and one nobody holds frees its own.
  std::vector<Strong<CXmlElement>> children = std::move(m_Children);
  m_Children.clear();
  for (const Strong<CXmlElement>& pChild : children) {
    pChild->Clear();
    pChild->DetachNode();
    pChild->m_pParent = nullptr;
  }
  if (m_pNode != nullptr)
    while (m_pNode->GetChildCount() != 0)
      m_pNode->GetChild(0)->Orphan();
}

// ---- documents ----

CXmlDocument::CXmlDocument(CXmlInterface* pInterface) : m_pInterface(pInterface) {
  SetReflectedClass(pInterface->m_pDocumentClass);
}

bool CXmlDocument::Load(Stream* pStream) {
  std::unique_ptr<CElementChunk> pTree = pStream != nullptr ? CElementChunk::Load(pStream) : nullptr;
  if (pTree == nullptr)
    return false;
  auto pRoot = MakeStrong<CXmlElement>(m_pInterface, nullptr, std::move(pTree));
  pRoot->UpdateCache();
  m_pRoot = std::move(pRoot);
  return true;
}

// ---- script API ----

namespace {
CXmlInterface* Xml(void* pUserData) { return static_cast<CXmlInterface*>(pUserData); }

CXmlElement* ThisElement(CNativeState* pState, void* pUserData) {
  return pState->GetThisValue<CXmlElement>(Xml(pUserData)->m_pElementClass);
}

CXmlDocument* ThisDocument(CNativeState* pState, void* pUserData) {
  return pState->GetThisValue<CXmlDocument>(Xml(pUserData)->m_pDocumentClass);
}

bool FunctionXmlDocumentCreate(CNativeState* pState, int, void* pUserData) {
  pState->ReturnNewObject(new CXmlDocument(Xml(pUserData)));
  return true;
}

bool FunctionXmlDocumentGetRootElement(CNativeState* pState, int, void* pUserData) {
  CXmlDocument* pDocument = ThisDocument(pState, pUserData);
  if (pDocument == nullptr)
    return false;
  pState->m_RVal.AddObject(pDocument->m_pRoot);
  return true;
}

bool FunctionXmlDocumentLoad(CNativeState* pState, int, void* pUserData) {
  CXmlDocument* pDocument = ThisDocument(pState, pUserData);
  if (pDocument == nullptr)
    return false;
  Stream* pStream = pState->CheckStream(0);
  if (pStream == nullptr)
    return false;
  pState->m_RVal.AddBoolean(pDocument->Load(pStream));
  return true;
}

bool FunctionXmlElementCreate(CNativeState* pState, int, void* pUserData) {
  pState->ReturnNewObject(new CXmlElement(Xml(pUserData)));
  return true;
}

bool FunctionXmlElementGetChildrenCount(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  pState->m_RVal.AddNumber(static_cast<int32_t>(pElement->GetChildren().size()));
  return true;
}

bool FunctionXmlElementGetChildren(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  auto* pArray = new CArgumentArray(pElement->GetChildren().size());
  for (const Strong<CXmlElement>& pChild : pElement->GetChildren())
    pArray->AddObject(pChild);
  pState->m_RVal.Append(pArray);
  return true;
}

bool FunctionXmlElementGetParent(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  pState->m_RVal.AddObject(pElement->GetParent());
  return true;
}

bool FunctionXmlElementGetName(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  pState->m_RVal.AddString(pElement->GetNode()->GetName());
  return true;
}

bool FunctionXmlElementGetText(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  size_t length = 0;
  const char* pszText = pElement->GetNode()->GetText(&length);
  pState->m_RVal.AddString(pszText != nullptr ? pszText : "", pszText != nullptr ? length : 0);
  return true;
}

bool FunctionXmlElementGetAttributes(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  CArgumentMap& attributes = pElement->GetNode()->GetAttributes();
  attributes.AddRef();  // the very map, not a copy
  pState->m_RVal.Append(&attributes);
  return true;
}

bool FunctionXmlElementClear(CNativeState* pState, int, void* pUserData) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  pElement->Clear();
  return true;
}

// The receiver's attribute named by argument 0, or null after recording the error.
const char* GetAttribute(CNativeState* pState, void* pUserData, size_t* pLength) {
  CXmlElement* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return nullptr;
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return nullptr;
  const char* pszValue = pElement->GetNode()->Attribute(pszName, pLength);
  if (pszValue == nullptr)
    pState->Error("attribute %s doesn't exist", pszName);
  return pszValue;
}

bool FunctionXmlElementGetStringAttribute(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* pszValue = GetAttribute(pState, pUserData, &length);
  if (pszValue == nullptr)
    return false;
  pState->m_RVal.AddString(pszValue, length);
  return true;
}

bool FunctionXmlElementGetBoolAttribute(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* pszValue = GetAttribute(pState, pUserData, &length);
  if (pszValue == nullptr)
    return false;
  const std::optional<bool> value = ParseBooleanWord(std::string_view(pszValue, length));
  if (!value.has_value())
    return pState->Error("attribute %s doesn't exist", pState->CheckString(0));
  pState->m_RVal.AddBoolean(*value);
  return true;
}

bool FunctionXmlElementGetIntegerAttribute(CNativeState* pState, int, void* pUserData) {
  const char* pszValue = GetAttribute(pState, pUserData, nullptr);
  if (pszValue == nullptr)
    return false;
  pState->m_RVal.AddNumber(static_cast<int32_t>(std::strtol(pszValue, nullptr, 10)));
  return true;
}

bool FunctionXmlElementGetFloatAttribute(CNativeState* pState, int, void* pUserData) {
  const char* pszValue = GetAttribute(pState, pUserData, nullptr);
  if (pszValue == nullptr)
    return false;
  pState->m_RVal.AddNumber(std::strtof(pszValue, nullptr));
  return true;
}
}  // namespace

void CXmlInterface::RegisterFunctions(CScripting*, ReflectedNamespace* pNamespace) {
  m_pElementClass = pNamespace->NewClass("XmlElement");
  m_pElementClass->RegisterConstructor("t", FunctionXmlElementCreate, this);
  m_pElementClass->AddProperty(this, "childrenCount", ARGUMENT_INTEGER, FunctionXmlElementGetChildrenCount, nullptr);
  m_pElementClass->AddProperty(this, "children", ARGUMENT_ARRAY, FunctionXmlElementGetChildren, nullptr);
  m_pElementClass->AddProperty(this, "parent", ARGUMENT_OBJECT, FunctionXmlElementGetParent, nullptr);
  m_pElementClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionXmlElementGetName, nullptr);
  m_pElementClass->AddProperty(this, "text", ARGUMENT_STRING, FunctionXmlElementGetText, nullptr);
  m_pElementClass->AddProperty(this, "attributes", ARGUMENT_MAP, FunctionXmlElementGetAttributes, nullptr);
  m_pElementClass->RegisterFunction("clear", "t", FunctionXmlElementClear, this);
  m_pElementClass->RegisterFunction("getStringAttribute", "ts", FunctionXmlElementGetStringAttribute, this);
  m_pElementClass->RegisterFunction("getBoolAttribute", "ts", FunctionXmlElementGetBoolAttribute, this);
  m_pElementClass->RegisterFunction("getIntegerAttribute", "ts", FunctionXmlElementGetIntegerAttribute, this);
  m_pElementClass->RegisterFunction("getFloatAttribute", "ts", FunctionXmlElementGetFloatAttribute, this);

  m_pDocumentClass = pNamespace->NewClass("XmlDocument");
  m_pDocumentClass->RegisterConstructor("t", FunctionXmlDocumentCreate, this);
  m_pDocumentClass->AddProperty(this, "rootElement", ARGUMENT_OBJECT, FunctionXmlDocumentGetRootElement, nullptr);
  m_pDocumentClass->RegisterFunction("load", "tx", FunctionXmlDocumentLoad, this);
}
