#pragma once
// The language-neutral scripting layer: the reflection tree every engine turns
// into its own functions and classes, the table of engines, and the abstract
// engine and environment types. Outside the engines, everything deals only in
// CArgument, CFunction and CScriptEnvironment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReference.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/ScriptWatchdog.h"

namespace Corvel3D {

class CScripting;
class Stream;

// A script environment: one resource's global scope in one engine.
class CScriptEnvironment {
public:
  virtual ~CScriptEnvironment() = default;
  // The owner is done with the environment and drops its hold on it.
  virtual void Destroy() = 0;
  // Compiles the whole stream as one script named `name` and runs it here.
  virtual bool DoFile(Stream* pStream, const char* name) = 0;

  CBaseObject* m_pResource = nullptr;
  std::string m_Name;  // the resource's name, for messages
};

// One language engine.
class CScriptingVM {
public:
  CScriptingVM(CScripting* pScripting, uint32_t id) : m_pScripting(pScripting), m_uiID(id) {}
  virtual ~CScriptingVM() = default;
  CScriptingVM(const CScriptingVM&) = delete;
  CScriptingVM& operator=(const CScriptingVM&) = delete;

  // Builds the engine's class objects for the whole reflection tree.
  virtual bool DefineClasses() = 0;
  virtual void CollectGarbage() = 0;
  // A new environment for the named resource; the caller ends it with Destroy().
  virtual CScriptEnvironment* CreateEnvironment(const char* name) = 0;
  // Makes the running script fail from its next step on, until ClearInterrupt;
  // called on the watchdog thread.
  virtual void RequestInterrupt() {}
  virtual void ClearInterrupt() {}
  // The most one resource's scripts may hold; an engine whose one heap serves
  // every resource applies it to that heap. 0 is unlimited.
  virtual void SetMemoryLimit(size_t bytes) { (void)bytes; }

  CScripting* GetScripting() const { return m_pScripting; }
  uint32_t GetID() const { return m_uiID; }

  // The environments currently executing, newest last. The engine decides what
  // hold it keeps on them while they are on the stack.
  CScriptEnvironment* GetCurrentEnvironment() const {
    return m_ExecutingEnvironments.empty() ? nullptr : m_ExecutingEnvironments.back();
  }
  CBaseObject* GetCurrentResource() const {
    const CScriptEnvironment* pEnvironment = GetCurrentEnvironment();
    return pEnvironment ? pEnvironment->m_pResource : nullptr;
  }
  size_t GetExecutingCount() const { return m_ExecutingEnvironments.size(); }

protected:
  void PushEnvironment(CScriptEnvironment* pEnvironment) { m_ExecutingEnvironments.push_back(pEnvironment); }
  void PopEnvironment() { m_ExecutingEnvironments.pop_back(); }
  // Calls define for each class of the reflection tree the engine keeps no record
  // of yet, namespace by namespace; false as soon as one fails.
  bool DefineNewClasses(const std::function<bool(ReflectedClass*)>& define);
  // Drops the engine's record from every class of the tree (when it shuts down).
  void RemoveClassRecords();

  CScripting* m_pScripting;
  uint32_t m_uiID;

private:
  std::vector<CScriptEnvironment*> m_ExecutingEnvironments;
};

// Named integer constants defined as globals in every new environment.
class IScriptConstants {
public:
  virtual ~IScriptConstants() = default;
  virtual size_t GetConstantCount() const = 0;
  // Name, whether it is an unsigned 32-bit value, and the 32 bits.
  virtual bool GetConstant(size_t index, const char*& name, bool& bUnsigned, uint32_t& value) const = 0;

  // Calls visit(name, value) for every readable constant with the number scripts see (an
  // unsigned constant stays positive); stops and answers false when visit does.
  template <class Visit>
  bool ForEach(Visit&& visit) const {
    for (size_t i = 0, count = GetConstantCount(); i < count; ++i) {
      const char* name = nullptr;
      bool bUnsigned = false;
      uint32_t value = 0;
      if (!GetConstant(i, name, bUnsigned, value) || !name)
        continue;
      if (!visit(name, bUnsigned ? static_cast<int64_t>(value) : static_cast<int64_t>(static_cast<int32_t>(value))))
        return false;
    }
    return true;
  }
};

// A simple constant list, enough for tests and for code that defines constants directly.
class CScriptConstantList : public IScriptConstants {
public:
  void Define(const char* name, int32_t value) { m_Entries.push_back({name, false, static_cast<uint32_t>(value)}); }
  void Define(const char* name, uint32_t value) { m_Entries.push_back({name, true, value}); }
  size_t GetConstantCount() const override { return m_Entries.size(); }
  bool GetConstant(size_t index, const char*& name, bool& bUnsigned, uint32_t& value) const override;

private:
  struct tEntry {
    std::string m_Name;
    bool m_bUnsigned;
    uint32_t m_Value;
  };
  std::vector<tEntry> m_Entries;
};

// The native behind a function that came from another engine: calls the CFunction held as
// user data with the call's arguments and hands back its result. The hosts give it to the
// reflected function they wrap foreign functions in.
bool ForeignFunctionCallback(CNativeState* pState, int argc, void* pUserData);

class CScripting {
public:
  static constexpr size_t MAX_VMS = 16;

  CScripting();
  // Destroys the engines (newest first), then the reflection tree.
  ~CScripting();
  CScripting(const CScripting&) = delete;
  CScripting& operator=(const CScripting&) = delete;

  // Takes ownership of the engine; a seventeenth engine is refused (and deleted).
  bool AddVM(uint32_t id, CScriptingVM* pVM);
  // The engine whose id is the CRC-32 of name (no case folding), or null.
  CScriptingVM* GetVM(const char* name) const;
  CScriptingVM* GetVMByID(uint32_t id) const;
  size_t GetVMCount() const { return m_VMCount; }
  CScriptingVM* GetVMAt(size_t index) const { return index < m_VMCount ? m_rgVMs[index].m_pVM : nullptr; }

  // Every engine in registration order; false when one fails.
  bool DefineClasses();
  // Script memory limit for every engine, present and future (0 is unlimited).
  void SetMemoryLimit(size_t bytes);
  size_t GetMemoryLimit() const { return m_MemoryLimit; }
  CScriptWatchdog& GetWatchdog() { return m_Watchdog; }
  void CollectGarbage();

  ReflectedNamespace* GetGlobal() { return &m_Global; }
  ReflectedNamespace* GetReflectionNamespace() const { return m_pReflectionNamespace; }
  ReflectedNamespace* GetModuleNamespace() const { return m_pModuleNamespace; }
  ReflectedClass* GetFunctionClass() const { return m_pFunctionClass; }

  // A native call state for code outside the engines (constructors, hooks).
  CNativeState MakeState(CArgumentArray* pArguments, CBaseObject* pResource = nullptr) {
    return {this, &m_Global, pResource, pArguments};
  }

  // Messages of the engines (script errors, print). They go to the process
  // context unless a sink is set (tests capture them that way).
  void Log(eLogType type, const char* format, ...) CORVEL_PRINTF(3, 4);
  std::function<void(eLogType, const char*)> m_LogSink;

  // A script asks for the orderly shutdown of the server; false when nothing
  // answers (the handler is set by whoever owns the server's commands).
  bool RequestShutdown() const { return m_ShutdownRequest && m_ShutdownRequest(); }
  std::function<bool()> m_ShutdownRequest;

  // Engine id of a name: CRC-32 of its bytes.
  static uint32_t GetEngineID(const char* name);

  struct tVM {
    uint32_t m_uiID = 0;
    CScriptingVM* m_pVM = nullptr;
  };
  size_t m_VMCount = 0;
  tVM m_rgVMs[MAX_VMS];
  ReflectedNamespace m_Global;
  ReflectedNamespace* m_pReflectionNamespace = nullptr;
  ReflectedNamespace* m_pModuleNamespace = nullptr;
  ReflectedClass* m_pFunctionClass = nullptr;
  const IScriptConstants* m_pConstants = nullptr;

private:
  template <class F>
  void ForEachVM(F f) const {
    for (size_t i = 0; i < m_VMCount; ++i)
      f(m_rgVMs[i].m_pVM);
  }

  size_t m_MemoryLimit = size_t{CScriptWatchdog::DEFAULT_MEMORY_MIB} << 20;
  CScriptWatchdog m_Watchdog;
};

namespace Reflection {

// Runs the class's constructor with no arguments. A new object (one reference,
// owned by the caller), or null with the engine error text set.
CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass);
// Boxed Matrix4x4, Vec3 and Vec2 instances become copies of their values;
// every other object gives its own CreateArgument(). New value, count 1.
CArgument* ToArgument(CBaseObject* pObject, CScripting* pScripting);

// The functions of the "reflection" namespace (clone, move, tostring,
// createFunction, call), with the scripting layer as user data.
void RegisterFunctions(CScripting* pScripting, ReflectedNamespace* pNamespace);

}  // namespace Reflection

}  // namespace Corvel3D
