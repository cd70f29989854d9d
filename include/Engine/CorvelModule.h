#pragma once
// The native module interface: everything a module author needs, in one
// self-contained header (only the C++ standard library's <cstddef>, <cstdint>).
//
// A native module is a shared library listed under <modules> in server.xml:
//
//   <modules><module src="modules/hello"/></modules>     (loads modules/hello.so)
//
// The server looks up three names in it:
//   MODULE_NAME     optional: a `const char*` naming the module; the server adds a
//                   namespace of that name below the script namespace `module`.
//   RegisterModule  required: called once at start-up with an opaque namespace
//                   handle (null without MODULE_NAME) and a fresh IModuleInterface.
//                   Whatever it returns is handed back to UnregisterModule.
//   UnregisterModule optional: called once at shutdown, before the library closes.
// Use the CORVEL_* macros at the end of this file to declare them.
//
// The interfaces are abstract classes used in the manner of a component object
// model. The binary layout is the contract: every interface starts with the
// three IUnknown operations (slots 0 to 2) and its own operations follow in the
// order declared here. Never reorder, insert or remove a virtual function, and
// never add a virtual destructor.
//
// Reference counting: every interface pointer handed out through an
// out-parameter carries one reference that the receiver must Release(). Asking
// twice for the interface of the same engine object gives the same pointer.
// Counts are not atomic: call the engine only from the thread that called the
// module (the server's main thread).
//
// Results: most operations return a Result (see eResult). Operations marked
// "yes/no" return RESULT_OK for yes and RESULT_FALSE for no.
//
// Scripts reach a function registered in the module's namespace "hello" as
// `module.hello.name(...)` in Lua, JavaScript and Squirrel alike.

#include <cstddef>
#include <cstdint>

namespace Corvel3D {
namespace Interfaces {

using Result = int32_t;

enum eResult : Result {
  RESULT_OK = 0,              // success; "yes" of a yes/no operation
  RESULT_FALSE = 1,           // "no" of a yes/no operation
  RESULT_FAILED = -1,         // the call failed; the reason is in the error text
  RESULT_NOT_SUPPORTED = -2,  // four-component vectors, uncopyable values, a second destructor
  RESULT_REFUSED = -3,        // the engine refused to create or register the item
  RESULT_OUT_OF_RANGE = -4,   // index or value out of range
  RESULT_NOT_FOUND = -5,      // unknown interface, namespace, map key; object not present
  RESULT_NULL_POINTER = -6,   // a required pointer argument is null (or not one the engine handed out)
  RESULT_INVALID_STATE = -7,  // a return value was already given; the value cannot be made
};

// A 16-byte interface identifier, compared as two 64-bit words.
struct tUUID {
  uint8_t m_Bytes[16];

  bool operator==(const tUUID& other) const {
    for (int i = 0; i < 16; ++i)
      if (m_Bytes[i] != other.m_Bytes[i])
        return false;
    return true;
  }
  bool operator!=(const tUUID& other) const { return !(*this == other); }
};

// Identifiers, each given as its bytes in memory order.
inline constexpr tUUID ID_ModuleInterface = {
    {0xa8, 0xdd, 0x54, 0xf8, 0x5a, 0xfd, 0x38, 0x46, 0xb3, 0x91, 0x71, 0xfd, 0x58, 0xe5, 0x8d, 0x57}};
inline constexpr tUUID ID_DefineHandlers = {
    {0x8a, 0x74, 0x62, 0x05, 0x92, 0x73, 0x89, 0x44, 0xb2, 0xf5, 0x10, 0x60, 0x32, 0x7f, 0xa2, 0xc8}};
inline constexpr tUUID ID_ArgumentFactory = {
    {0x20, 0x07, 0xc3, 0x4a, 0x9f, 0x6d, 0xfd, 0x4d, 0xbc, 0x80, 0x6d, 0x6a, 0x02, 0x3d, 0xd0, 0xd1}};
inline constexpr tUUID ID_Scripting = {
    {0xc6, 0x55, 0x2d, 0xc1, 0x90, 0x5c, 0xa9, 0x41, 0xaa, 0x43, 0x5e, 0xe2, 0x71, 0x5c, 0x40, 0xa5}};
inline constexpr tUUID ID_ReflectedClass = {
    {0x5d, 0xf8, 0xa8, 0x0b, 0x86, 0x98, 0xff, 0x40, 0x8c, 0xf0, 0x90, 0xcb, 0x1f, 0x9a, 0x6d, 0x8a}};
inline constexpr tUUID ID_ReflectedNamespace = {
    {0xa7, 0xc5, 0x36, 0x72, 0xe2, 0x6f, 0x07, 0x46, 0xb7, 0x07, 0x9d, 0xbf, 0x40, 0x11, 0x24, 0xaf}};
inline constexpr tUUID ID_NativeState = {
    {0x63, 0xc8, 0xb5, 0x71, 0x85, 0x89, 0x8c, 0x4a, 0xbc, 0x68, 0xf5, 0x26, 0x4a, 0xee, 0x78, 0xf9}};
inline constexpr tUUID ID_Function = {
    {0x29, 0xb0, 0xca, 0x4b, 0x06, 0x1f, 0x41, 0x4d, 0x96, 0x25, 0x21, 0xd2, 0x77, 0x50, 0xb5, 0x01}};
inline constexpr tUUID ID_Dictionary = {
    {0x97, 0x82, 0x21, 0xd2, 0x6a, 0x37, 0xd5, 0x46, 0x93, 0x84, 0xfc, 0x43, 0xbf, 0x3b, 0x66, 0x34}};
inline constexpr tUUID ID_Array = {
    {0x65, 0xef, 0x2b, 0xb8, 0x8a, 0x9b, 0x1e, 0x40, 0x93, 0xdf, 0xae, 0xf0, 0x5d, 0xa6, 0x5e, 0x8a}};
inline constexpr tUUID ID_Argument = {
    {0xdb, 0x3b, 0x90, 0xf3, 0x5e, 0x42, 0x9d, 0x4b, 0xac, 0x1b, 0x6b, 0x10, 0xc5, 0x02, 0xbf, 0x63}};
inline constexpr tUUID ID_Stream = {
    {0x66, 0x6f, 0xd2, 0x36, 0x21, 0x3e, 0x51, 0x42, 0x85, 0x8b, 0x91, 0xd0, 0x1d, 0xcb, 0x9c, 0xae}};
inline constexpr tUUID ID_BaseObject = {
    {0x37, 0x85, 0x07, 0x8d, 0x8f, 0xe5, 0x73, 0x43, 0x84, 0x87, 0x5d, 0x2d, 0x09, 0xe6, 0x74, 0x15}};

class INativeState;
class IArgument;
class IArray;
class IDictionary;
class IFunction;
class IStream;
class IBaseObject;
class IReflectedClass;
class IReflectedNamespace;
class IScripting;
class IDefineHandlers;
class IArgumentFactory;

// Argument type codes reported by IArgument::GetType.
enum eArgumentTypeCode : uint8_t {
  TYPE_NULL = 0,
  TYPE_BOOLEAN = 1,
  TYPE_STRING = 2,
  TYPE_INTEGER = 4,
  TYPE_FLOAT = 5,
  TYPE_ELEMENT = 6,
  TYPE_OBJECT = 7,
  TYPE_VECTOR2D = 8,
  TYPE_VECTOR3D = 9,
  TYPE_VECTOR4D = 10,
  TYPE_MATRIX4X4 = 11,
  TYPE_UNDEFINED = 12,
  TYPE_LONGINTEGER = 15,
  TYPE_DOUBLE = 16,
  TYPE_ARRAY = 17,
  TYPE_DICTIONARY = 18,
  TYPE_FUNCTION = 19,
  TYPE_BYTES = 21,
};

// Every module-implemented function, constructor, property accessor and hook.
// Return true on success; on failure call state->SetError(...) and return false.
// argc is the number of arguments (not counting the receiver of a method).
using NativeFunction = bool (*)(INativeState* state, int argc, void* userData);
// Called once when an object carrying it is destroyed (IBaseObject::AddDestructor).
using DestructorFunction = void (*)(IBaseObject* object, void* userData);

class IUnknown {
public:
  // RESULT_OK and a new reference in *out when the object offers the identifier;
  // RESULT_NOT_FOUND otherwise (*out unchanged); RESULT_NULL_POINTER for a null out.
  virtual Result GetInterface(const tUUID& id, void** out) = 0;
  // Both return the new count.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

// Handed to RegisterModule.
class IModuleInterface : public IUnknown {
public:
  virtual Result GetAPIVersion(unsigned& major, unsigned& minor) = 0;  // 1.1
  // ID_ArgumentFactory: a new IArgumentFactory. ID_BaseObject: a new plain engine
  // object without class. Other identifiers RESULT_NOT_FOUND.
  virtual Result CreateInstance(const tUUID& id, void** out) = 0;
  virtual Result GetScripting(IScripting** out) = 0;
  // The namespace set by SetInternalName; before that RESULT_FAILED ("Module not registered").
  virtual Result GetNamespace(IReflectedNamespace** out) = 0;
  // Adds (or finds) the namespace `name` below `module` and makes it this
  // module's namespace. Only once: a second call fails ("Module already registered").
  virtual Result SetInternalName(const char* name) = 0;
  // type: 0 plain, 1 verbose, 2 debug, 3 information, 4 warning, 5 error, 6 critical.
  virtual Result Log(unsigned type, const char* text) = 0;
  // Sets the error text. Called during RegisterModule, it makes the registration fail.
  virtual Result SetError(const char* text) = 0;
  // The current error text (valid until the next call on this interface).
  virtual const char* GetError() = 0;
};

class IScripting : public IUnknown {
public:
  virtual Result GetGlobal(IReflectedNamespace** out) = 0;
  // A garbage collection in every script engine.
  virtual Result CollectGarbage() = 0;
  // The table of header-style defines that become script constants.
  virtual Result GetDefineHandlers(IDefineHandlers** out) = 0;
};

class IReflectedNamespace : public IUnknown {
public:
  virtual Result Clear() = 0;
  // The direct child of exactly that name; RESULT_NOT_FOUND when there is none.
  virtual Result GetNamespace(const char* name, IReflectedNamespace** out) = 0;
  // Adds (or finds) a child namespace.
  virtual Result AddNamespace(const char* name, IReflectedNamespace** out) = 0;
  // signature: one letter per parameter (s string, i integer, f number, b boolean,
  // x object, v Vec3, z Vec2, c function, . any; | the rest optional; * more may follow).
  virtual Result RegisterFunction(const char* name, const char* signature, NativeFunction function, void* userData) = 0;
  // A property of argument type `type`; a null setter makes it read-only. The
  // setter receives the new value as its one argument.
  virtual Result AddProperty(void* userData, const char* name, uint8_t type, NativeFunction getter,
                             NativeFunction setter) = 0;
  // A new class, derived from base when it is not null.
  virtual Result NewClass(IReflectedClass** out, const char* name, IReflectedClass* base) = 0;
  virtual const char* GetName() = 0;
};

class IReflectedClass : public IUnknown {
public:
  virtual const char* GetName() = 0;
  virtual Result Clear() = 0;
  // yes/no: this class is other or derives from it.
  virtual Result IsA(IReflectedClass* other) = 0;
  // The constructor returns the new object (INativeState::ReturnObject).
  virtual Result RegisterConstructor(const char* signature, NativeFunction function, void* userData) = 0;
  virtual Result RegisterClone(NativeFunction function, void* userData) = 0;
  virtual Result RegisterMove(NativeFunction function, void* userData) = 0;
  virtual Result RegisterToString(NativeFunction function, void* userData) = 0;
  // A method: the receiver comes through INativeState::GetThis / CheckThis.
  virtual Result RegisterFunction(const char* name, const char* signature, NativeFunction function, void* userData) = 0;
  virtual Result AddProperty(void* userData, const char* name, uint8_t type, NativeFunction getter,
                             NativeFunction setter) = 0;
};

// The state of one call into the module. Check* report a wrong argument as a
// script error ("Expected <type> for argument <n>") and return false (or null).
// Indexes are zero-based and do not count the receiver.
class INativeState : public IUnknown {
public:
  // Formats (at most 4095 bytes) and raises the text as the call's script error.
  virtual Result SetError(const char* format, ...) = 0;
  virtual Result GetArgument(size_t index, IArgument** out) = 0;
  virtual bool CheckBoolean(size_t index, bool& out) = 0;
  virtual bool CheckInt32(size_t index, int32_t& out) = 0;
  virtual bool CheckUInt32(size_t index, uint32_t& out) = 0;
  virtual bool CheckInt64(size_t index, int64_t& out) = 0;
  virtual bool CheckUInt64(size_t index, uint64_t& out) = 0;
  virtual bool CheckSingle(size_t index, float& out) = 0;
  virtual bool CheckDouble(size_t index, double& out) = 0;
  // The bytes (NUL-terminated, valid during the call) and their count, or null.
  virtual const char* CheckString(size_t index, size_t* length) = 0;
  virtual bool CheckVector2D(size_t index, float& x, float& y) = 0;
  virtual bool CheckVector3D(size_t index, float& x, float& y, float& z) = 0;
  virtual bool CheckVector4D(size_t index, float& x, float& y, float& z, float& w) = 0;  // not supported: false
  virtual bool CheckMatrix4x4(size_t index, float* m16) = 0;                             // 16 floats, row-major
  // An instance of the class; with nullable also null or undefined (*out null).
  virtual bool CheckClass(IReflectedClass* type, size_t index, bool nullable, IBaseObject** out) = 0;
  virtual bool CheckObject(size_t index, IBaseObject** out) = 0;
  virtual bool CheckFunction(size_t index, IFunction** out) = 0;
  virtual bool CheckStream(size_t index, IStream** out) = 0;  // not supported: false
  // The receiver, when it is an instance of the class (any receiver for null).
  virtual bool CheckThis(IBaseObject** out, IReflectedClass* type) = 0;
  // The receiver; RESULT_NOT_FOUND without one; RESULT_FAILED (and a script
  // error) when it is not an instance of the class.
  virtual Result GetThis(IBaseObject** out, IReflectedClass* type) = 0;
  // Each return operation gives the call's result; only one per call
  // (a second gives RESULT_INVALID_STATE and changes nothing).
  virtual Result Return(IArgument* value) = 0;
  virtual Result ReturnNull() = 0;
  virtual Result ReturnUndefined() = 0;
  virtual Result ReturnBoolean(bool value) = 0;
  virtual Result ReturnString(const char* text, size_t length) = 0;
  virtual Result ReturnStringZ(const char* text) = 0;
  virtual Result ReturnInt32(int32_t value) = 0;
  virtual Result ReturnUInt32(uint32_t value) = 0;
  virtual Result ReturnInt64(int64_t value) = 0;
  virtual Result ReturnUInt64(uint64_t value) = 0;
  virtual Result ReturnSingle(float value) = 0;
  virtual Result ReturnDouble(double value) = 0;
  virtual Result ReturnVector2D(float x, float y) = 0;
  virtual Result ReturnVector3D(float x, float y, float z) = 0;
  virtual Result ReturnVector4D(float x, float y, float z, float w) = 0;  // RESULT_NOT_SUPPORTED
  virtual Result ReturnMatrix4x4(const float* m16) = 0;
  virtual Result ReturnObject(IBaseObject* object) = 0;
  virtual Result ReturnStream(IStream* stream) = 0;
};

// A script value. Test its kind (GetType or the Is* operations) before reading it.
// Also answers ID_Array, ID_Dictionary and ID_Function for values of those kinds.
class IArgument : public IUnknown {
public:
  virtual Result Clone(IArgument** out) = 0;
  virtual uint8_t GetType() = 0;
  virtual const char* GetTypeName() = 0;
  virtual bool IsNull() = 0;  // null or undefined
  virtual bool IsBoolean() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;  // element or instance
  virtual bool IsVector2D() = 0;
  virtual bool IsVector3D() = 0;
  virtual bool IsVector4D() = 0;
  virtual bool IsMatrix4x4() = 0;
  virtual bool IsNumber() = 0;  // any integer or floating-point code
  virtual bool IsArray() = 0;
  virtual bool IsDictionary() = 0;
  virtual bool IsFunction() = 0;
  virtual Result ToBoolean() = 0;  // yes/no
  virtual Result ToString(const char** text, size_t* length) = 0;
  // The object held; with a class only an instance of it; else RESULT_NOT_FOUND.
  virtual Result ToObject(IBaseObject** out, IReflectedClass* type) = 0;
  virtual Result ToVector2D(float& x, float& y) = 0;
  virtual Result ToVector3D(float& x, float& y, float& z) = 0;
  virtual Result ToVector4D(float& x, float& y, float& z, float& w) = 0;  // RESULT_NOT_SUPPORTED
  virtual Result ToMatrix4x4(float* m16) = 0;
  // From any number, truncating; a non-number leaves out unchanged.
  virtual Result ToInt32(int32_t& out) = 0;
  virtual Result ToUInt32(uint32_t& out) = 0;
  virtual Result ToInt64(int64_t& out) = 0;
  virtual Result ToUInt64(uint64_t& out) = 0;
  virtual Result ToSingle(float& out) = 0;
  virtual Result ToDouble(double& out) = 0;
  virtual Result ToFunction(IFunction** out) = 0;
  virtual Result ToStream(IStream** out) = 0;
};

// An array value; ID_Argument gives the value itself.
class IArray : public IUnknown {
public:
  virtual size_t GetCount() = 0;
  virtual Result GetAt(size_t index, IArgument** out) = 0;
  virtual Result Clear() = 0;
  // Empties the array and reserves room for n elements.
  virtual Result Resize(size_t n) = 0;
  // Appends a copy of the value.
  virtual Result Insert(IArgument* value) = 0;
  // destination then holds exactly this array's elements; this array is empty.
  virtual Result Move(IArray* destination) = 0;
};

// A map value from exact, case-sensitive string keys.
class IDictionary : public IUnknown {
public:
  virtual Result Clear() = 0;
  virtual Result Resize(size_t n) = 0;  // empties the map
  virtual Result Remove(const char* key) = 0;
  virtual Result Get(const char* key, IArgument** out) = 0;
  // Stores the value itself (the map takes its own reference).
  virtual Result Set(const char* key, IArgument* value) = 0;
};

// A callable value; ID_BaseObject gives the function object.
class IFunction : public IUnknown {
public:
  // arguments may be null (no arguments); results, when given, receives the return values.
  virtual Result Call(IArray* arguments, IArray* results) = 0;
};

// A byte stream; modules only pass streams on.
class IStream : public IUnknown {};

// An engine object (an instance of a script class).
class IBaseObject : public IUnknown {
public:
  virtual Result SetPrivate(void* data) = 0;
  virtual void* GetPrivate() = 0;
  virtual Result IsA(IReflectedClass* type) = 0;  // yes/no
  // One destruction callback per object (RESULT_NOT_SUPPORTED for a second).
  virtual Result AddDestructor(DestructorFunction function, void* userData) = 0;
  virtual Result AssignClass(IReflectedClass* type) = 0;
  virtual Result GetReflectedClass(IReflectedClass** out) = 0;  // null out when it has none
};

class IDefineHandlers : public IUnknown {
public:
  virtual Result DefineSigned(const char* name, int32_t value) = 0;
  virtual Result DefineUnsigned(const char* name, uint32_t value) = 0;
};

// Makes values; each gives the new value with one reference.
class IArgumentFactory : public IUnknown {
public:
  virtual Result CreateNull(IArgument** out) = 0;
  virtual Result CreateBoolean(IArgument** out, bool value) = 0;
  virtual Result CreateString(IArgument** out, const char* text, size_t length) = 0;
  virtual Result CreateStringZ(IArgument** out, const char* text) = 0;
  virtual Result CreateObject(IArgument** out, IBaseObject* object) = 0;
  virtual Result CreateVector2D(IArgument** out, float x, float y) = 0;
  virtual Result CreateVector3D(IArgument** out, float x, float y, float z) = 0;
  virtual Result CreateVector4D(IArgument** out, float x, float y, float z, float w) = 0;  // RESULT_NOT_SUPPORTED
  virtual Result CreateMatrix4x4(IArgument** out, const float* m16) = 0;
  virtual Result CreateInt32(IArgument** out, int32_t value) = 0;
  virtual Result CreateUInt32(IArgument** out, uint32_t value) = 0;
  virtual Result CreateInt64(IArgument** out, int64_t value) = 0;
  virtual Result CreateUInt64(IArgument** out, uint64_t value) = 0;
  virtual Result CreateSingle(IArgument** out, float value) = 0;
  virtual Result CreateDouble(IArgument** out, double value) = 0;
  virtual Result CreateArray(IArgument** out) = 0;
  virtual Result CreateDictionary(IArgument** out) = 0;
  virtual Result CreateUndefined(IArgument** out) = 0;
  // A function value whose body is the callback (scripts can call it like any function).
  virtual Result CreateFunction(IArgument** out, IScripting* scripting, NativeFunction function, void* userData) = 0;
};

// The entry points' shapes.
using RegisterModuleFunction = void* (*)(void* moduleNamespace, IModuleInterface* moduleInterface);
using UnregisterModuleFunction = void (*)(void* registerResult);

}  // namespace Interfaces
}  // namespace Corvel3D

#define CORVEL_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
// CORVEL_MODULE_NAME("hello");
#define CORVEL_MODULE_NAME(name) CORVEL_MODULE_EXPORT const char* const MODULE_NAME = name
// CORVEL_REGISTER_MODULE(ns, mi) { ...; return state; } names the two parameters
// (leave the first empty when the namespace handle is not used).
#define CORVEL_REGISTER_MODULE(ns, mi)                                                                                 \
  CORVEL_MODULE_EXPORT void* RegisterModule(void* ns, ::Corvel3D::Interfaces::IModuleInterface* mi)
// CORVEL_UNREGISTER_MODULE(state) { ... }
#define CORVEL_UNREGISTER_MODULE(value) CORVEL_MODULE_EXPORT void UnregisterModule(void* value)
