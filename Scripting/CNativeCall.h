#pragma once
// Support for the generic native call of the script engines: a stack of reusable
// call states (one per nesting level) and a pool of argument values, so that a
// call with simple arguments allocates nothing once the engine has warmed up.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>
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
  CArgument* Nil() {
    CArgument* p = Take<CArgument>(ARGUMENT_NIL);
    return p ? p : new CArgument();
  }
  CArgument* Undefined() {
    CArgument* p = Take<CArgument>(ARGUMENT_UNDEFINED);
    return p ? p : MakeUndefinedArgument();
  }
  CArgument* Boolean(bool value) { return Make<CArgumentBoolean>(ARGUMENT_BOOLEAN, &CArgumentBoolean::m_bValue, value); }
  CArgument* Integer(int32_t value) { return Make<CArgumentInteger>(ARGUMENT_INTEGER, &CArgumentInteger::m_iValue, value); }
  CArgument* LongInteger(int64_t value) {
    return Make<CArgumentLongInteger>(ARGUMENT_LONGINTEGER, &CArgumentLongInteger::m_iValue, value);
  }
  CArgument* Double(double value) { return Make<CArgumentDouble>(ARGUMENT_DOUBLE, &CArgumentDouble::m_dValue, value); }
  CArgument* String(const char* text, size_t length);
  CArgument* Vector2D(const CVector2D& value) {
    return Make<CArgumentVector2D>(ARGUMENT_VECTOR2D, &CArgumentVector2D::m_Value, value);
  }
  CArgument* Vector3D(const CVector3D& value) {
    return Make<CArgumentVector3D>(ARGUMENT_VECTOR3D, &CArgumentVector3D::m_Value, value);
  }
  CArgument* Matrix4x4(const CMatrix4x4& value) {
    return Make<CArgumentMatrix4x4>(ARGUMENT_MATRIX4X4, &CArgumentMatrix4x4::m_Value, value);
  }

  // Empties the array; simple values nobody else holds are kept for reuse.
  void Recycle(CArgumentArray& array) {
    for (Strong<CArgument>& element : array.m_Elements) {
      const CArgument* pValue = element.Get();
      if (pValue && IsReusable(pValue)) {
        tFreeList& list = m_Free[pValue->m_Type];
        if (list.m_Count < MAX_FREE_PER_TYPE)
          list.m_rgValues[list.m_Count++] = element.Detach();
      }
    }
    array.m_Elements.clear();
  }

private:
  static constexpr uint32_t MAX_FREE_PER_TYPE = 64;
  struct tFreeList {
    uint32_t m_Count = 0;
    CArgument* m_rgValues[MAX_FREE_PER_TYPE];
  };

  // Per type code, the one class whose values are reused (null: none), so
  // that a reused value is indistinguishable from a new one.
  static const std::type_info* const s_rgReusableClasses[ARGUMENT_TYPE_COUNT];

  static bool IsReusable(const CArgument* pValue) {
    if (pValue->m_Type >= ARGUMENT_TYPE_COUNT || pValue->m_iRefCount.load(std::memory_order_relaxed) != 1 ||
        pValue->m_pInterface)
      return false;
    const std::type_info* pClass = s_rgReusableClasses[pValue->m_Type];
    return pClass && typeid(*pValue) == *pClass;
  }

  template <class T>
  T* Take(uint8_t type) {
    tFreeList& list = m_Free[type];
    if (!list.m_Count)
      return nullptr;
    CArgument* pValue = list.m_rgValues[--list.m_Count];
    pValue->m_pNetObjectMgr = nullptr;
    return static_cast<T*>(pValue);
  }
  template <class T, class V>
  CArgument* Make(uint8_t type, V T::*member, const V& value) {
    if (T* p = Take<T>(type)) {
      p->*member = value;
      return p;
    }
    return new T(value);
  }

  tFreeList m_Free[ARGUMENT_TYPE_COUNT];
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
    if (!frame.m_State.m_RVal.m_Elements.empty()) {
      frame.m_State.m_RVal.KeepSpares();
      m_Pool.Recycle(frame.m_State.m_RVal);
    }
    frame.m_State.m_pArguments = &frame.m_Arguments;
    frame.m_State.m_bHasError = false;
    frame.m_State.m_pThis.Clear();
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
