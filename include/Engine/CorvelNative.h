#pragma once
// The context of one native call: the converted arguments, the optional
// receiver, the calling resource and the return slot, with the argument checks
// every native uses. A check that fails records "Expected <word> for argument
// <n>" (n one-based) and returns false or null; the native then returns false
// and the script host raises the recorded text as a script error.

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The receiver of a native call. Assigning an object makes it a weak reference
// (reads null once the object dies). A script host may instead lend it a slot
// it keeps up to date itself for the whole call (for example the object
// pointer of the wrapper on its stack, cleared when the object dies), which
// spares the weak-reference bookkeeping on every method call.
class CNativeReceiver {
public:
  CNativeReceiver() = default;
  CNativeReceiver(const CNativeReceiver&) = delete;
  CNativeReceiver& operator=(const CNativeReceiver&) = delete;

  CNativeReceiver& operator=(CBaseObject* pObject) {
    m_ppBorrowed = nullptr;
    m_Weak = pObject;
    return *this;
  }
  // Reads the receiver from *ppSlot until the next assignment or Clear(); the
  // slot must stay valid that long.
  void Borrow(CBaseObject* const* ppSlot) {
    if (m_Weak)
      m_Weak = nullptr;
    m_ppBorrowed = ppSlot;
  }
  void Clear() {
    m_ppBorrowed = nullptr;
    if (m_Weak)
      m_Weak = nullptr;
  }

  CBaseObject* Get() const { return m_ppBorrowed ? *m_ppBorrowed : m_Weak.Get(); }
  operator CBaseObject*() const { return Get(); }
  CBaseObject* operator->() const {
    CBaseObject* pObject = Get();
    CORVEL_ASSERT(pObject);
    return pObject;
  }
  explicit operator bool() const { return Get() != nullptr; }

private:
  Weak<CBaseObject> m_Weak;
  CBaseObject* const* m_ppBorrowed = nullptr;
};

// The return slot of a native call. Numbers, booleans, strings and nulls
// reuse the values of earlier results of the same state that nobody kept, so
// that returning a scalar allocates nothing once warmed up; otherwise it
// behaves exactly like CReturnValue.
class CNativeReturnValue : public CReturnValue {
public:
  CNativeReturnValue() = default;
  ~CNativeReturnValue() override;

  void AddNull();
  void AddBoolean(bool value);
  void AddString(const char* text);
  void AddString(const char* text, size_t length);
  void AddString(std::string_view text) { AddString(text.data(), text.size()); }
  void AddNumber(int32_t value);
  void AddNumber(int64_t value);
  void AddNumber(float value);
  void AddNumber(double value);

  // Moves the scalar values only this slot holds into the spares (their
  // elements become null) and leaves everything else in place.
  void KeepSpares();
  // Empties the slot, keeping unshared scalar values for the next results.
  void Recycle() {
    KeepSpares();
    m_Elements.clear();
  }

private:
  enum eSpare : uint8_t {
    SPARE_NIL,
    SPARE_BOOLEAN,
    SPARE_STRING,
    SPARE_INTEGER,
    SPARE_LONGINTEGER,
    SPARE_FLOAT,
    SPARE_DOUBLE,
    SPARE_COUNT
  };
  template <class T>
  T* TakeSpare(eSpare slot);

  CArgument* m_rgSpares[SPARE_COUNT] = {};
};

class CNativeState {
public:
  // pGlobal is the global namespace of pScripting: it names the built-in classes
  // (Stream, Vec2, Vec3, Matrix4x4) that checks and returns need.
  CNativeState(CScripting* pScripting, ReflectedNamespace* pGlobal, CBaseObject* pResource, CArgumentArray* pArguments);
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
  // The common cases are decided inline; everything else (and the error) by
  // the general conversion.
  bool CheckNumber(int index, int32_t& out) {
    const CArgument* pArg = GetArgument(index);
    if (pArg && pArg->m_Type == ARGUMENT_INTEGER) {
      out = static_cast<const CArgumentInteger*>(pArg)->m_iValue;
      return true;
    }
    return CheckInteger32(index, out);
  }
  bool CheckNumber(int index, uint32_t& out);
  bool CheckNumber(int index, int64_t& out);
  bool CheckNumber(int index, uint64_t& out);
  bool CheckNumber(int index, float& out) {
    const CArgument* pArg = GetArgument(index);
    if (pArg && pArg->m_Type == ARGUMENT_DOUBLE) {
      out = static_cast<float>(static_cast<const CArgumentDouble*>(pArg)->m_dValue);
      return true;
    }
    if (pArg && pArg->m_Type == ARGUMENT_INTEGER) {
      out = static_cast<float>(static_cast<double>(static_cast<const CArgumentInteger*>(pArg)->m_iValue));
      return true;
    }
    return CheckFloat(index, out);
  }
  bool CheckNumber(int index, double& out) {
    const CArgument* pArg = GetArgument(index);
    if (pArg && pArg->m_Type == ARGUMENT_DOUBLE) {
      out = static_cast<const CArgumentDouble*>(pArg)->m_dValue;
      return true;
    }
    return CheckDouble(index, out);
  }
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
  CNativeReturnValue m_RVal;
  bool m_bHasError = false;
  CNativeReceiver m_pThis;
  // The argument the last error was about (0-based, -1 for other errors) and the type word
  // it expected, so a described function can name the argument.
  int m_iErrorArgument = -1;
  const char* m_pszExpected = nullptr;

private:
  bool Expected(const char* word, int index);
  bool CheckInteger32(int index, int32_t& out);
  bool CheckFloat(int index, float& out);
  bool CheckDouble(int index, double& out);
};

}  // namespace Corvel3D
