#pragma once
// Support for the generic native call of the script engines: a stack of reusable
// call states (one per nesting level) and a pool of argument values, so that a
// call with simple arguments allocates nothing once the engine has warmed up.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelNative.h"

namespace Corvel3D {

class CScripting;

class CArgumentPool {
public:
  CArgumentPool() = default;
  ~CArgumentPool();
  CArgumentPool(const CArgumentPool&) = delete;
  CArgumentPool& operator=(const CArgumentPool&) = delete;

  // New values with count 1, owned by the caller like any other new value.
  CArgument* Nil();
  CArgument* Undefined();
  CArgument* Boolean(bool value);
  CArgument* Integer(int32_t value);
  CArgument* LongInteger(int64_t value);
  CArgument* Double(double value);
  CArgument* String(const char* text, size_t length);
  CArgument* Vector2D(const CVector2D& value);
  CArgument* Vector3D(const CVector3D& value);
  CArgument* Matrix4x4(const CMatrix4x4& value);

  // Empties the array; simple values nobody else holds are kept for reuse.
  void Recycle(CArgumentArray& array);

private:
  static constexpr size_t MAX_FREE_PER_TYPE = 64;
  template <class T>
  T* Take(uint8_t type);

  std::vector<CArgument*> m_Free[ARGUMENT_TYPE_COUNT];
};

class CNativeCallStack {
public:
  struct tFrame {
    explicit tFrame(CScripting* pScripting, ReflectedNamespace* pGlobal)
        : m_Arguments(8), m_State(pScripting, pGlobal, nullptr, &m_Arguments) {}
    CArgumentArray m_Arguments;
    CNativeState m_State;
  };

  CNativeCallStack(CScripting* pScripting, ReflectedNamespace* pGlobal)
      : m_pScripting(pScripting), m_pGlobal(pGlobal) {}

  // The state for a new (possibly nested) call, empty and ready.
  tFrame& Enter(CBaseObject* pResource);
  // Releases the frame's arguments, receiver and return values.
  void Leave(tFrame& frame);

  CArgumentPool& GetPool() { return m_Pool; }
  size_t GetDepth() const { return m_Depth; }

private:
  CScripting* m_pScripting;
  ReflectedNamespace* m_pGlobal;
  std::vector<std::unique_ptr<tFrame>> m_Frames;
  size_t m_Depth = 0;
  CArgumentPool m_Pool;
};

// Clears the engine error text (cheaply, when it is already empty).
void ClearEngineError();

} // namespace Corvel3D
