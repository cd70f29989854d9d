#pragma once
// Support for the generic native call of the script engines: a stack of reusable
// call states (one per nesting level) and a pool of argument values, so that a
// call with simple arguments allocates nothing once the engine has warmed up.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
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
  tFrame& Enter(CBaseObject* pResource) {
    if (m_Depth == m_Frames.size())
      Grow();
    tFrame& frame = *m_Frames[m_Depth++];
    frame.m_State.m_pResource = pResource;
    return frame;
  }
  // Releases the frame's arguments, receiver and return values.
  void Leave(tFrame& frame) {
    if (!frame.m_Arguments.m_Elements.empty())
      m_Pool.Recycle(frame.m_Arguments);
    if (!frame.m_State.m_RVal.m_Elements.empty())
      m_Pool.Recycle(frame.m_State.m_RVal);
    frame.m_State.m_pArguments = &frame.m_Arguments;
    frame.m_State.m_bHasError = false;
    if (frame.m_State.m_pThis)
      frame.m_State.m_pThis = nullptr;
    frame.m_State.m_pResource = nullptr;
    --m_Depth;
  }

  CArgumentPool& GetPool() { return m_Pool; }
  size_t GetDepth() const { return m_Depth; }

private:
  void Grow();

  CScripting* m_pScripting;
  ReflectedNamespace* m_pGlobal;
  std::vector<std::unique_ptr<tFrame>> m_Frames;
  size_t m_Depth = 0;
  CArgumentPool m_Pool;
};

// Clears the engine error text; only a load when it is already empty.
inline void ClearEngineError() {
  static const char* const s_pText = GetError();  // the text lives in one fixed buffer
  if (*s_pText)
    SetError("%s", "");
}

} // namespace Corvel3D
