#pragma once
// Internal records of the Squirrel engine, shared by its source files.

#include "SquirrelScripting/CSqScripting.h"

#include <cstdint>

namespace Corvel3D {

// What the engine keeps per reflected class; its address is the class's type tag.
struct tSqClass {
  ReflectedClass* m_pClass = nullptr;
  tSquirrelStrongReference m_Class;
};

// The payload of every instance of a reflected class (the class's user data size).
struct tSqInstance {
  static constexpr uint64_t MAGIC = 0x5351494E53544E43ull;
  uint64_t m_Magic;
  CBaseObject* m_pObject;  // one reference owned by the instance; null when none
  tSqInstance* m_pNext;    // other live instances carrying the same object
  HSQOBJECT m_Self;        // the instance itself (no reference)
};

// The Squirrel wrapper record of an engine object: its live instances, the
// first of which is what pushing the object gives. It exists only while one
// of them lives; the last one's release hook deletes it.
class CSqScriptReference : public IUserData {
public:
  CSqScriptReference(CSqScripting* pHost, CBaseObject* pObject, tSqClass* pClass)
      : m_pHost(pHost), m_pObject(pObject), m_pClass(pClass) {}
  // The object dies while instances still point at it: they must forget it.
  ~CSqScriptReference() override {
    for (tSqInstance* p = m_pInstances; p; p = p->m_pNext)
      p->m_pObject = nullptr;
  }

  CSqScripting* m_pHost;
  CBaseObject* m_pObject;
  tSqClass* m_pClass;
  tSqInstance* m_pInstances = nullptr;
};

// The payload of the value at idx when it is an instance of a reflected class
// of this engine, else null. An instance made without a constructor gets its
// payload marked on first use.
inline tSqInstance* GetInstancePayload(CSqScripting* pHost, HSQUIRRELVM v, SQInteger idx) {
  if (sq_gettype(v, idx) != OT_INSTANCE || sq_getsize(v, idx) != static_cast<SQInteger>(sizeof(tSqInstance)))
    return nullptr;
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, nullptr, SQFalse)) || !p)
    return nullptr;
  auto* pInstance = static_cast<tSqInstance*>(p);
  if (pInstance->m_Magic == tSqInstance::MAGIC)
    return pInstance;
  SQUserPointer tag = nullptr;
  if (SQ_FAILED(sq_gettypetag(v, idx, &tag)) || !pHost->IsClassTag(tag))
    return nullptr;
  *pInstance = {tSqInstance::MAGIC, nullptr, nullptr, {}};
  sq_resetobject(&pInstance->m_Self);
  return pInstance;
}

// The class record of a class (or of an instance's class) at idx, or null.
inline tSqClass* GetClassRecord(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer tag = nullptr;
  if (SQ_FAILED(sq_gettypetag(v, idx, &tag)))
    return nullptr;
  return static_cast<tSqClass*>(tag);
}

// Release hook of every instance of a reflected class.
SQInteger SqInstanceFinaliser(SQUserPointer p, SQInteger size);

}  // namespace Corvel3D
