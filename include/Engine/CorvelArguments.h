#pragma once
// Argument values: the one language-neutral value type of scripts, events,
// element data, network events and native modules, with one stream encoding
// (a type byte, then the payload; see the classes' Read/Write).
//
// Values are reference counted (CRefCounted). Factories (Create, Clone,
// CreateArgument) return a new value with count 1 that the caller owns.
// Containers own one reference per element.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engine/CorvelMath.h"
#include "Engine/CorvelReference.h"
#include "Engine/CorvelStream.h"

namespace Corvel3D {

class CArgumentArray;
class CReturnValue;

// Type codes. Part of the stream encoding: never renumber.
enum eArgumentType : uint8_t {
  ARGUMENT_NIL = 0,
  ARGUMENT_BOOLEAN = 1,
  ARGUMENT_STRING = 2,
  ARGUMENT_TABLE = 3,  // never made
  ARGUMENT_INTEGER = 4,
  ARGUMENT_FLOAT = 5,
  ARGUMENT_NETOBJECT = 6,
  ARGUMENT_OBJECT = 7,
  ARGUMENT_VECTOR2D = 8,
  ARGUMENT_VECTOR3D = 9,
  ARGUMENT_VECTOR4D = 10,  // reserved, no class
  ARGUMENT_MATRIX4X4 = 11,
  ARGUMENT_UNDEFINED = 12,
  ARGUMENT_LUAREF = 13,
  ARGUMENT_JSVALUE = 14,
  ARGUMENT_LONGINTEGER = 15,
  ARGUMENT_DOUBLE = 16,
  ARGUMENT_ARRAY = 17,
  ARGUMENT_MAP = 18,
  ARGUMENT_FUNCTION = 19,
  ARGUMENT_SQREF = 20,
  ARGUMENT_BYTES = 21,
};
inline constexpr unsigned ARGUMENT_TYPE_COUNT = 22;

// Constant names ("ARGUMENT_NIL", ...) and user-facing names ("null", ...).
extern const char* const g_rgpszArgumentTypes[ARGUMENT_TYPE_COUNT];
extern const char* const g_rgpszArgumentTypeNames[ARGUMENT_TYPE_COUNT];
// Both give "unknown" for codes above 21.
const char* GetArgumentTypeConstantName(unsigned type);
const char* GetArgumentTypeName(unsigned type);

// Nesting depth beyond which arrays and maps refuse to read (hostile input).
inline constexpr unsigned ARGUMENT_MAX_READ_DEPTH = 64;

// Resolution context for received net object ids. The net object manager
// implements it; values only keep a plain pointer to it.
class CNetObjectResolver {
public:
  virtual ~CNetObjectResolver() = default;
  // The object registered under id, or null; no reference is added.
  virtual CBaseObject* ResolveNetObject(int32_t id) = 0;
  // The current network id of an object, or -1 when it has none.
  virtual int32_t GetNetObjectId(CBaseObject* pObject) = 0;
};

// A callable script value (Lua, JavaScript, Squirrel or module function). Its
// script class is the reflection's "Function" class, set by the scripting layer.
class CFunction : public CBaseObject {
public:
  // Calls with args; when result is not null the first return value is appended to it.
  virtual bool Call(const CArgumentArray& args, CReturnValue* result) = 0;
};

class CArgument : public CRefCounted {
public:
  // A null value.
  CArgument() noexcept : m_Type(ARGUMENT_NIL) {}

  // Replaces the payload by one decoded from the stream (no type byte).
  virtual bool Read(Stream* pStream);
  // Number of payload bytes Write produces; false when it cannot be encoded.
  virtual bool GetSize(size_t& out) const;
  virtual bool Write(Stream* pStream) const;
  // A copy with count 1, or null when the type cannot be copied.
  virtual CArgument* Clone() const;

  // A new empty value of the code (count 1), or null for codes that cannot be
  // made without context (3, 6, 7, 10, 13, 14, 20 and unknown codes).
  static CArgument* Create(uint8_t type);
  // Type byte plus payload, and the reverse (the value is made with Create).
  static bool WriteTyped(Stream* pStream, const CArgument* pValue);
  static CArgument* ReadTyped(Stream* pStream, CNetObjectResolver* pNetObjectMgr = nullptr);

  uint8_t GetType() const { return m_Type; }
  const char* GetTypeName() const { return GetArgumentTypeName(m_Type); }

  bool IsNumber() const {
    return m_Type == ARGUMENT_INTEGER || m_Type == ARGUMENT_FLOAT || m_Type == ARGUMENT_LONGINTEGER ||
           m_Type == ARGUMENT_DOUBLE;
  }
  bool IsInteger() const { return m_Type == ARGUMENT_INTEGER || m_Type == ARGUMENT_LONGINTEGER; }
  bool IsObject() const { return m_Type == ARGUMENT_NETOBJECT || m_Type == ARGUMENT_OBJECT; }
  bool IsNull() const { return m_Type == ARGUMENT_NIL || m_Type == ARGUMENT_UNDEFINED; }
  bool IsString() const { return m_Type == ARGUMENT_STRING; }
  bool IsBoolean() const { return m_Type == ARGUMENT_BOOLEAN; }
  bool IsFunction() const { return m_Type == ARGUMENT_FUNCTION; }
  bool IsBytes() const { return m_Type == ARGUMENT_BYTES; }
  bool IsArray() const { return m_Type == ARGUMENT_ARRAY; }
  bool IsMap() const { return m_Type == ARGUMENT_MAP; }
  bool IsVector2D() const { return m_Type == ARGUMENT_VECTOR2D; }
  bool IsVector3D() const { return m_Type == ARGUMENT_VECTOR3D; }
  bool IsVector4D() const { return m_Type == ARGUMENT_VECTOR4D; }
  bool IsMatrix4x4() const { return m_Type == ARGUMENT_MATRIX4X4; }

  // Number conversions: floats truncate toward zero and saturate at the limits
  // of the target (NaN gives 0). A non-number is a programming error that
  // leaves the output unchanged and returns false.
  bool ToNumber(int32_t& out) const;
  bool ToNumber(uint32_t& out) const;
  bool ToNumber(int64_t& out) const;
  bool ToNumber(uint64_t& out) const;
  bool ToNumber(float& out) const;
  bool ToNumber(double& out) const;
  // The value of a boolean (programming error otherwise, gives false).
  bool ToBoolean() const;
  // The bytes of a string (NUL-terminated) and their count; "" for a non-string.
  const char* ToString(size_t* pLength = nullptr) const;
  std::string_view ToStringView() const;
  // Programming error (and output unchanged, false) for other types.
  bool ToVector2D(CVector2D& out) const;
  bool ToVector3D(CVector3D& out) const;
  bool ToMatrix4x4(CMatrix4x4& out) const;
  // The function of a function value (may be null).
  CFunction* ToFunction() const;
  // The held object of an object value when it is an instance of pClass, else null.
  CBaseObject* ToObject(ReflectedClass* pClass) const;
  // The held object of an object value (no class check).
  CBaseObject* ToObject() const;

  // Module-interface wrapper cache (owned and typed by the module interface code).
  void* m_pInterface = nullptr;
  // Where received net object ids are resolved; null unless set by the reader.
  CNetObjectResolver* m_pNetObjectMgr = nullptr;
  uint8_t m_Type;

protected:
  // For derived classes and plain values carrying only a code (nil, undefined).
  explicit CArgument(uint8_t type) noexcept : m_Type(type) {}
  friend CArgument* MakeUndefinedArgument();
};

// A new ARGUMENT_UNDEFINED value (count 1).
CArgument* MakeUndefinedArgument();

class CArgumentBoolean : public CArgument {
public:
  explicit CArgumentBoolean(bool value = false) noexcept : CArgument(ARGUMENT_BOOLEAN), m_bValue(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  bool m_bValue;
};

class CArgumentString : public CArgument {
public:
  CArgumentString() : CArgument(ARGUMENT_STRING) {}
  explicit CArgumentString(std::string_view text) : CArgument(ARGUMENT_STRING), m_String(text) {}
  CArgumentString(const char* text, size_t length) : CArgument(ARGUMENT_STRING) { SetString(text, length); }

  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  // Copies length bytes; embedded NUL bytes stay part of the text.
  void SetString(const char* text, size_t length);
  const char* GetString() const { return m_String.c_str(); }
  size_t GetLength() const { return m_String.size(); }

  std::string m_String;
};

class CArgumentInteger : public CArgument {
public:
  explicit CArgumentInteger(int32_t value = 0) noexcept : CArgument(ARGUMENT_INTEGER), m_iValue(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  int32_t m_iValue;
};

class CArgumentLongInteger : public CArgument {
public:
  explicit CArgumentLongInteger(int64_t value = 0) noexcept : CArgument(ARGUMENT_LONGINTEGER), m_iValue(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  int64_t m_iValue;
};

class CArgumentFloat : public CArgument {
public:
  explicit CArgumentFloat(float value = 0.0f) noexcept : CArgument(ARGUMENT_FLOAT), m_fValue(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  float m_fValue;
};

class CArgumentDouble : public CArgument {
public:
  explicit CArgumentDouble(double value = 0.0) noexcept : CArgument(ARGUMENT_DOUBLE), m_dValue(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  double m_dValue;
};

// Holds one reference to an engine object. Cannot be encoded on a stream.
class CArgumentObject : public CArgument {
public:
  explicit CArgumentObject(CBaseObject* pObject) : CArgument(ARGUMENT_OBJECT), m_pObject(pObject) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  CBaseObject* GetObject() const { return m_pObject.Get(); }

  Strong<CBaseObject> m_pObject;

protected:
  CArgumentObject(uint8_t type, CBaseObject* pObject) : CArgument(type), m_pObject(pObject) {}
};

// A replicated element and its network id. Encoded as the 32-bit id; read back
// by looking the id up through m_pNetObjectMgr.
class CArgumentNetObject : public CArgumentObject {
public:
  CArgumentNetObject() : CArgumentObject(ARGUMENT_NETOBJECT, nullptr) {}
  CArgumentNetObject(CBaseObject* pNetObject, int32_t networkId, CNetObjectResolver* pNetObjectMgr = nullptr)
      : CArgumentObject(ARGUMENT_NETOBJECT, pNetObject), m_NetworkId(networkId) {
    m_pNetObjectMgr = pNetObjectMgr;
  }
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  // The held object's current id when the resolver knows it, else the stored id.
  int32_t GetNetworkId() const;

  int32_t m_NetworkId = -1;
};

class CArgumentVector2D : public CArgument {
public:
  CArgumentVector2D() noexcept : CArgument(ARGUMENT_VECTOR2D) {}
  explicit CArgumentVector2D(const CVector2D& value) noexcept : CArgument(ARGUMENT_VECTOR2D), m_Value(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  CVector2D m_Value;
};

class CArgumentVector3D : public CArgument {
public:
  CArgumentVector3D() noexcept : CArgument(ARGUMENT_VECTOR3D) {}
  explicit CArgumentVector3D(const CVector3D& value) noexcept : CArgument(ARGUMENT_VECTOR3D), m_Value(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  CVector3D m_Value;
};

class CArgumentMatrix4x4 : public CArgument {
public:
  CArgumentMatrix4x4() noexcept : CArgument(ARGUMENT_MATRIX4X4) {}
  explicit CArgumentMatrix4x4(const CMatrix4x4& value) noexcept : CArgument(ARGUMENT_MATRIX4X4), m_Value(value) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  CMatrix4x4 m_Value;
};

// Holds one reference to a function (or none). Encoded as nothing; a received
// function value is a null function.
class CArgumentFunction : public CArgument {
public:
  explicit CArgumentFunction(CFunction* pFunction = nullptr) : CArgument(ARGUMENT_FUNCTION), m_pFunction(pFunction) {}
  bool Read(Stream* pStream) override;
  CArgument* Clone() const override;

  CFunction* GetFunction() const { return m_pFunction.Get(); }

  Strong<CFunction> m_pFunction;
};

class CArgumentBytes : public CArgument {
public:
  CArgumentBytes() : CArgument(ARGUMENT_BYTES) {}
  // A null data pointer gives an empty value.
  CArgumentBytes(const uint8_t* data, size_t length)
      : CArgument(ARGUMENT_BYTES), m_Bytes(data ? data : nullptr, data ? data + length : nullptr) {}
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  const uint8_t* GetData() const { return m_Bytes.data(); }
  size_t GetLength() const { return m_Bytes.size(); }

  std::vector<uint8_t> m_Bytes;
};

// Base of the script-engine references (Lua registry refs, rooted JavaScript
// values, Squirrel objects). The script hosts derive from it with their code
// and override Clone() to make a second reference in the same engine. Encoded
// as nothing.
class CArgumentScriptRef : public CArgument {
protected:
  explicit CArgumentScriptRef(uint8_t type) noexcept : CArgument(type) {}
};

// An ordered list of owned values.
class CArgumentArray : public CArgument {
public:
  explicit CArgumentArray(size_t reserve = 0);

  // 1 byte element count, then per element its type byte and payload. At most
  // 255 elements can be encoded: longer arrays fail to write.
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  size_t GetCount() const { return m_Elements.size(); }
  bool IsEmpty() const { return m_Elements.empty(); }
  // The element at index (no reference added), or null out of range.
  CArgument* Get(size_t index) const;
  CArgument* operator[](size_t index) const { return Get(index); }

  // Appends a clone of pValue, or an undefined value when it is null or cannot be copied.
  void Add(const CArgument* pValue);
  // Appends pValue, taking over the caller's reference; null appends undefined.
  void Append(CArgument* pValue);
  void AddNull();
  void AddUndefined();
  void AddBoolean(bool value);
  void AddString(const char* text);
  void AddString(const char* text, size_t length);
  void AddString(std::string_view text) { AddString(text.data(), text.size()); }
  void AddNumber(int32_t value);
  void AddNumber(int64_t value);
  void AddNumber(float value);
  void AddNumber(double value);
  void AddVector2D(const CVector2D& value);
  void AddVector3D(const CVector3D& value);
  void AddMatrix4x4(const CMatrix4x4& value);
  void AddBytes(const uint8_t* data, size_t length);
  // Appends the object's own CreateArgument(), or a null value for null.
  void AddObject(CBaseObject* pObject);
  void AddFunction(CFunction* pFunction);
  // Removes the element at index (released).
  bool Remove(size_t index);
  void Clear();
  // dst ends up holding exactly this array's elements, in order, without
  // copies; this array is left empty.
  void Move(CArgumentArray* dst);

  auto begin() const { return m_Elements.begin(); }
  auto end() const { return m_Elements.end(); }

  std::vector<Strong<CArgument>> m_Elements;
};

// Receives the result of a call: the first element, if any, is the returned value.
class CReturnValue : public CArgumentArray {
public:
  CReturnValue() : CArgumentArray(1) {}
  // The returned value (no reference added), or null when none was given.
  CArgument* GetReturnValue() const { return Get(0); }
};

// A hash map from byte-string keys (compared exactly) to owned values.
class CArgumentMap : public CArgument {
public:
  using Container = std::unordered_map<std::string, Strong<CArgument>>;

  explicit CArgumentMap(size_t bucketHint = 0);

  // varlen entry count, then per entry: type byte, key as a string, payload.
  bool Read(Stream* pStream) override;
  bool GetSize(size_t& out) const override;
  bool Write(Stream* pStream) const override;
  CArgument* Clone() const override;

  // The stored value (no reference added), or null.
  CArgument* Get(std::string_view key) const;
  // Takes over the caller's reference to value; a different value under the
  // key is released and replaced. Passing the very value already stored under
  // the key changes nothing (no reference is taken or dropped). Null removes the key.
  void Set(std::string_view key, CArgument* value);
  bool Remove(std::string_view key);
  // C-string forms; a null key finds nothing (and Set releases the value).
  CArgument* Get(const char* key) const { return key ? Get(std::string_view(key)) : nullptr; }
  void Set(const char* key, CArgument* value);
  bool Remove(const char* key) { return key && Remove(std::string_view(key)); }
  void Clear();
  size_t GetCount() const { return m_Map.size(); }

  auto begin() const { return m_Map.begin(); }
  auto end() const { return m_Map.end(); }

  Container m_Map;
};

}  // namespace Corvel3D
