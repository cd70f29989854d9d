#pragma once

// Key binds: functions called when a client reports a key press or release. Several binds
// may share a key; they run in the order they were added. Binds removed while a key event is
// being dispatched are only marked and destroyed once the dispatch is over.

#include "Engine/CorvelReference.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Corvel3D {
class CFunction;
class CScripting;
class ReflectedClass;
class ReflectedNamespace;
class Stream;
}  // namespace Corvel3D

class CKeyBinds;
class CNetMachine;
class CResource;

enum eKeyState : int32_t {
  KEY_STATE_UP = 0,
  KEY_STATE_DOWN = 1,
  KEY_STATE_BOTH = 2,
};

// Script class "KeyEvent".
class CKeyEvent : public Corvel3D::CBaseObject {
public:
  explicit CKeyEvent(CKeyBinds* pOwner);

  CKeyBinds* m_pOwner;
  bool m_bDefaultPrevented = false;
  int32_t m_iScanCode = 0;
  int32_t m_iKeyCode = 0;
  uint16_t m_usModState = 0;
  int32_t m_iRepeat = 0;
  bool m_bDown = false;
};

class CKeyBind {
public:
  CKeyBind() = default;
  virtual ~CKeyBind() = default;
  CKeyBind(const CKeyBind&) = delete;
  CKeyBind& operator=(const CKeyBind&) = delete;

  virtual void Execute(CNetMachine* pClient, CKeyEvent* pEvent) = 0;

  bool m_bRemoved = false;
  CKeyBinds* m_pOwner = nullptr;
  CResource* m_pResource = nullptr;
  int32_t m_iKey = 0;
  int32_t m_iKeyState = KEY_STATE_DOWN;
  bool m_bRepeat = false;
};

// Calls a script function with the key event and, on the server, the client.
class CScriptKeyBind : public CKeyBind {
public:
  explicit CScriptKeyBind(Corvel3D::CFunction* pFunction);
  ~CScriptKeyBind() override;

  void Execute(CNetMachine* pClient, CKeyEvent* pEvent) override;

  Corvel3D::Strong<Corvel3D::CFunction> m_pFunction;
};

class CKeyBinds {
public:
  // How a client is handed to scripts (the client object, or null).
  using ClientObjectGetter = std::function<Corvel3D::CBaseObject*(CNetMachine*)>;

  CKeyBinds() = default;
  ~CKeyBinds();
  CKeyBinds(const CKeyBinds&) = delete;
  CKeyBinds& operator=(const CKeyBinds&) = delete;

  void AddBind(std::unique_ptr<CKeyBind> pBind);
  // Binds of the key owned by the resource (every bind of the key for null).
  bool RemoveBinds(int32_t iKey, const CResource* pResource);
  // Every bind of the resource (every bind for null).
  void RemoveHandlers(const CResource* pResource);
  size_t GetCount() const;

  // Runs the binds of the event's key that match its state and repeat count.
  void Dispatch(CNetMachine* pClient, CKeyEvent* pEvent);
  // Reads a key packet body (down flag, scan code, key code, modifiers, repeat count) and
  // dispatches it. False when the body is too short.
  bool ProcessKeyPacket(CNetMachine* pClient, Corvel3D::Stream* pBody);

  bool IsServerSide() const { return m_bServerSide; }
  void SetServerSide(bool bServerSide) { m_bServerSide = bServerSide; }
  void SetClientObjectGetter(ClientObjectGetter getter) { m_GetClientObject = std::move(getter); }
  // The client as scripts see it: the getter's answer when one is set, else the machine itself.
  Corvel3D::CBaseObject* GetClientObject(CNetMachine* pClient) const;

  // The class "KeyEvent" and the key-bind functions, in pNamespace.
  void RegisterFunctions(Corvel3D::CScripting* pScripting, Corvel3D::ReflectedNamespace* pNamespace);

  Corvel3D::ReflectedClass* m_pKeyEventClass = nullptr;

private:
  template <class Predicate>
  bool RemoveIf(Predicate predicate);
  void CollectRemoved();

  std::multimap<int32_t, std::unique_ptr<CKeyBind>> m_Binds;
  int m_iDepth = 0;
  bool m_bServerSide = false;
  ClientObjectGetter m_GetClientObject;
};
