#pragma once
// Support for the generic native call of the script engines: a stack of reusable
// call states (one per nesting level) and a pool of argument values, so that a
// call with simple arguments allocates nothing once the engine has warmed up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelNative.h"

namespace Corvel3D {

class CScripting;

// Whether an engine's whole number is an integer value (else a long integer):
// -2^31 up to 2^31 - 2; 2^31 - 1 itself is a long integer in every engine.
constexpr bool FitsInteger(int64_t value) { return value >= INT32_MIN && value <= 2147483646; }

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
  CArgument* Boolean(bool value) {
    return Make<CArgumentBoolean>(ARGUMENT_BOOLEAN, &CArgumentBoolean::m_bValue, value);
  }
  CArgument* Integer(int32_t value) {
    return Make<CArgumentInteger>(ARGUMENT_INTEGER, &CArgumentInteger::m_iValue, value);
  }
  CArgument* LongInteger(int64_t value) {
    return Make<CArgumentLongInteger>(ARGUMENT_LONGINTEGER, &CArgumentLongInteger::m_iValue, value);
  }
  CArgument* Float(float value) { return Make<CArgumentFloat>(ARGUMENT_FLOAT, &CArgumentFloat::m_fValue, value); }
  CArgument* Double(double value) { return Make<CArgumentDouble>(ARGUMENT_DOUBLE, &CArgumentDouble::m_dValue, value); }
  // A whole number of an engine with 64-bit integers, as the type FitsInteger picks.
  CArgument* WholeNumber(int64_t value) {
    return FitsInteger(value) ? Integer(static_cast<int32_t>(value)) : LongInteger(value);
  }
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

// Per argument position of one call frame, a reusable value of each of the
// commonest kinds. The slots keep their own reference, so while a call runs a
// value it was given has a count of exactly 2 unless something else took a
// reference; such a value is given up instead of reused.
class CArgumentSlots {
public:
  static constexpr size_t SLOT_COUNT = 8;

  CArgumentSlots() = default;
  ~CArgumentSlots();
  CArgumentSlots(const CArgumentSlots&) = delete;
  CArgumentSlots& operator=(const CArgumentSlots&) = delete;

  // A value (count 2: the slot's and the caller's) for the argument at a
  // zero-based position, or null past the last slot. Each position is used at
  // most once per call, in increasing order.
  CArgument* Double(size_t index, double value) {
    return Fill<CArgumentDouble>(index, KIND_DOUBLE, &CArgumentDouble::m_dValue, value);
  }
  CArgument* Float(size_t index, float value) {
    return Fill<CArgumentFloat>(index, KIND_FLOAT, &CArgumentFloat::m_fValue, value);
  }
  CArgument* Integer(size_t index, int32_t value) {
    return Fill<CArgumentInteger>(index, KIND_INTEGER, &CArgumentInteger::m_iValue, value);
  }
  CArgument* Vector3D(size_t index, const CVector3D& value) {
    return Fill<CArgumentVector3D>(index, KIND_VECTOR3D, &CArgumentVector3D::m_Value, value);
  }

  // Takes the values handed out back from the call's arguments (their
  // elements become null); values someone else holds are given up. True when
  // values were handed out and every element of the arguments was taken back,
  // so that nothing is left to release but null elements.
  bool Collect(CArgumentArray& arguments) { return m_UsedEnd ? CollectHanded(arguments) : false; }

private:
  bool CollectHanded(CArgumentArray& arguments) {
    const size_t end = m_UsedEnd;
    m_UsedEnd = 0;
    Strong<CArgument>* pElements = arguments.m_Elements.data();
    const size_t count = arguments.m_Elements.size();
    size_t taken = 0;
    for (size_t i = 0; i < end; ++i) {
      CArgument* pValue = std::exchange(m_rgHanded[i], nullptr);
      if (!pValue)
        continue;
      if (i < count && pElements[i].Get() == pValue && pValue->m_iRefCount.load(std::memory_order_acquire) == 2 &&
          !pValue->m_pInterface) {
        (void)pElements[i].Detach();
        pValue->m_iRefCount.store(1, std::memory_order_relaxed);
        ++taken;
      } else {
        GiveUp(i, pValue);
      }
    }
    return taken == count;
  }

  enum eKind : uint8_t { KIND_DOUBLE, KIND_FLOAT, KIND_INTEGER, KIND_VECTOR3D, KIND_COUNT };

  template <class T, class V>
  CArgument* Fill(size_t index, eKind kind, V T::*member, const V& value) {
    if (index >= SLOT_COUNT)
      return nullptr;
    CArgument*& pSlot = m_rgValues[index][kind];
    if (pSlot) {
      static_cast<T*>(pSlot)->*member = value;
      pSlot->m_pNetObjectMgr = nullptr;
    } else {
      pSlot = new T(value);
    }
    pSlot->m_iRefCount.store(2, std::memory_order_relaxed);
    m_rgHanded[index] = pSlot;
    m_UsedEnd = index + 1;  // positions are handed out in order
    return pSlot;
  }
  // Drops the slot's hold on a value that is shared or no longer in its place.
  void GiveUp(size_t index, CArgument* pValue);

  CArgument* m_rgValues[SLOT_COUNT][KIND_COUNT] = {};
  CArgument* m_rgHanded[SLOT_COUNT] = {};  // what each position was given in the current call
  size_t m_UsedEnd = 0;                    // positions below it may have been given a value
};

class CNativeCallStack {
public:
  struct tFrame {
    explicit tFrame(CScripting* pScripting, ReflectedNamespace* pGlobal)
        : m_Arguments(8), m_State(pScripting, pGlobal, nullptr, &m_Arguments) {}
    CArgumentArray m_Arguments;
    CNativeState m_State;
    CArgumentSlots m_Slots;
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
  [[gnu::always_inline]] void Leave(tFrame& frame) {
    if (frame.m_Slots.Collect(frame.m_Arguments))
      frame.m_Arguments.m_Elements.clear();
    else if (!frame.m_Arguments.m_Elements.empty())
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

// One generic native call of any engine, from its frame to its result: the frame
// is entered on construction and left on destruction; the engine adds the
// arguments it converted and a receiver, then runs the native.
class CNativeCall {
public:
  CNativeCall(CNativeCallStack& calls, CBaseObject* pResource) : m_Calls(calls), m_Frame(calls.Enter(pResource)) {}
  [[gnu::always_inline]] ~CNativeCall() { m_Calls.Leave(m_Frame); }
  CNativeCall(const CNativeCall&) = delete;
  CNativeCall& operator=(const CNativeCall&) = delete;

  // Takes over the new value as the next argument (null: undefined, so that no
  // element of the arguments is ever null).
  void Add(CArgument* pValue) {
    Arguments().push_back(Strong<CArgument>::Adopt(pValue ? pValue : m_Calls.GetPool().Undefined()));
  }
  size_t GetCount() const { return m_Frame.m_Arguments.m_Elements.size(); }
  CArgumentSlots& GetSlots() { return m_Frame.m_Slots; }
  CArgumentPool& GetPool() { return m_Calls.GetPool(); }
  CNativeState& GetState() { return m_Frame.m_State; }
  CArgumentArray& GetArguments() { return m_Frame.m_Arguments; }

  // Calls the native with the arguments added; on failure the engine error text
  // says why, for the engine to raise.
  bool Run(const ScriptFunction* pFunction, void* pUserData) {
    ClearEngineError();
    const bool bResult = pFunction->Call(&m_Frame.m_State, static_cast<int>(GetCount()), pUserData);
    if (bResult)
      CORVEL_ASSERT(bResult != m_Frame.m_State.m_bHasError);
    return bResult;
  }
  // Whether the native returned a value, and the first one it returned.
  bool HasResult() const { return !m_Frame.m_State.m_RVal.m_Elements.empty(); }
  const CArgument* GetResult() const { return HasResult() ? m_Frame.m_State.m_RVal.m_Elements.front().Get() : nullptr; }

private:
  std::vector<Strong<CArgument>>& Arguments() { return m_Frame.m_Arguments.m_Elements; }

  CNativeCallStack& m_Calls;
  CNativeCallStack::tFrame& m_Frame;
};

// The argument of an engine object a script passed (null: a null value). The
// commonest built-in values come from the pool; the result equals ToArgument's.
CArgument* ObjectArgument(CArgumentPool& pool, CScripting* pScripting, CBaseObject* pObject);

}  // namespace Corvel3D
