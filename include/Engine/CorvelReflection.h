#pragma once
// The reflection tree: what native code offers to scripts, described once and
// turned by every script host into its own functions, classes and properties.
// Namespaces hold functions, properties, classes and child namespaces; classes
// (single inheritance) hold methods, properties, a constructor and optional
// clone, move and to-string hooks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/CorvelDirectCall.h"

namespace Corvel3D {

class CBaseObject;
class CNativeState;
class CScripting;
class CArgument;

namespace Interfaces {
class INativeState;
}

// Implementation supplied by a native module.
using ModuleCallback = bool (*)(Interfaces::INativeState* pState, int argc, void* pUserData);

// Runs a module callback on a native call state; installed by the module interface.
using ModuleCallAdapter = bool (*)(ModuleCallback callback, CNativeState* pState, int argc, void* pUserData);
void SetModuleCallAdapter(ModuleCallAdapter adapter);

// Number of parameters before the first '|' or '*', not counting the receiver 't'.
int GetRequiredArgumentCount(std::string_view signature);

class ScriptFunction {
public:
  ScriptFunction() = default;
  ScriptFunction(const char* name, const char* signature, tNative native, ModuleCallback moduleCallback = nullptr);

  // Calls the native, or the module callback through the module adapter; with
  // neither it sets the error text "Cannot call <name>" and fails.
  bool Call(CNativeState* pState, int argc, void* pUserData) const {
    const bool bResult = m_pCallback ? m_pCallback(pState, argc, pUserData) : CallModule(pState, argc, pUserData);
    if (!bResult && !m_ArgumentNames.empty())
      NameTheFailure(pState);
    return bResult;
  }
  // A wrong argument names the function and the argument in the error text:
  // "createVehicle: expected Vec3 for argument 2 (position)".
  void NameTheFailure(CNativeState* pState) const;
  // The part of Call for functions without a native callback.
  bool CallModule(CNativeState* pState, int argc, void* pUserData) const;

  bool IsCallable() const { return m_pCallback != nullptr || m_pModuleCallback != nullptr; }
  int GetRequiredArgumentCount() const { return Corvel3D::GetRequiredArgumentCount(m_Signature); }

  std::string m_Name;
  std::string m_Signature;
  // Names of the parameters after the receiver, in order; empty until described.
  std::vector<std::string> m_ArgumentNames;
  NativeCallback m_pCallback = nullptr;
  ModuleCallback m_pModuleCallback = nullptr;
  // The direct entry and the parameters it reads (both null: none).
  DirectCallback m_pDirect = nullptr;
  const tDirectPlan* m_pDirectPlan = nullptr;
};

struct ReflectedFunction {
  bool m_bObsolete = false;
  ScriptFunction m_Function;
  void* m_pUserData = nullptr;
  std::string m_Description;  // one line for the script reference; empty until described

  // Names the parameters (after the receiver, separated by blanks or commas) and says in
  // one line what the function does. Returns this, for registration chains.
  ReflectedFunction* Describe(std::string_view argumentNames, std::string_view description);
};

struct ReflectedProperty {
  bool m_bObsolete = false;
  ScriptFunction m_Getter;  // signature "t" on classes, "" on namespaces
  ScriptFunction m_Setter;  // not callable for a read-only property
  std::string m_Name;
  uint8_t m_Type = 0;  // argument type code of the value
  void* m_pUserData = nullptr;

  bool IsReadOnly() const { return !m_Setter.IsCallable(); }
};

// A constructor or a clone, move or to-string hook.
struct ReflectedHook {
  ScriptFunction m_Function;
  void* m_pUserData = nullptr;

  bool IsSet() const { return m_Function.IsCallable(); }
};

class ReflectedClass {
public:
  static constexpr size_t MAX_ENGINES = 16;

  // Where one script engine keeps its class object, prototype or metatable.
  struct tUserData {
    uint32_t m_uiEngine = 0;
    void (*m_pfnDestructor)(void* pData) = nullptr;
    void* m_pData = nullptr;
  };

  ReflectedClass(const char* name, ReflectedClass* pParent);
  ~ReflectedClass();
  ReflectedClass(const ReflectedClass&) = delete;
  ReflectedClass& operator=(const ReflectedClass&) = delete;

  const char* GetName() const { return m_Name.c_str(); }
  ReflectedClass* GetParent() const { return m_pParent; }

  ReflectedFunction* RegisterFunction(const char* name, const char* signature, tNative native,
                                      void* pUserData = nullptr, bool bObsolete = false);
  ReflectedFunction* RegisterFunction(const ScriptFunction& function, void* pUserData = nullptr,
                                      bool bObsolete = false);
  ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, tNative getter, tNative setter,
                                 bool bObsolete = false);
  ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, const ScriptFunction& getter,
                                 const ScriptFunction& setter, bool bObsolete = false);
  // The constructor takes the class name as its function name.
  void RegisterConstructor(const char* signature, NativeCallback callback, void* pUserData = nullptr);
  void RegisterConstructor(const ScriptFunction& function, void* pUserData = nullptr);
  void SetCloneHook(const char* signature, NativeCallback callback, void* pUserData = nullptr);
  void SetMoveHook(const char* signature, NativeCallback callback, void* pUserData = nullptr);
  void SetToStringHook(const char* signature, NativeCallback callback, void* pUserData = nullptr);

  // Property by exact name, own first, then ancestors nearest first. GetProperty
  // sets the error text "Property %s not found." when there is none; FindProperty is silent.
  ReflectedProperty* GetProperty(const char* name) const;
  ReflectedProperty* FindProperty(std::string_view name) const;

  // True when this class is pClass or has it among its ancestors.
  bool IsA(const ReflectedClass* pClass) const;

  // Per-engine slots (at most MAX_ENGINES). SetUserData replaces an existing
  // entry of the same engine (running its destructor) and fails when full.
  void* GetUserData(uint32_t engine) const;
  bool SetUserData(uint32_t engine, void* pData, void (*pfnDestructor)(void*));
  // Drops the engine's entry (running its destructor), e.g. when the engine shuts down.
  void RemoveUserData(uint32_t engine);

  // Frees every function, property, hook and per-engine entry.
  void Clear();

  std::string m_Name;
  ReflectedClass* m_pParent = nullptr;
  tUserData m_rgUserData[MAX_ENGINES];
  size_t m_UserDataCount = 0;
  ReflectedHook m_Constructor;
  ReflectedHook m_Clone;
  ReflectedHook m_Move;
  ReflectedHook m_ToString;
  std::vector<std::unique_ptr<ReflectedFunction>> m_Functions;
  std::vector<std::unique_ptr<ReflectedProperty>> m_Properties;
  // Cache of the native-module wrapper (owned by the module interface code).
  void* m_pInterface = nullptr;
};

class ReflectedNamespace {
public:
  explicit ReflectedNamespace(const char* name);
  ~ReflectedNamespace();
  ReflectedNamespace(const ReflectedNamespace&) = delete;
  ReflectedNamespace& operator=(const ReflectedNamespace&) = delete;

  const char* GetName() const { return m_Name.c_str(); }

  // The child of exactly that name, created and appended when there is none.
  ReflectedNamespace* AddNamespace(const char* name);
  ReflectedNamespace* FindNamespace(std::string_view name) const;
  // Another name under which script hosts also offer this namespace, beside its
  // own name in the parent (the same object, not a copy). Empty names and
  // repeats are ignored. An alias never hides another member of the parent nor
  // a name a script host already defines there (a standard library global).
  void AddAlias(const char* alias);
  bool HasAlias(std::string_view alias) const;
  // True when a function, property, class or child namespace has exactly that name.
  bool HasMember(std::string_view name) const;
  // Always a new class (no duplicate check); fills the matching built-in class slot.
  ReflectedClass* NewClass(const char* name, ReflectedClass* pParent = nullptr);
  ReflectedFunction* RegisterFunction(const char* name, const char* signature, tNative native,
                                      void* pUserData = nullptr, bool bObsolete = false);
  ReflectedFunction* RegisterFunction(const ScriptFunction& function, void* pUserData = nullptr,
                                      bool bObsolete = false);
  ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, tNative getter, tNative setter,
                                 bool bObsolete = false);
  ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, const ScriptFunction& getter,
                                 const ScriptFunction& setter, bool bObsolete = false);
  // Namespace properties are looked up in this namespace only.
  ReflectedProperty* FindProperty(std::string_view name) const;

  // Frees everything below, recursively.
  void Clear();

  std::string m_Name;
  std::vector<std::string> m_Aliases;  // registration order
  std::vector<std::unique_ptr<ReflectedFunction>> m_Functions;
  std::vector<std::unique_ptr<ReflectedProperty>> m_Properties;
  std::vector<std::unique_ptr<ReflectedClass>> m_Classes;
  std::vector<std::unique_ptr<ReflectedNamespace>> m_Namespaces;
  ReflectedClass* m_pStreamClass = nullptr;
  ReflectedClass* m_pMatrix4x4Class = nullptr;
  ReflectedClass* m_pVec2Class = nullptr;
  ReflectedClass* m_pVec3Class = nullptr;
  // Cache of the native-module wrapper (owned by the module interface code).
  void* m_pInterface = nullptr;
};

}  // namespace Corvel3D
