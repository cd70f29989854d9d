#pragma once

// Events: named event types that native code creates and triggers, and the handlers that
// scripts (and native code) attach to them. A handler may be bound to one source object and
// then only runs when the trigger's source argument is that object. Handlers may be added or
// removed while a trigger of the same type is running.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvel3D {
class CScripting;
class ReflectedClass;
class ReflectedNamespace;
}  // namespace Corvel3D

class CEventHandlers;
class CEventType;
class CResource;

// The object handed to handlers as their first argument (script class "Event").
class CEvent : public Corvel3D::CBaseObject {
public:
  explicit CEvent(CEventType* pType);

  CEventType* m_pType;
};

// The event of a cancellable trigger (script class "CancellableEvent").
class CCancellableEvent : public CEvent {
public:
  explicit CCancellableEvent(CEventType* pType);

  bool m_bDefaultPrevented = false;
};

class CEventHandler {
public:
  CEventHandler() = default;
  virtual ~CEventHandler() = default;
  CEventHandler(const CEventHandler&) = delete;
  CEventHandler& operator=(const CEventHandler&) = delete;

  virtual void Execute(CEvent* pEvent, const char* pszTarget, const Corvel3D::CArgumentArray& arguments) = 0;

  // True when the handler runs for a trigger whose source is pSource (null: none).
  bool Accepts(Corvel3D::CBaseObject* pSource) const;
  void Bind(Corvel3D::CBaseObject* pSource);

  CEventHandlers* m_pOwner = nullptr;
  Corvel3D::Weak<Corvel3D::CBaseObject> m_pSource;
  bool m_bBound = false;    // a bound handler whose source died never runs again
  bool m_bRemoved = false;  // taken out while its type was being triggered
  CResource* m_pResource = nullptr;
};

// Calls a script function with the event object followed by the trigger's arguments.
class CScriptEventHandler : public CEventHandler {
public:
  explicit CScriptEventHandler(Corvel3D::CFunction* pFunction) : m_pFunction(pFunction) {}

  void Execute(CEvent* pEvent, const char* pszTarget, const Corvel3D::CArgumentArray& arguments) override;

  Corvel3D::Strong<Corvel3D::CFunction> m_pFunction;
};

class CEventType {
public:
  CEventType(CEventHandlers* pOwner, std::string_view name, std::string_view description, int32_t iArgumentCount,
             bool bCancellable);
  ~CEventType();
  CEventType(const CEventType&) = delete;
  CEventType& operator=(const CEventType&) = delete;

  // Plain trigger; true when at least one handler ran.
  bool Trigger(const Corvel3D::CArgumentArray& arguments);
  // Cancellable trigger; reports whether a handler prevented the default action.
  bool Trigger(const Corvel3D::CArgumentArray& arguments, bool& bPrevented);
  bool TriggerWithEvent(CEvent* pEvent, const Corvel3D::CArgumentArray& arguments);

  void AddHandler(std::unique_ptr<CEventHandler> pHandler);
  // Handlers owned by the resource (every handler for null). Returns how many went.
  size_t RemoveHandlers(const CResource* pResource);
  // Exactly the handlers owned by pResource (resource-less ones for null).
  size_t RemoveOwnedHandlers(const CResource* pResource);
  // Handlers bound to the object, restricted to the resource's when one is given.
  size_t RemoveHandlersWithSource(const Corvel3D::CBaseObject* pSource, const CResource* pResource);
  size_t GetHandlerCount() const;
  bool HasHandlers() const;

  bool IsBindable() const { return m_iSourceArgument != -1; }

  CEventHandlers* m_pOwner;
  uint32_t m_uiHash;
  std::string m_Name;
  std::string m_Description;
  std::string m_ArgumentNames;  // "client, reason": what handlers get after the event; may be empty
  int32_t m_iArgumentCount;
  bool m_bCancellable;
  int32_t m_iSourceArgument = -1;

private:
  template <class Predicate>
  size_t RemoveIf(Predicate predicate);
  void Compact();

  std::vector<std::unique_ptr<CEventHandler>> m_Handlers;
  int m_iTriggerDepth = 0;
  bool m_bNeedsCompact = false;
};

class CEventHandlers {
public:
  CEventHandlers();
  ~CEventHandlers();
  CEventHandlers(const CEventHandlers&) = delete;
  CEventHandlers& operator=(const CEventHandlers&) = delete;

  static uint32_t HashName(std::string_view name);

  // Null when a type of that name (case-insensitively) exists already.
  CEventType* CreateEventType(std::string_view name, std::string_view description, int32_t iArgumentCount,
                              bool bCancellable);

  // A built-in event type as the server and the game declare theirs.
  struct tEventTypeInfo {
    const char* m_pszName;
    const char* m_pszDescription;
    int32_t m_iArguments;
    bool m_bCancellable;
    // The argument handlers can be bound to; -1 when the type is not bindable.
    int32_t m_iSourceArgument = -1;
    const char* m_pszArgumentNames = nullptr;  // what handlers get after the event, for the reference
  };
  // Every type of the table, in order.
  void CreateEventTypes(std::span<const tEventTypeInfo> types);
  CEventType* GetEventType(std::string_view name) const;
  // Every type in creation order.
  const std::vector<CEventType*>& GetEventTypes() const { return m_Order; }

  // Over every type: the resource's handlers, or the handlers bound to an object.
  void RemoveHandlers(const CResource* pResource);
  void RemoveHandlersWithSource(const Corvel3D::CBaseObject* pSource, const CResource* pResource);

  // The classes "Event" and "CancellableEvent" and the script functions, in pNamespace.
  void RegisterFunctions(Corvel3D::CScripting* pScripting, Corvel3D::ReflectedNamespace* pNamespace);

  Corvel3D::ReflectedClass* m_pEventClass = nullptr;
  Corvel3D::ReflectedClass* m_pCancellableEventClass = nullptr;

private:
  std::unordered_map<uint32_t, std::unique_ptr<CEventType>> m_Types;
  std::vector<CEventType*> m_Order;
};
