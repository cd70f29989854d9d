// The reflection tree, the native call checks and their exact error texts,
// construction and conversion, without any script engine.

#include "Engine/CorvelMathScript.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/CorvelStream.h"
#include "Scripting/CScripting.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvel3D;

namespace {

// A call state over arguments built in the test.
class NativeCall : public ::testing::Test {
protected:
  NativeCall() : State(&scripting, &scripting.m_Global, nullptr, &args) { RegisterMathClasses(&scripting.m_Global); }

  // Runs a check that must fail and returns the recorded text.
  template <class F>
  std::string Fails(F&& check) {
    State.m_bHasError = false;
    SetError("%s", "");
    EXPECT_FALSE(check());
    EXPECT_TRUE(State.m_bHasError);
    return GetError();
  }

  CScripting scripting;
  CArgumentArray args;
  CNativeState State;
};

TEST_F(NativeCall, ChecksAcceptTheirTypesAndNameTheArgument) {
  args.AddBoolean(true);
  args.AddNumber(static_cast<int32_t>(-3));
  args.AddNumber(2.75);
  args.AddString("a\0b", 3);
  bool b = false;
  int32_t i = 0;
  uint8_t u8 = 0;
  int64_t i64 = 0;
  float f = 0;
  double d = 0;
  EXPECT_TRUE(State.CheckBoolean(0, b) && b);
  EXPECT_TRUE(State.CheckNumber(1, i) && i == -3);
  EXPECT_TRUE(State.CheckNumber(2, i) && i == 2);  // truncated toward zero
  EXPECT_TRUE(State.CheckNumber(2, u8) && u8 == 2);
  EXPECT_TRUE(State.CheckNumber(2, i64) && i64 == 2);
  EXPECT_TRUE(State.CheckNumber(1, f) && f == -3.0f);
  EXPECT_TRUE(State.CheckNumber(2, d) && d == 2.75);
  size_t length = 0;
  const char* text = State.CheckString(3, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), std::string("a\0b", 3));
  EXPECT_FALSE(State.m_bHasError);

  EXPECT_EQ(Fails([&] { return State.CheckBoolean(1, b); }), "Expected boolean for argument 2");
  EXPECT_EQ(Fails([&] { return State.CheckNumber(0, i); }), "Expected integer for argument 1");
  EXPECT_EQ(Fails([&] { return State.CheckNumber(3, u8); }), "Expected integer for argument 4");
  EXPECT_EQ(Fails([&] { return State.CheckNumber(0, f); }), "Expected number for argument 1");
  EXPECT_EQ(Fails([&] { return State.CheckNumber(9, d); }), "Expected number for argument 10");
  EXPECT_EQ(Fails([&] { return State.CheckString(0) != nullptr; }), "Expected string for argument 1");
  EXPECT_EQ(Fails([&] { return State.CheckFunction(0) != nullptr; }), "Expected Function for argument 1");
  EXPECT_EQ(Fails([&] { return State.CheckReferenceable(1) != nullptr; }), "Expected Instance for argument 2");
  EXPECT_EQ(Fails([&] { return State.CheckStream(0) != nullptr; }), "Expected Stream for argument 1");
}

TEST_F(NativeCall, VectorsAcceptArraysOfExactlyTheirSize) {
  auto* three = new CArgumentArray();
  three->AddNumber(static_cast<int32_t>(1));
  three->AddNumber(2.5);
  three->AddNumber(3.0f);
  args.Append(three);
  auto* two = new CArgumentArray();
  two->AddNumber(static_cast<int32_t>(1));
  two->AddNumber(static_cast<int32_t>(2));
  args.Append(two);
  auto* mixed = new CArgumentArray();
  mixed->AddNumber(static_cast<int32_t>(1));
  mixed->AddString("x");
  mixed->AddNumber(static_cast<int32_t>(3));
  args.Append(mixed);
  args.AddVector3D({4, 5, 6});
  args.AddMatrix4x4(CMatrix4x4::Identity());

  CVector3D v;
  ASSERT_TRUE(State.CheckVector3D(0, v));
  EXPECT_EQ(v, CVector3D(1, 2.5f, 3));
  ASSERT_TRUE(State.CheckVector3D(3, v));
  EXPECT_EQ(v, CVector3D(4, 5, 6));
  CVector2D v2;
  ASSERT_TRUE(State.CheckVector2D(1, v2));
  EXPECT_EQ(v2, CVector2D(1, 2));
  CMatrix4x4 m;
  ASSERT_TRUE(State.CheckMatrix4x4(4, m));
  EXPECT_EQ(m, CMatrix4x4::Identity());

  EXPECT_EQ(Fails([&] { return State.CheckVector3D(1, v); }), "Expected Vector3D for argument 2");
  EXPECT_EQ(Fails([&] { return State.CheckVector3D(2, v); }), "Expected Vector3D for argument 3");
  EXPECT_EQ(Fails([&] { return State.CheckVector2D(0, v2); }), "Expected Vector2D for argument 1");
  EXPECT_EQ(Fails([&] { return State.CheckMatrix4x4(3, m); }), "Expected Matrix4x4 for argument 4");
}

TEST_F(NativeCall, ClassChecksAndReceiver) {
  ReflectedClass* pVehicle = scripting.m_Global.NewClass("Vehicle");
  ReflectedClass* pTrain = scripting.m_Global.NewClass("Train", pVehicle);
  Strong<CBaseObject> pTrainObject = MakeStrong<CBaseObject>();
  pTrainObject->SetReflectedClass(pTrain);
  Strong<CBaseObject> pPlain = MakeStrong<CBaseObject>();
  args.AddObject(pTrainObject);
  args.AddObject(pPlain);
  args.AddUndefined();

  CBaseObject* pOut = nullptr;
  EXPECT_TRUE(State.CheckClass(pVehicle, 0, false, &pOut) && pOut == pTrainObject.Get());
  EXPECT_TRUE(State.CheckClass(pVehicle, 2, true, &pOut) && pOut == nullptr);
  EXPECT_TRUE(State.CheckClass(pVehicle, 7, true, &pOut) && pOut == nullptr);
  EXPECT_EQ(State.CheckReferenceable(1), pPlain.Get());
  EXPECT_EQ(Fails([&] { return State.CheckClass(pVehicle, 1, false, &pOut); }), "Expected Vehicle for argument 2");
  EXPECT_EQ(Fails([&] { return State.CheckClass(pTrain, 2, false, &pOut); }), "Expected Train for argument 3");

  EXPECT_EQ(Fails([&] { return State.GetThis(nullptr, &pOut); }), "'this' is null");
  State.m_pThis = pPlain.Get();
  EXPECT_TRUE(State.GetThis(nullptr, &pOut) && pOut == pPlain.Get());
  EXPECT_EQ(Fails([&] { return State.GetThis(pVehicle, &pOut); }), "Vehicle expected for 'this'");
  State.m_pThis = pTrainObject.Get();
  EXPECT_TRUE(State.GetThis(pVehicle, &pOut));
  Strong<CBaseObject> pShortLived = MakeStrong<CBaseObject>();
  State.m_pThis = pShortLived.Get();
  pShortLived = nullptr;  // the receiver is weak: it reads null once the object dies
  EXPECT_EQ(Fails([&] { return State.GetThis(nullptr, &pOut); }), "'this' is null");
}

TEST_F(NativeCall, StreamsAndErrorText) {
  ReflectedClass* pStreamClass = scripting.m_Global.NewClass("Stream");
  uint8_t buffer[4] = {};
  auto* pStream = new CMemoryStream(buffer, sizeof(buffer), true, true);
  ASSERT_TRUE(State.ReturnStream(pStream));
  pStream->Release();
  const CArgument* pValue = State.m_RVal.GetReturnValue();
  ASSERT_TRUE(pValue && pValue->IsObject());
  EXPECT_EQ(pValue->ToObject()->GetReflectedClass(), pStreamClass);
  args.Add(pValue);
  EXPECT_EQ(State.CheckStream(0), pStream);
  static_cast<CObjectValue<Strong<Stream>>*>(pValue->ToObject())->m_Value = nullptr;
  EXPECT_EQ(Fails([&] { return State.CheckStream(0) != nullptr; }), "Stream closed");

  const std::string longText(5000, 'x');
  EXPECT_FALSE(State.Error("%s", longText.c_str()));
  EXPECT_EQ(std::string(GetError()), std::string(1023, 'x'));  // the global text keeps 1023 characters
}

TEST(Reflection, TreeRegistration) {
  ReflectedNamespace global("global");
  ReflectedNamespace* pServer = global.AddNamespace("server");
  EXPECT_EQ(global.AddNamespace("server"), pServer);
  EXPECT_NE(global.AddNamespace("Server"), pServer);
  ReflectedClass* a = global.NewClass("Thing");
  ReflectedClass* b = global.NewClass("Thing");
  EXPECT_NE(a, b);
  EXPECT_EQ(global.m_Classes.size(), 2u);
  ReflectedClass* pVec3 = global.NewClass("Vec3");
  EXPECT_EQ(global.m_pVec3Class, pVec3);
  EXPECT_EQ(global.NewClass("Stream"), global.m_pStreamClass);
  EXPECT_EQ(global.m_pMatrix4x4Class, nullptr);

  ReflectedClass* pChild = global.NewClass("Child", a);
  ReflectedProperty* pBase = a->AddProperty(nullptr, "health", ARGUMENT_FLOAT, nullptr, nullptr);
  ReflectedProperty* pOwn = pChild->AddProperty(nullptr, "own", ARGUMENT_INTEGER, nullptr, nullptr);
  EXPECT_EQ(pChild->GetProperty("own"), pOwn);
  EXPECT_EQ(pChild->GetProperty("health"), pBase);
  EXPECT_TRUE(pBase->IsReadOnly());
  EXPECT_EQ(pBase->m_Getter.m_Signature, "t");
  EXPECT_EQ(global.AddProperty(nullptr, "x", ARGUMENT_INTEGER, nullptr, nullptr)->m_Getter.m_Signature, "");
  SetError("%s", "");
  EXPECT_EQ(pChild->GetProperty("missing"), nullptr);
  EXPECT_STREQ(GetError(), "Property missing not found.");
  EXPECT_TRUE(pChild->IsA(a) && !a->IsA(pChild));

  int destroyed = 0;
  static int* s_pDestroyed = nullptr;
  s_pDestroyed = &destroyed;
  a->SetUserData(7, &destroyed, [](void*) { ++*s_pDestroyed; });
  EXPECT_EQ(a->GetUserData(7), &destroyed);
  EXPECT_EQ(a->GetUserData(8), nullptr);
  global.Clear();
  EXPECT_EQ(destroyed, 1);
}

TEST(Reflection, RequiredArgumentCounts) {
  const std::pair<const char*, int> cases[] = {{"", 0},    {"iii|i", 3}, {"ts.|b", 2}, {"sx*", 2},
                                               {"tvf", 2}, {"z*", 1},    {"t", 0},     {"|s", 0}};
  for (const auto& [signature, count] : cases)
    EXPECT_EQ(GetRequiredArgumentCount(signature), count) << signature;
}

TEST(Reflection, CallingWithoutImplementation) {
  ScriptFunction empty("nothing", "", nullptr);
  CScripting scripting;
  CArgumentArray args;
  CNativeState State = scripting.MakeState(&args);
  EXPECT_FALSE(empty.Call(&State, 0, nullptr));
  EXPECT_STREQ(GetError(), "Cannot call nothing");
}

bool ConstructNothing(CNativeState*, int, void*) { return true; }
bool ConstructNumber(CNativeState* pState, int, void*) {
  pState->m_RVal.AddNumber(static_cast<int32_t>(1));
  return true;
}
bool ConstructNull(CNativeState* pState, int, void*) {
  pState->m_RVal.Append(new CArgumentObject(nullptr));
  return true;
}

TEST(Reflection, ConstructReportsEachFailure) {
  CScripting scripting;
  RegisterMathClasses(&scripting.m_Global);
  ReflectedNamespace& g = scripting.m_Global;
  const std::pair<ReflectedClass*, const char*> cases[] = {
      {g.NewClass("NoConstructor"), "Class is not constructable"},
      {g.NewClass("Nothing"), "Constructor didn't return anything"},
      {g.NewClass("Number"), "Constructor didn't return object"},
      {g.NewClass("Null"), "Constructor returned null"},
  };
  cases[1].first->RegisterConstructor("t", ConstructNothing);
  cases[2].first->RegisterConstructor("t", ConstructNumber);
  cases[3].first->RegisterConstructor("t", ConstructNull);
  for (const auto& [pClass, text] : cases) {
    EXPECT_EQ(Reflection::Construct(&scripting, pClass), nullptr);
    EXPECT_STREQ(GetError(), text);
  }

  CBaseObject* pVec = Reflection::Construct(&scripting, g.m_pVec3Class);
  ASSERT_NE(pVec, nullptr);
  EXPECT_EQ(pVec->GetRefCount(), 1);
  static_cast<CVector3DObject*>(pVec)->m_Value = {1, 2, 3};
  CArgument* pValue = Reflection::ToArgument(pVec, &scripting);
  ASSERT_EQ(pValue->m_Type, ARGUMENT_VECTOR3D);
  EXPECT_EQ(static_cast<CArgumentVector3D*>(pValue)->m_Value, CVector3D(1, 2, 3));
  pValue->Release();
  pVec->Release();

  CBaseObject* pMatrix = Reflection::Construct(&scripting, g.m_pMatrix4x4Class);
  pValue = Reflection::ToArgument(pMatrix, &scripting);
  EXPECT_EQ(pValue->m_Type, ARGUMENT_MATRIX4X4);
  EXPECT_EQ(static_cast<CArgumentMatrix4x4*>(pValue)->m_Value, CMatrix4x4::Identity());
  pValue->Release();

  // A Matrix4x4 object reaching the reflection functions has no hooks.
  Reflection::RegisterFunctions(&scripting, scripting.m_pReflectionNamespace);
  CArgumentArray args;
  args.Append(new CArgumentObject(pMatrix));
  for (const auto& [name, text] :
       {std::pair{"clone", "Class is not cloneable"}, std::pair{"tostring", "Class doesn't implement ToString"},
        std::pair{"move", "Expected Object for argument 2"}}) {
    for (auto& pFunction : scripting.m_pReflectionNamespace->m_Functions) {
      if (pFunction->m_Function.m_Name != name)
        continue;
      CNativeState State = scripting.MakeState(&args);
      EXPECT_FALSE(pFunction->m_Function.Call(&State, 1, pFunction->m_pUserData));
      EXPECT_STREQ(GetError(), text) << name;
    }
  }
  pMatrix->Release();

  Strong<CBaseObject> pPlain = MakeStrong<CBaseObject>();
  pValue = Reflection::ToArgument(pPlain, &scripting);
  EXPECT_EQ(pValue->m_Type, ARGUMENT_OBJECT);
  pValue->Release();
}

}  // namespace
