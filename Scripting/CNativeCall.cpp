// Reusable call states and argument values for the script engines.

#include "Scripting/CNativeCall.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelMathScript.h"
#include "Scripting/CScripting.h"

#include <typeinfo>

namespace Corvel3D {

CArgumentPool::~CArgumentPool() {
  for (tFreeList& list : m_Free)
    while (list.m_Count)
      list.m_rgValues[--list.m_Count]->Release();
}

const std::type_info* const CArgumentPool::s_rgReusableClasses[ARGUMENT_TYPE_COUNT] = {
    /* ARGUMENT_NIL */ &typeid(CArgument),
    /* ARGUMENT_BOOLEAN */ &typeid(CArgumentBoolean),
    /* ARGUMENT_STRING */ &typeid(CArgumentString),
    /* ARGUMENT_TABLE */ nullptr,
    /* ARGUMENT_INTEGER */ &typeid(CArgumentInteger),
    /* ARGUMENT_FLOAT */ &typeid(CArgumentFloat),
    /* ARGUMENT_NETOBJECT */ nullptr,
    /* ARGUMENT_OBJECT */ nullptr,
    /* ARGUMENT_VECTOR2D */ &typeid(CArgumentVector2D),
    /* ARGUMENT_VECTOR3D */ &typeid(CArgumentVector3D),
    /* ARGUMENT_VECTOR4D */ nullptr,
    /* ARGUMENT_MATRIX4X4 */ &typeid(CArgumentMatrix4x4),
    /* ARGUMENT_UNDEFINED */ &typeid(CArgument),
    /* ARGUMENT_LUAREF */ nullptr,
    /* ARGUMENT_JSVALUE */ nullptr,
    /* ARGUMENT_LONGINTEGER */ &typeid(CArgumentLongInteger),
    /* ARGUMENT_DOUBLE */ &typeid(CArgumentDouble),
    /* ARGUMENT_ARRAY */ nullptr,
    /* ARGUMENT_MAP */ nullptr,
    /* ARGUMENT_FUNCTION */ nullptr,
    /* ARGUMENT_SQREF */ nullptr,
    /* ARGUMENT_BYTES */ nullptr,
};

CArgument* CArgumentPool::String(const char* text, size_t length) {
  if (auto* p = Take<CArgumentString>(ARGUMENT_STRING)) {
    p->SetString(text, length);
    return p;
  }
  return new CArgumentString(text, length);
}

CArgumentSlots::~CArgumentSlots() {
  for (auto& values : m_rgValues)
    for (CArgument* pValue : values)
      if (pValue)
        pValue->Release();
}

void CArgumentSlots::GiveUp(size_t index, CArgument* pValue) {
  for (CArgument*& pSlot : m_rgValues[index])
    if (pSlot == pValue)
      pSlot = nullptr;
  pValue->Release();
}

CArgument* ObjectArgument(CArgumentPool& pool, CScripting* pScripting, CBaseObject* pObject) {
  if (!pObject)
    return pool.Nil();
  const ReflectedClass* pClass = pObject->GetReflectedClass();
  const ReflectedNamespace& global = pScripting->m_Global;
  if (pClass && pClass == global.m_pVec3Class)
    return pool.Vector3D(static_cast<CVector3DObject*>(pObject)->m_Value);
  if (pClass && pClass == global.m_pVec2Class)
    return pool.Vector2D(static_cast<CVector2DObject*>(pObject)->m_Value);
  return Reflection::ToArgument(pObject, pScripting);
}

void CNativeCallStack::Grow() { m_Frames.push_back(std::make_unique<tFrame>(m_pScripting, m_pGlobal)); }

}  // namespace Corvel3D
