#pragma once

// The XML script classes "XmlDocument" and "XmlElement": read-only views of an element tree
// loaded from a stream (XML text or the binary element container). Every node of a loaded
// tree is wrapped once, at load time.

#include "Engine/CorvelReference.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace Corvel3D {
class CElementChunk;
class CScripting;
class ReflectedClass;
class ReflectedNamespace;
class Stream;
}  // namespace Corvel3D

class CXmlInterface;

class CXmlElement : public Corvel3D::CBaseObject {
public:
  // A new element on an empty node.
  explicit CXmlElement(CXmlInterface* pInterface);
  // Wraps a node owned by its parent node (pOwned null) or by this element.
  CXmlElement(CXmlInterface* pInterface, Corvel3D::CElementChunk* pNode,
              std::unique_ptr<Corvel3D::CElementChunk> pOwned);
  ~CXmlElement() override;

  // Wraps every child node, depth first.
  void UpdateCache();
  // Removes every child, depth first; children still held keep their own nodes.
  void Clear();

  Corvel3D::CElementChunk* GetNode() const { return m_pNode; }
  CXmlElement* GetParent() const { return m_pParent.Get(); }
  const std::vector<Corvel3D::Strong<CXmlElement>>& GetChildren() const { return m_Children; }

  CXmlInterface* m_pInterface;

private:
  // Takes the node out of its parent node, so that this element owns it.
  void DetachNode();

  Corvel3D::CElementChunk* m_pNode;
  std::unique_ptr<Corvel3D::CElementChunk> m_pOwnedNode;
  Corvel3D::Weak<CXmlElement> m_pParent;
  std::vector<Corvel3D::Strong<CXmlElement>> m_Children;
};

class CXmlDocument : public Corvel3D::CBaseObject {
public:
  explicit CXmlDocument(CXmlInterface* pInterface);

  // Replaces the root by the tree read from the stream; false (root kept) on failure.
  bool Load(Corvel3D::Stream* pStream);

  CXmlInterface* m_pInterface;
  Corvel3D::Strong<CXmlElement> m_pRoot;
};

class CXmlInterface {
public:
  CXmlInterface() = default;

  void RegisterFunctions(Corvel3D::CScripting* pScripting, Corvel3D::ReflectedNamespace* pNamespace);

  Corvel3D::ReflectedClass* m_pDocumentClass = nullptr;
  Corvel3D::ReflectedClass* m_pElementClass = nullptr;
};

// Exactly "true" or "1" is true, exactly "false" or "0" is false, anything else is no boolean.
std::optional<bool> ParseBooleanWord(std::string_view text);
