#pragma once
// Script classes "Vec2", "Vec3" and "Matrix4x4": boxed copies of the math value
// types (CObjectValue<CVector2D> and so on) whose reflected classes are the
// namespace's built-in class slots.

#include "Engine/CorvelMath.h"
#include "Engine/CorvelReference.h"

namespace Corvel3D {

class ReflectedNamespace;

using CVector2DObject = CObjectValue<CVector2D>;
using CVector3DObject = CObjectValue<CVector3D>;
using CMatrix4x4Object = CObjectValue<CMatrix4x4>;

// Registers the three classes with all their members in pNamespace (normally
// the global namespace), which then holds them in its built-in class slots.
void RegisterMathClasses(ReflectedNamespace* pNamespace);

// New boxed instances (count 1, owned by the caller) of the namespace's classes.
CVector2DObject* NewVec2(ReflectedNamespace* pNamespace, const CVector2D& value);
CVector3DObject* NewVec3(ReflectedNamespace* pNamespace, const CVector3D& value);
CMatrix4x4Object* NewMatrix4x4(ReflectedNamespace* pNamespace, const CMatrix4x4& value);

}  // namespace Corvel3D
