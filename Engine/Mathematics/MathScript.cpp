// The natives behind the script classes Vec2, Vec3 and Matrix4x4.

#include "Engine/CorvelMathScript.h"

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"

#include <cstdint>
#include <cstdio>

namespace Corvel3D {

namespace {

constexpr size_t TOSTRING_BUFFER_SIZE = 128;

template <class T>
CObjectValue<T>* NewBoxed(ReflectedClass* pClass, const T& value) {
  auto* pObject = new CObjectValue<T>(value);
  pObject->SetReflectedClass(pClass);
  return pObject;
}

ReflectedClass* Vec2Class(CNativeState* pState) {
  return pState->m_pGlobal ? pState->m_pGlobal->m_pVec2Class : nullptr;
}
ReflectedClass* Vec3Class(CNativeState* pState) {
  return pState->m_pGlobal ? pState->m_pGlobal->m_pVec3Class : nullptr;
}
ReflectedClass* MatrixClass(CNativeState* pState) {
  return pState->m_pGlobal ? pState->m_pGlobal->m_pMatrix4x4Class : nullptr;
}

// The boxed value of the receiver, or null after recording the receiver error.
template <class T>
T* This(CNativeState* pState, ReflectedClass* pClass) {
  if (!pClass)
    return pState->Error("'this' is null"), nullptr;
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(pClass, &pThis))
    return nullptr;
  // Exactly the built-in class means the boxed type; derived classes are checked.
  auto* pBoxed = pThis->GetReflectedClass() == pClass ? static_cast<CObjectValue<T>*>(pThis)
                                                      : dynamic_cast<CObjectValue<T>*>(pThis);
  if (!pBoxed) {
    pState->Error("%s expected for 'this'", pClass->GetName());
    return nullptr;
  }
  return &pBoxed->m_Value;
}

CVector2D* ThisVec2(CNativeState* pState) { return This<CVector2D>(pState, Vec2Class(pState)); }
CVector3D* ThisVec3(CNativeState* pState) { return This<CVector3D>(pState, Vec3Class(pState)); }
CMatrix4x4* ThisMatrix(CNativeState* pState) { return This<CMatrix4x4>(pState, MatrixClass(pState)); }

void ReturnVec2(CNativeState* pState, const CVector2D& v) { pState->ReturnNewObject(NewBoxed(Vec2Class(pState), v)); }
void ReturnVec3(CNativeState* pState, const CVector3D& v) { pState->ReturnNewObject(NewBoxed(Vec3Class(pState), v)); }

// Reads float arguments first..first+n-1 into out.
bool CheckFloats(CNativeState* pState, int first, float* out, int n) {
  for (int i = 0; i < n; ++i)
    if (!pState->CheckNumber(first + i, out[i]))
      return false;
  return true;
}

bool ToStringResult(CNativeState* pState, int written, const char* buffer) {
  if (written < 0 || static_cast<size_t>(written) >= TOSTRING_BUFFER_SIZE)
    return pState->Error("Unable to generate the string");
  pState->m_RVal.AddString(buffer, static_cast<size_t>(written));
  return true;
}

// Components of a vector addressed by the property's user data (0 x, 1 y, 2 z).
size_t ComponentIndex(void* pUserData) { return reinterpret_cast<uintptr_t>(pUserData); }
void* Component(size_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index)); }

// ---- Vec2 ----

bool FunctionVec2Create(CNativeState* pState, int argc, void*) {
  float v[2] = {0.0f, 0.0f};
  if (!CheckFloats(pState, 0, v, argc < 2 ? argc : 2))
    return false;
  ReturnVec2(pState, {v[0], v[1]});
  return true;
}

bool FunctionVec2ToString(CNativeState* pState, int, void*) {
  const CVector2D* p = ThisVec2(pState);
  if (!p)
    return false;
  char buffer[TOSTRING_BUFFER_SIZE];
  return ToStringResult(pState, snprintf(buffer, sizeof(buffer), "X: %.3f Y: %.3f", p->x, p->y), buffer);
}

bool FunctionVec2Clone(CNativeState* pState, int, void*) {
  const CVector2D* p = ThisVec2(pState);
  if (!p)
    return false;
  ReturnVec2(pState, *p);
  return true;
}

bool FunctionVec2GetComponent(CNativeState* pState, int, void* pUserData) {
  const CVector2D* p = ThisVec2(pState);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(ComponentIndex(pUserData) == 0 ? p->x : p->y);
  return true;
}

bool FunctionVec2SetComponent(CNativeState* pState, int, void* pUserData) {
  CVector2D* p = ThisVec2(pState);
  float value;
  if (!p || !pState->CheckNumber(0, value))
    return false;
  (ComponentIndex(pUserData) == 0 ? p->x : p->y) = value;
  return true;
}

bool FunctionVec2AddPolar(CNativeState* pState, int, void*) {
  const CVector2D* p = ThisVec2(pState);
  float ra[2];
  if (!p || !CheckFloats(pState, 0, ra, 2))
    return false;
  ReturnVec2(pState, p->AddPolar(ra[0], ra[1]));
  return true;
}

using Vec2Blend = CVector2D (CVector2D::*)(const CVector2D&, float) const;

template <Vec2Blend Blend>
bool FunctionVec2Blend(CNativeState* pState, int, void*) {
  const CVector2D* p = ThisVec2(pState);
  CVector2D v;
  float t;
  if (!p || !pState->CheckVector2D(0, v) || !pState->CheckNumber(1, t))
    return false;
  ReturnVec2(pState, (p->*Blend)(v, t));
  return true;
}

bool FunctionVec2CartesianToPolar(CNativeState* pState, int, void*) {
  const CVector2D* p = ThisVec2(pState);
  if (!p)
    return false;
  ReturnVec2(pState, p->CartesianToPolar());
  return true;
}

// ---- Vec3 ----

bool FunctionVec3Create(CNativeState* pState, int argc, void*) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  if (!CheckFloats(pState, 0, v, argc < 3 ? argc : 3))
    return false;
  ReturnVec3(pState, {v[0], v[1], v[2]});
  return true;
}

bool FunctionVec3ToString(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  char buffer[TOSTRING_BUFFER_SIZE];
  return ToStringResult(pState, snprintf(buffer, sizeof(buffer), "X: %.3f Y: %.3f Z: %.3f", p->x, p->y, p->z), buffer);
}

bool FunctionVec3Clone(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  ReturnVec3(pState, *p);
  return true;
}

float& ComponentOf(CVector3D& v, size_t index) { return index == 0 ? v.x : index == 1 ? v.y : v.z; }

bool FunctionVec3GetComponent(CNativeState* pState, int, void* pUserData) {
  CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(ComponentOf(*p, ComponentIndex(pUserData)));
  return true;
}

bool FunctionVec3SetComponent(CNativeState* pState, int, void* pUserData) {
  CVector3D* p = ThisVec3(pState);
  float value;
  if (!p || !pState->CheckNumber(0, value))
    return false;
  ComponentOf(*p, ComponentIndex(pUserData)) = value;
  return true;
}

bool FunctionVec3GetLength(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(p->Length());
  return true;
}

bool FunctionVec3GetSquaredLength(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(p->SquaredLength());
  return true;
}

using Vec3Scalar = float (CVector3D::*)(const CVector3D&) const;

template <Vec3Scalar Op>
bool FunctionVec3Scalar(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  CVector3D v;
  if (!p || !pState->CheckVector3D(0, v))
    return false;
  pState->m_RVal.AddNumber((p->*Op)(v));
  return true;
}

using Vec3Binary = CVector3D (CVector3D::*)(const CVector3D&) const;

template <Vec3Binary Op>
bool FunctionVec3Binary(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  CVector3D v;
  if (!p || !pState->CheckVector3D(0, v))
    return false;
  ReturnVec3(pState, (p->*Op)(v));
  return true;
}

bool FunctionVec3Normalise(CNativeState* pState, int, void*) {
  CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(p->Normalise());
  return true;
}

bool FunctionVec3AddPolar(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  float ra[2];
  if (!p || !CheckFloats(pState, 0, ra, 2))
    return false;
  ReturnVec3(pState, p->AddPolar(ra[0], ra[1]));
  return true;
}

bool FunctionVec3AddSpherical(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  float rtp[3];
  if (!p || !CheckFloats(pState, 0, rtp, 3))
    return false;
  ReturnVec3(pState, p->AddSpherical(rtp[0], rtp[1], rtp[2]));
  return true;
}

using Vec3Blend = CVector3D (CVector3D::*)(const CVector3D&, float) const;

template <Vec3Blend Blend>
bool FunctionVec3Blend(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  CVector3D v;
  float t;
  if (!p || !pState->CheckVector3D(0, v) || !pState->CheckNumber(1, t))
    return false;
  ReturnVec3(pState, (p->*Blend)(v, t));
  return true;
}

using Vec3Unary = CVector3D (CVector3D::*)() const;

template <Vec3Unary Op>
bool FunctionVec3Unary(CNativeState* pState, int, void*) {
  const CVector3D* p = ThisVec3(pState);
  if (!p)
    return false;
  ReturnVec3(pState, (p->*Op)());
  return true;
}

// ---- Matrix4x4 ----

bool FunctionMatrixCreate(CNativeState* pState, int, void*) {
  pState->ReturnNewObject(NewBoxed(MatrixClass(pState), CMatrix4x4::Identity()));
  return true;
}

bool FunctionMatrixSetIdentity(CNativeState* pState, int, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  if (!p)
    return false;
  p->SetIdentity();
  return true;
}

using MatrixFromVector = void (CMatrix4x4::*)(const CVector3D&);

template <MatrixFromVector Op>
bool FunctionMatrixFromVector(CNativeState* pState, int, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  CVector3D v;
  if (!p || !pState->CheckVector3D(0, v))
    return false;
  (p->*Op)(v);
  return true;
}

using MatrixFromAngle = void (CMatrix4x4::*)(float);

template <MatrixFromAngle Op>
bool FunctionMatrixFromAngle(CNativeState* pState, int, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  float a;
  if (!p || !pState->CheckNumber(0, a))
    return false;
  (p->*Op)(a);
  return true;
}

bool FunctionMatrixSetMultiply(CNativeState* pState, int argc, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  if (!p)
    return false;
  CMatrix4x4 m;
  if (!pState->CheckMatrix4x4(0, m))
    return false;
  *p = m;
  for (int i = 1; i < argc; ++i) {
    if (!pState->CheckMatrix4x4(i, m))
      return false;
    p->Multiply(m);
  }
  return true;
}

bool FunctionMatrixMultiply(CNativeState* pState, int argc, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  if (!p)
    return false;
  for (int i = 0; i < (argc > 1 ? argc : 1); ++i) {
    CMatrix4x4 m;
    if (!pState->CheckMatrix4x4(i, m))
      return false;
    p->Multiply(m);
  }
  return true;
}

bool FunctionMatrixSetInverse(CNativeState* pState, int, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  CMatrix4x4 m;
  if (!p || !pState->CheckMatrix4x4(0, m))
    return false;
  if (auto inv = p->SetInverse(m))
    pState->m_RVal.AddNumber(*inv);
  else
    pState->m_RVal.AddNull();
  return true;
}

bool FunctionMatrixTransformCoordinate(CNativeState* pState, int, void*) {
  const CMatrix4x4* p = ThisMatrix(pState);
  CVector3D v;
  if (!p || !pState->CheckVector3D(0, v))
    return false;
  ReturnVec3(pState, p->TransformCoordinate(v));
  return true;
}

// Index arguments: anything outside 0..limit (negative included) is invalid.
bool CheckIndex(CNativeState* pState, int argument, int64_t limit, size_t& out) {
  int64_t index;
  if (!pState->CheckNumber(argument, index))
    return false;
  if (index < 0 || index > limit)
    return pState->Error("invalid index");
  out = static_cast<size_t>(index);
  return true;
}

bool FunctionMatrixGetElement(CNativeState* pState, int, void*) {
  const CMatrix4x4* p = ThisMatrix(pState);
  size_t index = 0;
  if (!p || !CheckIndex(pState, 0, 15, index))
    return false;
  pState->m_RVal.AddNumber(p->GetElement(index));
  return true;
}

bool FunctionMatrixSetElement(CNativeState* pState, int, void*) {
  CMatrix4x4* p = ThisMatrix(pState);
  size_t index = 0;
  float value;
  if (!p || !CheckIndex(pState, 0, 15, index) || !pState->CheckNumber(1, value))
    return false;
  p->SetElement(index, value);
  return true;
}

bool FunctionMatrixGetVector3(CNativeState* pState, int, void*) {
  const CMatrix4x4* p = ThisMatrix(pState);
  size_t row = 0;
  if (!p || !CheckIndex(pState, 0, 3, row))
    return false;
  ReturnVec3(pState, p->GetVector3(row));
  return true;
}

bool FunctionMatrixGetElementProperty(CNativeState* pState, int, void* pUserData) {
  const CMatrix4x4* p = ThisMatrix(pState);
  if (!p)
    return false;
  pState->m_RVal.AddNumber(p->GetElement(ComponentIndex(pUserData)));
  return true;
}

bool FunctionMatrixSetElementProperty(CNativeState* pState, int, void* pUserData) {
  CMatrix4x4* p = ThisMatrix(pState);
  float value;
  if (!p || !pState->CheckNumber(0, value))
    return false;
  p->SetElement(ComponentIndex(pUserData), value);
  return true;
}

void RegisterVec2(ReflectedNamespace* pNamespace) {
  ReflectedClass* pClass = pNamespace->NewClass("Vec2");
  pClass->RegisterConstructor("t", FunctionVec2Create);
  pClass->SetToStringHook("t", FunctionVec2ToString);
  pClass->SetCloneHook("t", FunctionVec2Clone);
  pClass->AddProperty(Component(0), "x", ARGUMENT_FLOAT, FunctionVec2GetComponent, FunctionVec2SetComponent);
  pClass->AddProperty(Component(1), "y", ARGUMENT_FLOAT, FunctionVec2GetComponent, FunctionVec2SetComponent);
  pClass->RegisterFunction("addPolar", "tff", FunctionVec2AddPolar);
  pClass->RegisterFunction("interpolate", "tzf", FunctionVec2Blend<&CVector2D::Interpolate>);
  pClass->RegisterFunction("extrapolate", "tzf", FunctionVec2Blend<&CVector2D::Extrapolate>);
  pClass->RegisterFunction("sphericalInterpolate", "tzf", FunctionVec2Blend<&CVector2D::SphericalInterpolate>);
  pClass->RegisterFunction("sphericalExtrapolate", "tzf", FunctionVec2Blend<&CVector2D::SphericalExtrapolate>);
  pClass->RegisterFunction("cartesianToPolar", "t", FunctionVec2CartesianToPolar);
}

void RegisterVec3(ReflectedNamespace* pNamespace) {
  ReflectedClass* pClass = pNamespace->NewClass("Vec3");
  pClass->RegisterConstructor("t", FunctionVec3Create);
  pClass->SetToStringHook("t", FunctionVec3ToString);
  pClass->SetCloneHook("t", FunctionVec3Clone);
  const char* names[] = {"x", "y", "z"};
  for (size_t i = 0; i < 3; ++i)
    pClass->AddProperty(Component(i), names[i], ARGUMENT_FLOAT, FunctionVec3GetComponent, FunctionVec3SetComponent);
  pClass->AddProperty(nullptr, "length", ARGUMENT_FLOAT, FunctionVec3GetLength, nullptr);
  pClass->AddProperty(nullptr, "squaredLength", ARGUMENT_FLOAT, FunctionVec3GetSquaredLength, nullptr);
  pClass->RegisterFunction("distance", "tv", FunctionVec3Scalar<&CVector3D::Distance>);
  pClass->RegisterFunction("squaredDistance", "tv", FunctionVec3Scalar<&CVector3D::SquaredDistance>);
  pClass->RegisterFunction("dotProduct", "tv", FunctionVec3Scalar<&CVector3D::DotProduct>);
  pClass->RegisterFunction("absDotProduct", "tv", FunctionVec3Scalar<&CVector3D::AbsDotProduct>);
  pClass->RegisterFunction("normalise", "t", FunctionVec3Normalise);
  pClass->RegisterFunction("crossProduct", "tv", FunctionVec3Binary<&CVector3D::CrossProduct>);
  pClass->RegisterFunction("midPoint", "tv", FunctionVec3Binary<&CVector3D::MidPoint>);
  pClass->RegisterFunction("addPolar", "tff", FunctionVec3AddPolar);
  pClass->RegisterFunction("addSpherical", "tfff", FunctionVec3AddSpherical);
  pClass->RegisterFunction("interpolate", "tvf", FunctionVec3Blend<&CVector3D::Interpolate>);
  pClass->RegisterFunction("extrapolate", "tvf", FunctionVec3Blend<&CVector3D::Extrapolate>);
  pClass->RegisterFunction("sphericalInterpolate", "tvf", FunctionVec3Blend<&CVector3D::SphericalInterpolate>);
  pClass->RegisterFunction("sphericalExtrapolate", "tvf", FunctionVec3Blend<&CVector3D::SphericalExtrapolate>);
  pClass->RegisterFunction("cartesianToPolar", "t", FunctionVec3Unary<&CVector3D::CartesianToPolar>);
  pClass->RegisterFunction("cartesianToSpherical", "t", FunctionVec3Unary<&CVector3D::CartesianToSpherical>);
}

void RegisterMatrix4x4(ReflectedNamespace* pNamespace) {
  ReflectedClass* pClass = pNamespace->NewClass("Matrix4x4");
  pClass->RegisterConstructor("t", FunctionMatrixCreate);
  pClass->RegisterFunction("setIdentity", "t", FunctionMatrixSetIdentity);
  pClass->RegisterFunction("setTranslate", "tv", FunctionMatrixFromVector<&CMatrix4x4::SetTranslate>);
  pClass->RegisterFunction("setScale", "tv", FunctionMatrixFromVector<&CMatrix4x4::SetScale>);
  pClass->RegisterFunction("setRotateX", "tf", FunctionMatrixFromAngle<&CMatrix4x4::SetRotateX>);
  pClass->RegisterFunction("setRotateY", "tf", FunctionMatrixFromAngle<&CMatrix4x4::SetRotateY>);
  pClass->RegisterFunction("setRotateZ", "tf", FunctionMatrixFromAngle<&CMatrix4x4::SetRotateZ>);
  pClass->RegisterFunction("setRotate", "tv", FunctionMatrixFromVector<&CMatrix4x4::SetRotate>);
  pClass->RegisterFunction("setMultiply", "txx*", FunctionMatrixSetMultiply);
  pClass->RegisterFunction("multiply", "tx*", FunctionMatrixMultiply);
  pClass->RegisterFunction("setInverse", "tx", FunctionMatrixSetInverse);
  pClass->RegisterFunction("transformCoordinate", "tv", FunctionMatrixTransformCoordinate);
  pClass->RegisterFunction("getElement", "ti", FunctionMatrixGetElement);
  pClass->RegisterFunction("setElement", "tif", FunctionMatrixSetElement);
  pClass->RegisterFunction("getVector3", "ti", FunctionMatrixGetVector3);
  for (size_t row = 0; row < 4; ++row)
    for (size_t column = 0; column < 4; ++column) {
      const char name[] = {'m', static_cast<char>('1' + row), static_cast<char>('1' + column), '\0'};
      pClass->AddProperty(Component(row * 4 + column), name, ARGUMENT_FLOAT, FunctionMatrixGetElementProperty,
                          FunctionMatrixSetElementProperty);
    }
}

}  // namespace

void RegisterMathClasses(ReflectedNamespace* pNamespace) {
  RegisterMatrix4x4(pNamespace);
  RegisterVec2(pNamespace);
  RegisterVec3(pNamespace);
}

CVector2DObject* NewVec2(ReflectedNamespace* pNamespace, const CVector2D& value) {
  return NewBoxed(pNamespace ? pNamespace->m_pVec2Class : nullptr, value);
}

CVector3DObject* NewVec3(ReflectedNamespace* pNamespace, const CVector3D& value) {
  return NewBoxed(pNamespace ? pNamespace->m_pVec3Class : nullptr, value);
}

CMatrix4x4Object* NewMatrix4x4(ReflectedNamespace* pNamespace, const CMatrix4x4& value) {
  return NewBoxed(pNamespace ? pNamespace->m_pMatrix4x4Class : nullptr, value);
}

}  // namespace Corvel3D
