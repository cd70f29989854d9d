#pragma once
// The JavaScript engine (SpiderMonkey). One context serves every resource: the
// reflected classes live in an engine-wide global, each resource runs in a
// global of its own compartment and reaches the classes through
// cross-compartment wrappers. Engine objects are wrapped in JavaScript objects
// whose lifetime follows the native reference count.
//
// This header stays free of the SpiderMonkey headers; the engine's state lives
// behind m_pState and is only seen by the sources of this folder.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Scripting/CScripting.h"

namespace Corvel3D {

class CJSScriptEnvironment;

class CJSScripting : public CScriptingVM {
public:
  static constexpr const char* ENGINE_NAME = "SpiderMonkey";
  static constexpr uint32_t MAX_HEAP_BYTES = 32u << 20;
  static constexpr uint32_t NURSERY_BYTES = 16u << 20;

  // Starts the engine and registers it with the scripting layer. Null (after
  // logging why) when SpiderMonkey cannot start; the server goes on without it.
  static CJSScripting* Start(CScripting* pScripting);

  ~CJSScripting() override;

  bool DefineClasses() override;
  void CollectGarbage() override;
  CScriptEnvironment* CreateEnvironment(const char* name) override;
  // The interrupt is requested from the watchdog thread and taken by the interrupt
  // callback, which ends the running script uncatchably; the limit is the
  // context's heap limit, shared by every resource.
  void RequestInterrupt() override;
  void SetMemoryLimit(size_t bytes) override;

  // Environments not yet freed, and engine objects that currently have a
  // JavaScript wrapper (both for lifetime checks).
  size_t GetEnvironmentCount() const;
  size_t GetWrapperCount() const;

  // The foreign-function ScriptFunction: calls the CFunction given as user data.
  ScriptFunction m_ForeignFunction;

  // Engine internals (defined in JSScripting/JSHost.h).
  struct tState;
  std::shared_ptr<tState> m_pState;  // shared with objects that may outlive the engine

  // The executing-environment stack, each entry holding a reference.
  void EnterEnvironment(CJSScriptEnvironment* pEnvironment);
  void LeaveEnvironment();

private:
  explicit CJSScripting(CScripting* pScripting);
  bool Initialise();
};

}  // namespace Corvel3D
