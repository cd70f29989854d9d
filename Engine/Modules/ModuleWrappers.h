#pragma once
// The wrappers through which native modules see engine objects. Each holds a
// plain reference count (modules run on the main thread only) and its engine
// object, which caches a pointer to its one wrapper: asking twice gives the same
// wrapper with one more reference. At count 0 a wrapper clears that pointer and
// frees itself. Wrappers of values and objects hold a strong reference; those of
// namespaces, classes and the scripting layer are told when their object goes
// and then report it as gone.
//
// Every interface pointer a module passes back is looked up among the live
// wrappers first (LiveWrappers), so a null, foreign or already freed pointer
// gives a result code instead of a crash.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelModule.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReference.h"
#include "Engine/CorvelReflection.h"

namespace Corvel3D::Interfaces {

// The interface pointers of live wrappers, per interface type.
template <class I>
std::unordered_set<const I*>& LiveWrappers() {
  static std::unordered_set<const I*> s_Live;
  return s_Live;
}

// The wrapper behind an interface pointer the engine handed out, or null for a
// null or unknown pointer.
template <class Impl, class I>
Impl* FromInterface(I* pInterface) {
  if (!pInterface || !LiveWrappers<I>().contains(pInterface))
    return nullptr;
  return static_cast<Impl*>(pInterface);
}

template <class I>
void RegisterLive(const I* pInterface) {
  LiveWrappers<I>().insert(pInterface);
}
template <class I>
void UnregisterLive(const I* pInterface) {
  LiveWrappers<I>().erase(pInterface);
}

// Reference counting and the interface query shared by every wrapper. Derived
// classes answer Query() with the interface pointer for an identifier, or null.
template <class... Bases>
class TWrapper : public Bases... {
public:
  TWrapper() { (RegisterLive(static_cast<const Bases*>(this)), ...); }
  // For a wrapper that modules never hand back to the engine (the call state): no
  // registration, which keeps each call free of allocations.
  struct tUntracked {};
  explicit TWrapper(tUntracked) : m_bTracked(false) {}
  TWrapper(const TWrapper&) = delete;
  TWrapper& operator=(const TWrapper&) = delete;

  Result GetInterface(const tUUID& id, void** out) override {
    if (!out)
      return RESULT_NULL_POINTER;
    void* pFound = Query(id);
    if (!pFound)
      return RESULT_NOT_FOUND;
    *out = pFound;
    return RESULT_OK;
  }
  uint32_t AddRef() override { return ++m_uiRefCount; }
  uint32_t Release() override {
    if (--m_uiRefCount != 0)
      return m_uiRefCount;
    delete this;
    return 0;
  }

protected:
  virtual ~TWrapper() {
    if (m_bTracked)
      (UnregisterLive(static_cast<const Bases*>(this)), ...);
  }
  // The pointer to hand out for id with one reference added, or null.
  virtual void* Query(const tUUID& id) = 0;
  // Adds a reference and gives this wrapper as the interface I.
  template <class I>
  void* Give() {
    AddRef();
    return static_cast<I*>(this);
  }

  uint32_t m_uiRefCount = 1;
  bool m_bTracked = true;
};

// Module user data on an engine object: the private pointer and the one
// destruction callback (in the object's module user-data slot).
class CEventDestruction : public IUserData {
public:
  ~CEventDestruction() override;

  CBaseObject* m_pObject = nullptr;
  void* m_pPrivate = nullptr;
  DestructorFunction m_pfnDestructor = nullptr;
  void* m_pUserData = nullptr;
};

class CArgumentImpl;
class CReflectedClassImpl;

// IBaseObject of any engine object, also its IFunction when it is a function and
// its IStream when it is a stream or a script Stream instance.
class CBaseObjectImpl final : public TWrapper<IBaseObject, IFunction, IStream> {
public:
  // The wrapper of the object with one more reference (made on first request).
  static CBaseObjectImpl* Wrap(CBaseObject* pObject);
  // Called when the object dies while a wrapper still exists.
  static void Detach(CBaseObject* pObject);

  CBaseObject* GetObject() const { return m_pObject.Get(); }
  bool IsFunction() const;
  bool IsStream() const;
  // The engine stream: of a Stream, or held by a script Stream instance.
  Stream* GetStream() const;

  Result SetPrivate(void* data) override;
  void* GetPrivate() override;
  Result IsA(IReflectedClass* type) override;
  Result AddDestructor(DestructorFunction function, void* userData) override;
  Result AssignClass(IReflectedClass* type) override;
  Result GetReflectedClass(IReflectedClass** out) override;
  Result Call(IArray* arguments, IArray* results) override;

private:
  explicit CBaseObjectImpl(CBaseObject* pObject);
  ~CBaseObjectImpl() override;
  void* Query(const tUUID& id) override;
  CEventDestruction* GetModuleData(bool bCreate);

  Strong<CBaseObject> m_pObject;
};

// IArgument of any value, also its IArray (arrays) or IDictionary (maps).
class CArgumentImpl final : public TWrapper<IArgument, IArray, IDictionary> {
public:
  static CArgumentImpl* Wrap(CArgument* pValue);
  // Wraps a new value, taking over its creation reference.
  static CArgumentImpl* Adopt(CArgument* pValue);
  // The value behind a module's pointer; null for a null, foreign or freed one
  // (ToArray also for a value that is not an array).
  static CArgument* ToValue(IArgument* pInterface);
  static CArgumentArray* ToArray(IArray* pInterface);

  CArgument* GetValue() const { return m_pValue.Get(); }

  // IArgument
  Result Clone(IArgument** out) override;
  uint8_t GetType() override;
  const char* GetTypeName() override;
  bool IsNull() override;
  bool IsBoolean() override;
  bool IsString() override;
  bool IsObject() override;
  bool IsVector2D() override;
  bool IsVector3D() override;
  bool IsVector4D() override;
  bool IsMatrix4x4() override;
  bool IsNumber() override;
  bool IsArray() override;
  bool IsDictionary() override;
  bool IsFunction() override;
  Result ToBoolean() override;
  Result ToString(const char** text, size_t* length) override;
  Result ToObject(IBaseObject** out, IReflectedClass* type) override;
  Result ToVector2D(float& x, float& y) override;
  Result ToVector3D(float& x, float& y, float& z) override;
  Result ToVector4D(float& x, float& y, float& z, float& w) override;
  Result ToMatrix4x4(float* m16) override;
  Result ToInt32(int32_t& out) override;
  Result ToUInt32(uint32_t& out) override;
  Result ToInt64(int64_t& out) override;
  Result ToUInt64(uint64_t& out) override;
  Result ToSingle(float& out) override;
  Result ToDouble(double& out) override;
  Result ToFunction(IFunction** out) override;
  Result ToStream(IStream** out) override;

  // IArray and IDictionary (Clear and Resize serve both)
  size_t GetCount() override;
  Result GetAt(size_t index, IArgument** out) override;
  Result Clear() override;
  Result Resize(size_t n) override;
  Result Insert(IArgument* value) override;
  Result Move(IArray* destination) override;
  Result Remove(const char* key) override;
  Result Get(const char* key, IArgument** out) override;
  Result Set(const char* key, IArgument* value) override;

private:
  explicit CArgumentImpl(CArgument* pValue);
  ~CArgumentImpl() override;
  Result GetInterface(const tUUID& id, void** out) override;
  void* Query(const tUUID& id) override;
  CArgumentArray* AsArray() const;
  CArgumentMap* AsMap() const;

  Strong<CArgument> m_pValue;
};

class CReflectedNamespaceImpl final : public TWrapper<IReflectedNamespace> {
public:
  static CReflectedNamespaceImpl* Wrap(ReflectedNamespace* pNamespace);
  // Called by a namespace that goes away while its wrapper lives.
  static void Detach(ReflectedNamespace* pNamespace);

  Result Clear() override;
  Result GetNamespace(const char* name, IReflectedNamespace** out) override;
  Result AddNamespace(const char* name, IReflectedNamespace** out) override;
  Result RegisterFunction(const char* name, const char* signature, NativeFunction function, void* userData) override;
  Result AddProperty(void* userData, const char* name, uint8_t type, NativeFunction getter,
                     NativeFunction setter) override;
  Result NewClass(IReflectedClass** out, const char* name, IReflectedClass* base) override;
  const char* GetName() override;

private:
  explicit CReflectedNamespaceImpl(ReflectedNamespace* pNamespace);
  ~CReflectedNamespaceImpl() override;
  void* Query(const tUUID& id) override;

  ReflectedNamespace* m_pNamespace;  // null once the namespace is gone
};

class CReflectedClassImpl final : public TWrapper<IReflectedClass> {
public:
  static CReflectedClassImpl* Wrap(ReflectedClass* pClass);
  static void Detach(ReflectedClass* pClass);
  // The engine class behind a module's class pointer; null for a null, foreign
  // or dead one.
  static ReflectedClass* ToClass(IReflectedClass* pInterface);

  const char* GetName() override;
  Result Clear() override;
  Result IsA(IReflectedClass* other) override;
  Result RegisterConstructor(const char* signature, NativeFunction function, void* userData) override;
  Result RegisterClone(NativeFunction function, void* userData) override;
  Result RegisterMove(NativeFunction function, void* userData) override;
  Result RegisterToString(NativeFunction function, void* userData) override;
  Result RegisterFunction(const char* name, const char* signature, NativeFunction function, void* userData) override;
  Result AddProperty(void* userData, const char* name, uint8_t type, NativeFunction getter,
                     NativeFunction setter) override;

private:
  explicit CReflectedClassImpl(ReflectedClass* pClass);
  ~CReflectedClassImpl() override;
  void* Query(const tUUID& id) override;
  Result SetHook(ReflectedHook& hook, const char* name, NativeFunction function, void* userData);

  ReflectedClass* m_pClass;  // null once the class is gone
};

// The state of one native call into a module; lives on the stack for the call.
class CNativeStateImpl final : public TWrapper<INativeState> {
public:
  explicit CNativeStateImpl(CNativeState* pState) : TWrapper(tUntracked{}), m_pState(pState) {}
  ~CNativeStateImpl() override = default;
  // Stack-held: the last Release does not free it.
  uint32_t Release() override { return m_uiRefCount > 0 ? --m_uiRefCount : 0; }

  Result SetError(const char* format, ...) override;
  Result GetArgument(size_t index, IArgument** out) override;
  bool CheckBoolean(size_t index, bool& out) override;
  bool CheckInt32(size_t index, int32_t& out) override;
  bool CheckUInt32(size_t index, uint32_t& out) override;
  bool CheckInt64(size_t index, int64_t& out) override;
  bool CheckUInt64(size_t index, uint64_t& out) override;
  bool CheckSingle(size_t index, float& out) override;
  bool CheckDouble(size_t index, double& out) override;
  const char* CheckString(size_t index, size_t* length) override;
  bool CheckVector2D(size_t index, float& x, float& y) override;
  bool CheckVector3D(size_t index, float& x, float& y, float& z) override;
  bool CheckVector4D(size_t index, float& x, float& y, float& z, float& w) override;
  bool CheckMatrix4x4(size_t index, float* m16) override;
  bool CheckClass(IReflectedClass* type, size_t index, bool nullable, IBaseObject** out) override;
  bool CheckObject(size_t index, IBaseObject** out) override;
  bool CheckFunction(size_t index, IFunction** out) override;
  bool CheckStream(size_t index, IStream** out) override;
  bool CheckThis(IBaseObject** out, IReflectedClass* type) override;
  Result GetThis(IBaseObject** out, IReflectedClass* type) override;
  Result Return(IArgument* value) override;
  Result ReturnNull() override;
  Result ReturnUndefined() override;
  Result ReturnBoolean(bool value) override;
  Result ReturnString(const char* text, size_t length) override;
  Result ReturnStringZ(const char* text) override;
  Result ReturnInt32(int32_t value) override;
  Result ReturnUInt32(uint32_t value) override;
  Result ReturnInt64(int64_t value) override;
  Result ReturnUInt64(uint64_t value) override;
  Result ReturnSingle(float value) override;
  Result ReturnDouble(double value) override;
  Result ReturnVector2D(float x, float y) override;
  Result ReturnVector3D(float x, float y, float z) override;
  Result ReturnVector4D(float x, float y, float z, float w) override;
  Result ReturnMatrix4x4(const float* m16) override;
  Result ReturnObject(IBaseObject* object) override;
  Result ReturnStream(IStream* stream) override;

private:
  void* Query(const tUUID& id) override;
  // RESULT_OK when the call may still return a value.
  Result CanReturn() const;

  CNativeState* m_pState;
};

// Runs a module callback on a native call (installed as the reflection's module adapter).
bool CallModuleFunction(ModuleCallback callback, CNativeState* pState, int argc, void* pUserData);

class CScriptingImpl final : public TWrapper<IScripting> {
public:
  static CScriptingImpl* Wrap(CModuleHost& host);
  // The host of a module's scripting pointer, or null (null, foreign, host gone).
  static CModuleHost* ToHost(IScripting* pInterface);

  Result GetGlobal(IReflectedNamespace** out) override;
  Result CollectGarbage() override;
  Result GetDefineHandlers(IDefineHandlers** out) override;

  CModuleHost* GetHost() const { return *m_pHost; }

private:
  explicit CScriptingImpl(CModuleHost& host);
  ~CScriptingImpl() override;
  void* Query(const tUUID& id) override;

  std::shared_ptr<CModuleHost*> m_pHost;
};

class CDefineHandlersImpl final : public TWrapper<IDefineHandlers> {
public:
  static CDefineHandlersImpl* Wrap(CModuleHost& host);

  Result DefineSigned(const char* name, int32_t value) override;
  Result DefineUnsigned(const char* name, uint32_t value) override;

private:
  explicit CDefineHandlersImpl(CModuleHost& host);
  ~CDefineHandlersImpl() override;
  void* Query(const tUUID& id) override;
  CDefineHandlers* GetDefines() const;

  std::shared_ptr<CModuleHost*> m_pHost;
};

class CModuleInterfaceImpl final : public TWrapper<IModuleInterface> {
public:
  explicit CModuleInterfaceImpl(CModuleHost& host) : m_pHost(host.GetLiveCell()) {}

  Result GetAPIVersion(unsigned& major, unsigned& minor) override;
  Result CreateInstance(const tUUID& id, void** out) override;
  Result GetScripting(IScripting** out) override;
  Result GetNamespace(IReflectedNamespace** out) override;
  Result SetInternalName(const char* name) override;
  Result Log(unsigned type, const char* text) override;
  Result SetError(const char* text) override;
  const char* GetError() override;

  bool HasFailed() const { return m_bFailed; }

private:
  ~CModuleInterfaceImpl() override;
  void* Query(const tUUID& id) override;

  std::shared_ptr<CModuleHost*> m_pHost;
  CReflectedNamespaceImpl* m_pNamespace = nullptr;  // one reference, once SetInternalName ran
  bool m_bFailed = false;
  std::string m_ErrorCopy;
};

class CArgumentFactoryImpl final : public TWrapper<IArgumentFactory> {
public:
  CArgumentFactoryImpl() = default;

  Result CreateNull(IArgument** out) override;
  Result CreateBoolean(IArgument** out, bool value) override;
  Result CreateString(IArgument** out, const char* text, size_t length) override;
  Result CreateStringZ(IArgument** out, const char* text) override;
  Result CreateObject(IArgument** out, IBaseObject* object) override;
  Result CreateVector2D(IArgument** out, float x, float y) override;
  Result CreateVector3D(IArgument** out, float x, float y, float z) override;
  Result CreateVector4D(IArgument** out, float x, float y, float z, float w) override;
  Result CreateMatrix4x4(IArgument** out, const float* m16) override;
  Result CreateInt32(IArgument** out, int32_t value) override;
  Result CreateUInt32(IArgument** out, uint32_t value) override;
  Result CreateInt64(IArgument** out, int64_t value) override;
  Result CreateUInt64(IArgument** out, uint64_t value) override;
  Result CreateSingle(IArgument** out, float value) override;
  Result CreateDouble(IArgument** out, double value) override;
  Result CreateArray(IArgument** out) override;
  Result CreateDictionary(IArgument** out) override;
  Result CreateUndefined(IArgument** out) override;
  Result CreateFunction(IArgument** out, IScripting* scripting, NativeFunction function, void* userData) override;

private:
  ~CArgumentFactoryImpl() override = default;
  void* Query(const tUUID& id) override;
};

// A function value whose body is a module callback.
class CInlineFunction final : public CFunction {
public:
  CInlineFunction(CModuleHost& host, NativeFunction function, void* pUserData);
  bool Call(const CArgumentArray& args, CReturnValue* result) override;

private:
  std::shared_ptr<CModuleHost*> m_pHost;
  NativeFunction m_pfnFunction;
  void* m_pUserData;
};

// While a module registers, every function it adds to the reflection tree is
// noted, so that a registration that fails can be undone: its library closes,
// and nothing may call into it afterwards.
void NoteRegistration(ScriptFunction* pFunction);

// Unsigned numbers keep their value: one that does not fit the signed code of
// its width is stored in the next wider one.
CArgument* MakeUnsigned32(uint32_t value);
CArgument* MakeUnsigned64(uint64_t value);

}  // namespace Corvel3D::Interfaces
