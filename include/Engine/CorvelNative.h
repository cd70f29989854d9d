#pragma once
// The context of one native call: the converted arguments, the optional
// receiver, the calling resource and the return slot, with the argument checks
// every native uses. A check that fails records "Expected <word> for argument
// <n>" (n one-based) and returns false or null; the native then returns false
// and the script host raises the recorded text as a script error.

#include <cstddef>
#include <cstdint>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelMath.h"
#include "Engine/CorvelReference.h"
#include "Engine/CorvelReflection.h"

namespace Corvel3D {

class CScripting;
class Stream;

// The size of the buffer native error messages are formatted into.
inline constexpr size_t NATIVE_ERROR_BUFFER_SIZE = 4096;

class CNativeState {
public:
  // pGlobal is the global namespace of pScripting: it names the built-in classes
  // (Stream, Vec2, Vec3, Matrix4x4) that checks and returns need.
  CNativeState(CScripting* pScripting, ReflectedNamespace* pGlobal, CBaseObject* pResource,
               CArgumentArray* pArguments);
  CNativeState(const CNativeState&) = delete;
  CNativeState& operator=(const CNativeState&) = delete;

  // Makes the state ready for another call (containers keep their capacity).
  void Reset(CBaseObject* pResource, CArgumentArray* pArguments);

  int GetArgumentCount() const { return m_pArguments ? static_cast<int>(m_pArguments->GetCount()) : 0; }
  // The argument at a zero-based index (no reference added), or null when absent.
  CArgument* GetArgument(int index) const {
    if (!m_pArguments || index < 0 || static_cast<size_t>(index) >= m_pArguments->m_Elements.size())
      return nullptr;
    return m_pArguments->m_Elements[static_cast<size_t>(index)].Get();
  }

  bool CheckBoolean(int index, bool& out);
  bool CheckNumber(int index, uint8_t& out);
  bool CheckNumber(int index, int32_t& out);
  bool CheckNumber(int index, uint32_t& out);
  bool CheckNumber(int index, int64_t& out);
  bool CheckNumber(int index, uint64_t& out);
  bool CheckNumber(int index, float& out);
  bool CheckNumber(int index, double& out);
  // The NUL-terminated bytes and their count, or null.
  const char* CheckString(int index, size_t* pLength = nullptr);
  // A vector value, or an array of exactly two (three) numbers.
  bool CheckVector2D(int index, CVector2D& out);
  bool CheckVector3D(int index, CVector3D& out);
  bool CheckMatrix4x4(int index, CMatrix4x4& out);
  // An instance of pClass (no reference added); with bNullable also null,
  // undefined or a missing argument, which give a null object.
  bool CheckClass(ReflectedClass* pClass, int index, bool bNullable, CBaseObject** ppOut);
  // Any object value.
  CBaseObject* CheckReferenceable(int index);
  CFunction* CheckFunction(int index);
  // The stream of a script Stream instance; a closed one records "Stream closed".
  Stream* CheckStream(int index);
  // The receiver, when there is one and it is an instance of pClass (any class for null).
  bool GetThis(ReflectedClass* pClass, CBaseObject** ppOut);
  template <class T>
  T* GetThisValue(ReflectedClass* pClass) {
    CBaseObject* pThis = nullptr;
    return GetThis(pClass, &pThis) ? static_cast<T*>(pThis) : nullptr;
  }

  // Formats the message (cut at 4096 bytes), stores it as the engine error text
  // and marks the call as failed. Always returns false.
  bool Error(const char* format, ...) CORVEL_PRINTF(2, 3);

  // Wraps the stream in a new Stream instance holding one reference to it.
  bool ReturnStream(Stream* pStream);
  // Returns an object made by the native, taking over its creation reference.
  void ReturnNewObject(CBaseObject* pObject) {
    m_RVal.AddObject(pObject);
    if (pObject)
      pObject->Release();
  }

  CScripting* m_pScripting;
  ReflectedNamespace* m_pGlobal;
  CBaseObject* m_pResource;
  CArgumentArray* m_pArguments;
  CReturnValue m_RVal;
  bool m_bHasError = false;
  Weak<CBaseObject> m_pThis;

private:
  bool Expected(const char* word, int index);
};

} // namespace Corvel3D
