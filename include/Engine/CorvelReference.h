#pragma once
// Object model of the engine: intrusive, atomically reference-counted objects,
// owning (Strong<T>) and self-clearing non-owning (Weak<T>) references, the
// per-object attachment slots that script engines and native modules use, and
// the link from an object to its reflected class.
//
// Ownership rules, in one place:
//  - A new object starts with a count of 1, owned by whoever created it.
//  - Strong<T> built or assigned from a raw pointer ADDS a reference. To take
//    over the creator's reference instead, use Strong<T>::Adopt(p) or
//    MakeStrong<T>(...). Detach() hands the reference back to the caller.
//  - When the count of a CBaseObject reaches zero it is destroyed, unless the
//    JavaScript wrapper attached to it takes over the end of its life.
//  - Every Weak<T> that points at an object reads null once the object dies.
//  - Counts are atomic; weak references and attachment slots are main-thread only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "Engine/CorvelContext.h"

namespace Corvel3D {

class ReflectedClass;  // the reflection registry's class record
class CArgument;       // script values (CorvelArguments.h)

namespace Interfaces {
class IBaseObject;  // module interface of an engine object
}

// Root polymorphic class; also the base of the container-format chunk classes.
class CBase {
public:
  virtual ~CBase() = default;
};

// Adds the atomic reference count. Used directly by script values.
class CRefCounted : public CBase {
public:
  CRefCounted() noexcept : m_iRefCount(1) {}
  CRefCounted(const CRefCounted&) = delete;
  CRefCounted& operator=(const CRefCounted&) = delete;
  ~CRefCounted() override = default;

  virtual int32_t GetRefCount() const;
  // Returns the new count.
  virtual int32_t AddRef();
  // Returns the new count, or 0 when the object was destroyed.
  virtual int32_t Release();

  std::atomic<int32_t> m_iRefCount;
};

// An attachment record on a CBaseObject (script wrapper, module user data). It
// is destroyed (deleted) together with the object it is attached to.
class IUserData {
public:
  virtual ~IUserData() = default;
  // Asked when the owning object's count reaches zero. Returning true means this
  // record takes over the end of the object's life: the object is not destroyed
  // now, and whoever owns the record later calls CBaseObject::Obliterate().
  virtual bool Destruct() { return false; }
};

// The shared base of every script-visible engine object.
//
// Reflection link: GetReflectedClass() reports the object's script class. The
// default returns m_pReflectedClass, which the creator sets (SetReflectedClass)
// or which derived classes ignore by overriding GetReflectedClass(). Whether an
// object is an instance of a class K (its own class or one of its ancestors) is
// answered by IsInstanceOf(), which walks parent links through the procedure
// that the reflection registry installs with SetReflectedClassParentProc().
class CBaseObject : public CRefCounted {
public:
  CBaseObject() noexcept = default;
  // Clears every weak reference, then deletes the attachment records in the
  // order user data, Lua, JavaScript, Squirrel.
  ~CBaseObject() override;

  int32_t Release() override;

  virtual ReflectedClass* GetReflectedClass();
  // A new argument value (count 1) that refers to this object. Default: an
  // ARGUMENT_OBJECT value holding one reference.
  virtual CArgument* CreateArgument();

  // Weak-slot registry, used by Weak<T>. Adding an address twice does nothing.
  void CreateReference(CBaseObject** slot);
  void RemoveReference(CBaseObject** slot);
  size_t GetWeakReferenceCount() const { return m_WeakReferences.size(); }

  // Attach a record. Each slot holds at most one; attaching to an occupied slot
  // is a programming error that keeps the existing record (and leaves ownership
  // of the rejected one with the caller). Return true when attached.
  bool AddUserData(IUserData* pData);
  bool AddScriptReference(IUserData* pData);
  bool AddJSScriptReference(IUserData* pData);
  bool AddSqScriptReference(IUserData* pData);

  // Detach a record without destroying it (e.g. when a script engine frees its
  // wrapper before the object dies). Returns the record, ownership to the caller.
  IUserData* DetachUserData() { return std::exchange(m_pUser, nullptr); }
  IUserData* DetachScriptReference() { return std::exchange(m_pScriptReference, nullptr); }
  IUserData* DetachJSScriptReference() { return std::exchange(m_pJSScriptReference, nullptr); }
  IUserData* DetachSqScriptReference() { return std::exchange(m_pSqScriptReference, nullptr); }

  // Marks the object as being destroyed and deletes it.
  void Obliterate();
  bool IsDestroying() const { return m_bDestroying; }

  void SetReflectedClass(ReflectedClass* pClass) { m_pReflectedClass = pClass; }
  // True when this object's class is pClass or has it among its ancestors.
  bool IsInstanceOf(const ReflectedClass* pClass);

  // The module-interface wrapper for this object, with one added reference,
  // created and cached on first use. Defined by the module interface code.
  Interfaces::IBaseObject* GetBaseObjectInterface();

  bool m_bDestroying = false;
  bool m_bFlag2 = false;                      // reserved for derived classes
  IUserData* m_pUser = nullptr;               // native module user data
  IUserData* m_pScriptReference = nullptr;    // Lua wrapper record
  IUserData* m_pJSScriptReference = nullptr;  // JavaScript wrapper record
  IUserData* m_pSqScriptReference = nullptr;  // Squirrel wrapper record
  std::unordered_set<CBaseObject**> m_WeakReferences;
  ReflectedClass* m_pReflectedClass = nullptr;
  // Cache of the module-interface wrapper. Owned and typed by the module
  // interface code: the wrapper holds a reference to this object and clears
  // this pointer when it is freed.
  void* m_pInterface = nullptr;
};

// Marker base of identifiable resources (textures, surfaces).
class Identifiable : public CBaseObject {};

// Reflection hook: the parent of a reflected class, or null. Installed by the
// reflection registry; until then classes are treated as having no parent.
using ReflectedClassParentProc = ReflectedClass* (*)(const ReflectedClass* pClass);
void SetReflectedClassParentProc(ReflectedClassParentProc proc);
ReflectedClassParentProc GetReflectedClassParentProc();
// True when pClass is pAncestor or pAncestor is reached through parent links.
bool IsReflectedClassOf(const ReflectedClass* pClass, const ReflectedClass* pAncestor);

// Owning smart reference. See the ownership rules at the top of this file.
template <class T>
class Strong {
public:
  Strong() noexcept = default;
  Strong(std::nullptr_t) noexcept {}
  // Adds a reference to p.
  Strong(T* p) noexcept : m_pRef(p) {
    if (m_pRef)
      m_pRef->AddRef();
  }
  Strong(const Strong& other) noexcept : Strong(other.m_pRef) {}
  Strong(Strong&& other) noexcept : m_pRef(std::exchange(other.m_pRef, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Strong(const Strong<U>& other) noexcept : Strong(other.Get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Strong(Strong<U>&& other) noexcept : m_pRef(other.Detach()) {}
  ~Strong() {
    if (m_pRef)
      m_pRef->Release();
  }

  // Takes over a reference that the caller already owns (e.g. of a new object).
  static Strong Adopt(T* p) noexcept {
    Strong s;
    s.m_pRef = p;
    return s;
  }

  Strong& operator=(T* p) noexcept {
    if (p != m_pRef) {
      if (p)
        p->AddRef();
      T* pOld = std::exchange(m_pRef, p);
      if (pOld)
        pOld->Release();
    }
    return *this;
  }
  Strong& operator=(const Strong& other) noexcept { return *this = other.m_pRef; }
  Strong& operator=(Strong&& other) noexcept {
    if (this != &other) {
      T* pOld = std::exchange(m_pRef, std::exchange(other.m_pRef, nullptr));
      if (pOld)
        pOld->Release();
    }
    return *this;
  }
  Strong& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  void Reset() noexcept {
    if (T* pOld = std::exchange(m_pRef, nullptr))
      pOld->Release();
  }
  // Gives up the reference without releasing it; the caller now owns it.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(m_pRef, nullptr); }

  T* Get() const noexcept { return m_pRef; }
  operator T*() const noexcept { return m_pRef; }
  T* operator->() const noexcept {
    CORVEL_ASSERT(m_pRef);
    return m_pRef;
  }
  T& operator*() const noexcept {
    CORVEL_ASSERT(m_pRef);
    return *m_pRef;
  }
  explicit operator bool() const noexcept { return m_pRef != nullptr; }

private:
  T* m_pRef = nullptr;
};

// Creates an object and adopts its initial reference.
template <class T, class... Args>
Strong<T> MakeStrong(Args&&... args) {
  return Strong<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Non-owning reference that reads null once its target is destroyed. T must
// derive from CBaseObject. Main thread only.
template <class T>
class Weak {
public:
  Weak() noexcept = default;
  Weak(std::nullptr_t) noexcept {}
  Weak(T* p) { Set(p); }
  Weak(const Weak& other) { Set(other.Get()); }
  // The slot address is what the target tracks, so a move re-registers.
  Weak(Weak&& other) {
    Set(other.Get());
    other.Set(nullptr);
  }
  ~Weak() { Set(nullptr); }

  Weak& operator=(T* p) {
    Set(p);
    return *this;
  }
  Weak& operator=(const Weak& other) {
    Set(other.Get());
    return *this;
  }
  Weak& operator=(Weak&& other) {
    if (this != &other) {
      Set(other.Get());
      other.Set(nullptr);
    }
    return *this;
  }
  Weak& operator=(std::nullptr_t) {
    Set(nullptr);
    return *this;
  }

  T* Get() const noexcept { return static_cast<T*>(m_pRef); }
  operator T*() const noexcept { return Get(); }
  T* operator->() const noexcept {
    CORVEL_ASSERT(m_pRef);
    return Get();
  }
  T& operator*() const noexcept {
    CORVEL_ASSERT(m_pRef);
    return *Get();
  }
  explicit operator bool() const noexcept { return m_pRef != nullptr; }

private:
  void Set(T* p) {
    CBaseObject* pNew = p;
    if (pNew == m_pRef)
      return;
    if (m_pRef)
      m_pRef->RemoveReference(&m_pRef);
    m_pRef = pNew;
    if (m_pRef)
      m_pRef->CreateReference(&m_pRef);
  }

  // Cleared by the target when it dies.
  CBaseObject* m_pRef = nullptr;
};

// Owns a plain heap object and deletes it when replaced or destroyed.
template <class T>
class AutoDelete {
public:
  AutoDelete() noexcept = default;
  explicit AutoDelete(T* p) noexcept : m_pRef(p) {}
  AutoDelete(const AutoDelete&) = delete;
  AutoDelete& operator=(const AutoDelete&) = delete;
  AutoDelete(AutoDelete&& other) noexcept : m_pRef(std::exchange(other.m_pRef, nullptr)) {}
  AutoDelete& operator=(AutoDelete&& other) noexcept {
    if (this != &other)
      *this = std::exchange(other.m_pRef, nullptr);
    return *this;
  }
  ~AutoDelete() { delete m_pRef; }

  AutoDelete& operator=(T* p) noexcept {
    if (p != m_pRef)
      delete std::exchange(m_pRef, p);
    return *this;
  }

  T* Get() const noexcept { return m_pRef; }
  T* operator->() const noexcept { return m_pRef; }
  T& operator*() const noexcept { return *m_pRef; }
  explicit operator bool() const noexcept { return m_pRef != nullptr; }
  [[nodiscard]] T* Detach() noexcept { return std::exchange(m_pRef, nullptr); }

private:
  T* m_pRef = nullptr;
};

// A reference-counted object holding one value (boxed vectors and matrices,
// script streams and text readers, weak element handles).
template <class T>
class CObjectValue : public CBaseObject {
public:
  CObjectValue() = default;
  template <class... Args>
  explicit CObjectValue(Args&&... args) : m_Value(std::forward<Args>(args)...) {}

  T& GetValue() { return m_Value; }
  const T& GetValue() const { return m_Value; }

  T m_Value{};
};

}  // namespace Corvel3D
