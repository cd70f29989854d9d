// The module interface as a module sees it, in-process: identifiers and the
// interface query, wrapper identity, result codes at the boundary (null,
// foreign and stale pointers), calls into module callbacks with their return
// and error rules, values and containers, objects with destruction callbacks,
// and wrappers that outlive what they wrap.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelDefines.h"
#include "Engine/CorvelModule.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelNative.h"
#include "Scripting/CScripting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Corvel3D;
using namespace Corvel3D::Interfaces;

namespace {

// Drives the engine's module wrappers through their interface pointers on top of a small host, and
// looks at the engine objects behind them to confirm the effect. The fixture sets a context, then
// creates this host, the module interface and an argument factory, and takes them down in reverse
// order. Tests keep wrappers in Held and run callbacks through Call, which leaves the native state
// and the error text for them to read. A separate test at the end compares vtable slots and type
// sizes with fixed numbers.
class CTestHost : public CModuleHost {
public:
  CScripting* GetScripting() override { return &m_Scripting; }
  ReflectedNamespace* GetGlobalNamespace() override { return m_Scripting.GetGlobal(); }
  ReflectedNamespace* GetModuleNamespace() override { return m_Scripting.GetModuleNamespace(); }
  CDefineHandlers* GetDefineHandlers() override { return &m_Defines; }
  ReflectedClass* GetFunctionClass() override { return m_Scripting.GetFunctionClass(); }
  void CollectGarbage() override { ++m_iCollections; }

  CScripting m_Scripting;
  CDefineHandlers m_Defines;
  int m_iCollections = 0;
};

// A module's view of one interface pointer: released at the end of the scope.
template <class I>
struct Held {
  // Stands for one reference. Code that releases p by hand must set it to null afterwards, or the
  // destructor releases it a second time.
  I* p = nullptr;
  ~Held() {
    if (p)
      p->Release();
  }
  I* operator->() const { return p; }
  // Lets &held be passed straight to an out parameter. It does not release what p already holds,
  // so a Held is filled again only while it is empty.
  I** operator&() { return &p; }
  // For calls that return their interface through a void**, such as CreateInstance and
  // GetInterface.
  void** Out() { return reinterpret_cast<void**>(&p); }
};

// An interface object the engine never handed out.
class CForeignArgument : public IArgumentFactory {
public:
  Result GetInterface(const tUUID&, void**) override { return RESULT_NOT_FOUND; }
  // The count is constant because these objects live on a test's stack and must not be deleted
  // through Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
// The tests expect RESULT_NULL_POINTER when such an object is passed in, a code that no method
// here returns, so the answer cannot have come from the foreign object itself.
#define FOREIGN(...)                                                                                                   \
  Result __VA_ARGS__ override { return RESULT_FAILED; }
  FOREIGN(CreateNull(IArgument**))
  FOREIGN(CreateBoolean(IArgument**, bool))
  FOREIGN(CreateString(IArgument**, const char*, size_t))
  FOREIGN(CreateStringZ(IArgument**, const char*))
  FOREIGN(CreateObject(IArgument**, IBaseObject*))
  FOREIGN(CreateVector2D(IArgument**, float, float))
  FOREIGN(CreateVector3D(IArgument**, float, float, float))
  FOREIGN(CreateVector4D(IArgument**, float, float, float, float))
  FOREIGN(CreateMatrix4x4(IArgument**, const float*))
  FOREIGN(CreateInt32(IArgument**, int32_t))
  FOREIGN(CreateUInt32(IArgument**, uint32_t))
  FOREIGN(CreateInt64(IArgument**, int64_t))
  FOREIGN(CreateUInt64(IArgument**, uint64_t))
  FOREIGN(CreateSingle(IArgument**, float))
  FOREIGN(CreateDouble(IArgument**, double))
  FOREIGN(CreateArray(IArgument**))
  FOREIGN(CreateDictionary(IArgument**))
  FOREIGN(CreateUndefined(IArgument**))
  FOREIGN(CreateFunction(IArgument**, IScripting*, NativeFunction, void*))
#undef FOREIGN
};

class ModuleInterface : public testing::Test {
protected:
  void SetUp() override {
    // Set first here and cleared last in TearDown, so the host and the module are both created and
    // destroyed while a context is current.
    SetContext(&m_Context);
    m_pHost = std::make_unique<CTestHost>();
    m_pModule = Modules::CreateModuleInterface(*m_pHost);
    ASSERT_EQ(m_pModule->CreateInstance(ID_ArgumentFactory, m_Factory.Out()), RESULT_OK);
  }
  void TearDown() override {
    // Released by hand because the destructor of Held would run only after TearDown, when the host
    // is already gone. The null stops that second release, and the check covers a test that has
    // given up the factory itself.
    if (m_Factory.p)
      m_Factory.p->Release();
    m_Factory.p = nullptr;
    if (m_pModule)
      m_pModule->Release();
    m_pHost.reset();
    SetContext(nullptr);
  }

  // Calls a module callback as a script call would, with these arguments and receiver.
  bool Call(NativeFunction function, CArgumentArray& arguments, CNativeState*& pStateOut,
            CBaseObject* pThis = nullptr) {
    // Kept in a member so that it outlives the call: a test reads m_RVal and m_bHasError through
    // pStateOut until the next Call replaces the state.
    m_pState =
        std::make_unique<CNativeState>(&m_pHost->m_Scripting, m_pHost->m_Scripting.GetGlobal(), nullptr, &arguments);
    m_pState->m_pThis = pThis;
    pStateOut = m_pState.get();
    // Empties the error text, so that what GetError returns afterwards was raised by this call and
    // not by an earlier one.
    SetError("%s", "");
    ScriptFunction script("f", "", nullptr, function);
    return script.Call(m_pState.get(), m_pState->GetArgumentCount(), this);
  }

  // The caller owns the returned reference and has to release it, also after inserting the value
  // into an array.
  IArgument* Int(int32_t value) {
    IArgument* p = nullptr;
    EXPECT_EQ(m_Factory->CreateInt32(&p, value), RESULT_OK);
    return p;
  }

  Context m_Context;
  std::unique_ptr<CTestHost> m_pHost;
  IModuleInterface* m_pModule = nullptr;
  Held<IArgumentFactory> m_Factory;
  std::unique_ptr<CNativeState> m_pState;
};

TEST_F(ModuleInterface, EveryWrapperAnswersItsIdentifierAndNothingElse) {
  Held<IScripting> scripting;
  Held<IReflectedNamespace> global;
  Held<IReflectedClass> type;
  Held<IDefineHandlers> defines;
  Held<IBaseObject> object;
  Held<IArgument> value;
  ASSERT_EQ(m_pModule->GetScripting(&scripting), RESULT_OK);
  ASSERT_EQ(scripting->GetGlobal(&global), RESULT_OK);
  ASSERT_EQ(global->NewClass(&type, "Thing", nullptr), RESULT_OK);
  ASSERT_EQ(scripting->GetDefineHandlers(&defines), RESULT_OK);
  ASSERT_EQ(m_pModule->CreateInstance(ID_BaseObject, object.Out()), RESULT_OK);
  ASSERT_EQ(m_Factory->CreateStringZ(&value, "x"), RESULT_OK);

  struct tCase {
    const char* m_Name;
    IUnknown* m_pInterface;
    const tUUID& m_Own;
  };
  const tCase cases[] = {
      {"module", m_pModule, ID_ModuleInterface},
      {"scripting", scripting.p, ID_Scripting},
      {"namespace", global.p, ID_ReflectedNamespace},
      {"class", type.p, ID_ReflectedClass},
      {"defines", defines.p, ID_DefineHandlers},
      {"object", object.p, ID_BaseObject},
      {"argument", value.p, ID_Argument},
      {"factory", m_Factory.p, ID_ArgumentFactory},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.m_Name);
    void* pOut = nullptr;
    ASSERT_EQ(c.m_pInterface->GetInterface(c.m_Own, &pOut), RESULT_OK);
    // The query answers with the very pointer it was asked on, not with a second wrapper.
    EXPECT_EQ(pOut, static_cast<void*>(c.m_pInterface));
    // Gives back the reference that the query added; the one kept in the Held or the fixture is
    // still released by its owner.
    static_cast<IUnknown*>(pOut)->Release();

    // Starts as an address that is neither null nor a wrapper, so a refused query that wrote to
    // its out parameter would show, even if it wrote null.
    void* pUnchanged = &pOut;
    EXPECT_EQ(c.m_pInterface->GetInterface(ID_Stream, &pUnchanged), RESULT_NOT_FOUND);
    EXPECT_EQ(pUnchanged, static_cast<void*>(&pOut));
    EXPECT_EQ(c.m_pInterface->GetInterface(c.m_Own, nullptr), RESULT_NULL_POINTER);
  }
}

TEST_F(ModuleInterface, TheSameValueGivesTheSameWrapperUntilAllReferencesAreGone) {
  auto pValue = Strong<CArgument>::Adopt(new CArgumentString("text"));
  CArgumentArray arguments;
  arguments.Append(pValue.Get());
  // Append takes over the reference it is given. This extra one makes up for it, so that pValue
  // and the array can each release their own.
  pValue->AddRef();

  CNativeState* pState = nullptr;
  // The callback captures nothing, so it hands its results to the test through statics.
  static IArgument* s_rgSeen[2];
  ASSERT_TRUE(Call(
      [](INativeState* state, int, void*) {
        state->GetArgument(0, &s_rgSeen[0]);
        state->GetArgument(0, &s_rgSeen[1]);
        return true;
      },
      arguments, pState));
  // Both requests return one wrapper with two references. The first Release therefore leaves 1 and
  // the second 0, and at that point the value forgets its wrapper.
  EXPECT_EQ(s_rgSeen[0], s_rgSeen[1]);
  EXPECT_EQ(pValue->m_pInterface, static_cast<void*>(s_rgSeen[0]));
  EXPECT_EQ(s_rgSeen[0]->Release(), 1u);
  EXPECT_EQ(s_rgSeen[1]->Release(), 0u);
  EXPECT_EQ(pValue->m_pInterface, nullptr);  // a third request makes a new wrapper
}

TEST_F(ModuleInterface, RegistrationStateAndErrorText) {
  unsigned major = 0, minor = 0;
  m_pModule->GetAPIVersion(major, minor);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 1u);

  Held<IReflectedNamespace> ns;
  // A module has no namespace until it has a name. The failure leaves ns empty, so it can be
  // filled further down.
  EXPECT_EQ(m_pModule->GetNamespace(&ns), RESULT_FAILED);
  EXPECT_EQ(ns.p, nullptr);
  EXPECT_STREQ(m_pModule->GetError(), "Module not registered");

  // A null name does not count as registration, since the next call still succeeds. After that the
  // name is fixed, and a second one is refused even though it differs.
  EXPECT_EQ(m_pModule->SetInternalName(nullptr), RESULT_NULL_POINTER);
  ASSERT_EQ(m_pModule->SetInternalName("tools"), RESULT_OK);
  EXPECT_EQ(m_pModule->SetInternalName("again"), RESULT_FAILED);
  EXPECT_STREQ(m_pModule->GetError(), "Module already registered");
  ASSERT_EQ(m_pModule->GetNamespace(&ns), RESULT_OK);
  EXPECT_STREQ(ns->GetName(), "tools");
  // The namespace was created under the host's module namespace, and the engine object points back
  // to the wrapper that the module received.
  EXPECT_EQ(m_pHost->m_Scripting.GetModuleNamespace()->FindNamespace("tools")->m_pInterface, static_cast<void*>(ns.p));

  // Level 7 is refused for its range. Level 3 is in range, so the next call fails on its null text
  // instead.
  EXPECT_EQ(m_pModule->Log(7, "x"), RESULT_OUT_OF_RANGE);
  EXPECT_EQ(m_pModule->Log(3, nullptr), RESULT_NULL_POINTER);
  void* pOut = nullptr;
  // Arrays cannot be created by identifier: they come from the factory's CreateArray, followed by
  // a query for ID_Array.
  EXPECT_EQ(m_pModule->CreateInstance(ID_Array, &pOut), RESULT_NOT_FOUND);

  // The refused calls above have set error texts but do not mark the module as failed. Only its
  // own SetError does that.
  EXPECT_FALSE(Modules::HasFailed(m_pModule));
  m_pModule->SetError("broken");
  EXPECT_TRUE(Modules::HasFailed(m_pModule));
  EXPECT_STREQ(m_pModule->GetError(), "broken");
}

TEST_F(ModuleInterface, NamespacesAndClassesRegisterIntoTheReflectionTree) {
  Held<IScripting> scripting;
  Held<IReflectedNamespace> global, child, again;
  ASSERT_EQ(m_pModule->GetScripting(&scripting), RESULT_OK);
  ASSERT_EQ(scripting->GetGlobal(&global), RESULT_OK);

  // Looking up a namespace does not create it, whereas adding one that exists returns the existing
  // one. That is why child and again end up with the same wrapper, each holding a reference.
  EXPECT_EQ(global->GetNamespace("nope", &child), RESULT_NOT_FOUND);
  EXPECT_STREQ(GetError(), "Namespace nope not found.");
  ASSERT_EQ(global->AddNamespace("tools", &child), RESULT_OK);
  ASSERT_EQ(global->AddNamespace("tools", &again), RESULT_OK);
  EXPECT_EQ(child.p, again.p);

  const NativeFunction function = [](INativeState*, int, void*) { return true; };
  EXPECT_EQ(child->RegisterFunction("f", "i", nullptr, nullptr), RESULT_NULL_POINTER);
  EXPECT_EQ(child->RegisterFunction(nullptr, "i", function, nullptr), RESULT_NULL_POINTER);
  EXPECT_EQ(child->RegisterFunction("", "i", function, nullptr), RESULT_REFUSED);
  // A property needs a getter, so null is refused here. The setter may be null, which makes the
  // property read-only, as the check of m_Properties[0] below shows.
  EXPECT_EQ(child->AddProperty(nullptr, "p", 4, nullptr, nullptr), RESULT_NULL_POINTER);
  EXPECT_EQ(child->AddProperty(nullptr, "p", 99, function, nullptr), RESULT_REFUSED);
  ASSERT_EQ(child->RegisterFunction("f", "i|s", function, &again), RESULT_OK);
  ASSERT_EQ(child->AddProperty(nullptr, "p", 4, function, nullptr), RESULT_OK);

  ReflectedNamespace* pTools = m_pHost->m_Scripting.GetGlobal()->FindNamespace("tools");
  // The three refused registrations above left nothing behind, so the accepted one is the only
  // entry and sits at index 0.
  ASSERT_EQ(pTools->m_Functions.size(), 1u);
  EXPECT_EQ(pTools->m_Functions[0]->m_Function.m_Signature, "i|s");
  // The address is only an identity to compare. Because of the operator& in Held, &again is the
  // address of its inner pointer, both here and in the registration.
  EXPECT_EQ(pTools->m_Functions[0]->m_pUserData, static_cast<void*>(&again));
  EXPECT_TRUE(pTools->m_Properties[0]->IsReadOnly());

  Held<IReflectedClass> base, derived;
  CForeignArgument foreign;
  // A foreign pointer is answered like a null one, but a real null is valid for this parameter and
  // means that the class has no base. The refused attempt also leaves the name "Base" free for the
  // next line.
  EXPECT_EQ(child->NewClass(&base, "Base", reinterpret_cast<IReflectedClass*>(&foreign)), RESULT_NULL_POINTER);
  ASSERT_EQ(child->NewClass(&base, "Base", nullptr), RESULT_OK);
  ASSERT_EQ(child->NewClass(&derived, "Derived", base.p), RESULT_OK);
  // The relation runs from the derived class to its base. Asking the other way round is a valid
  // question with the answer RESULT_FALSE, while a null class is an error.
  EXPECT_EQ(derived->IsA(base.p), RESULT_OK);
  EXPECT_EQ(base->IsA(derived.p), RESULT_FALSE);
  EXPECT_EQ(base->IsA(nullptr), RESULT_NULL_POINTER);
  EXPECT_EQ(derived->RegisterFunction("m", "t", nullptr, nullptr), RESULT_NULL_POINTER);
  ASSERT_EQ(derived->RegisterConstructor("s", function, nullptr), RESULT_OK);
  ASSERT_EQ(derived->RegisterToString(function, nullptr), RESULT_OK);
  ASSERT_EQ(derived->AddProperty(nullptr, "q", 2, function, function), RESULT_OK);
  // Base is at index 0 and Derived at index 1, as the attempt with the foreign base added no
  // class.
  ReflectedClass* pDerived = pTools->m_Classes[1].get();
  // The names and some signatures are filled in by the engine: a constructor is named after its
  // class, the string conversion is called "toString", and both it and a getter of a class take
  // "t", the receiver.
  EXPECT_EQ(pDerived->m_Constructor.m_Function.m_Name, "Derived");
  EXPECT_EQ(pDerived->m_ToString.m_Function.m_Name, "toString");
  EXPECT_EQ(pDerived->m_ToString.m_Function.m_Signature, "t");
  EXPECT_EQ(pDerived->m_Properties[0]->m_Getter.m_Signature, "t");
  EXPECT_FALSE(pDerived->m_Properties[0]->IsReadOnly());

  Held<IDefineHandlers> defines;
  ASSERT_EQ(scripting->GetDefineHandlers(&defines), RESULT_OK);
  EXPECT_EQ(defines->DefineSigned(nullptr, 1), RESULT_NULL_POINTER);
  ASSERT_EQ(defines->DefineUnsigned("BIG", 0xFFFFFFFFu), RESULT_OK);
  // Looks in the host's own table to show that a define made through the wrapper arrives there.
  ASSERT_NE(m_pHost->m_Defines.Find("BIG"), nullptr);
  EXPECT_EQ(scripting->CollectGarbage(), RESULT_OK);
  EXPECT_EQ(m_pHost->m_iCollections, 1);
}

TEST_F(ModuleInterface, ReturnValuesOnlyOnceAndErrorsFailTheCall) {
  CArgumentArray arguments;
  arguments.AddNumber(int32_t{5});
  CNativeState* pState = nullptr;

  ASSERT_TRUE(Call(
      [](INativeState* state, int, void*) {
        // The first value fills the return slot and a second is refused with RESULT_INVALID_STATE.
        // The null text and the 4D vector get their own codes although the slot is already full.
        // The callback returns true only if all four codes match, so ASSERT_TRUE covers them.
        return state->ReturnInt32(1) == RESULT_OK && state->ReturnStringZ("x") == RESULT_INVALID_STATE &&
               state->ReturnStringZ(nullptr) == RESULT_NULL_POINTER &&
               state->ReturnVector4D(1, 2, 3, 4) == RESULT_NOT_SUPPORTED;
      },
      arguments, pState));
  // Only the integer from the first return is there; the refused calls added nothing and did not
  // replace it.
  ASSERT_EQ(pState->m_RVal.GetCount(), 1u);
  EXPECT_EQ(pState->m_RVal.Get(0)->m_Type, ARGUMENT_INTEGER);

  // Unsigned values keep their value.
  ASSERT_TRUE(Call([](INativeState* state, int, void*) { return state->ReturnUInt32(3000000000u) == RESULT_OK; },
                   arguments, pState));
  // 3000000000 is above the int32 maximum of 2147483647 and would turn into -1294967296 if it were
  // stored as one, so it is read back in 64 bits.
  int64_t big = 0;
  ASSERT_TRUE(pState->m_RVal.Get(0)->ToNumber(big));
  EXPECT_EQ(big, 3000000000LL);

  EXPECT_FALSE(Call(
      [](INativeState* state, int, void*) {
        state->SetError("bad %s %d", "value", 3);
        return true;  // the raised error wins
      },
      arguments, pState));
  EXPECT_TRUE(pState->m_bHasError);
  EXPECT_STREQ(GetError(), "bad value 3");

  // The exception is stopped at the boundary and becomes a failed call with a fixed text; its own
  // message, "boom", is not passed on.
  EXPECT_FALSE(Call([](INativeState*, int, void*) -> bool { throw std::runtime_error("boom"); }, arguments, pState));
  EXPECT_STREQ(GetError(), "A native module function threw an exception");

  EXPECT_FALSE(Call(
      [](INativeState* state, int, void*) {
        IArgument* value = nullptr;
        int32_t number = 0;
        // Only index 0 exists. Indexes count from 0 but the message counts from 1, so index 3 is
        // reported as argument 4. The text checked below also confirms the code of GetArgument,
        // because && would otherwise skip the check that raises it.
        return state->GetArgument(1, &value) == RESULT_OUT_OF_RANGE && state->CheckInt32(3, number);
      },
      arguments, pState));
  EXPECT_STREQ(GetError(), "Expected integer for argument 4");
}

TEST_F(ModuleInterface, ChecksAndTheReceiver) {
  CArgumentArray arguments;
  // A vector can be passed as an array of three numbers, and integers and doubles may be mixed.
  // Append takes over pVector, so the test does not release it.
  auto* pVector = new CArgumentArray();
  pVector->AddNumber(int32_t{1});
  pVector->AddNumber(2.5);
  pVector->AddNumber(int32_t{3});
  arguments.Append(pVector);
  arguments.AddString("text");
  CNativeState* pState = nullptr;

  static float s_rgVector[3];
  ASSERT_TRUE(Call(
      [](INativeState* state, int, void*) {
        size_t length = 0;
        const char* text = state->CheckString(1, &length);
        return state->CheckVector3D(0, s_rgVector[0], s_rgVector[1], s_rgVector[2]) && text && length == 4;
      },
      arguments, pState));
  EXPECT_EQ(s_rgVector[1], 2.5f);

  EXPECT_FALSE(Call(
      [](INativeState* state, int, void*) {
        IBaseObject* self = nullptr;
        // If each answer is as expected, the callback returns true. The call fails all the same,
        // because CheckThis has raised an error.
        return state->GetThis(&self, nullptr) == RESULT_NOT_FOUND && !state->CheckThis(&self, nullptr) &&
               self == nullptr;
      },
      arguments, pState));
  EXPECT_STREQ(GetError(), "'this' is null");

  // A receiver of another class.
  Held<IReflectedNamespace> ns;
  ASSERT_EQ(m_pModule->SetInternalName("t"), RESULT_OK);
  ASSERT_EQ(m_pModule->GetNamespace(&ns), RESULT_OK);
  // A plain static instead of a Held, so that the callback can read it without a capture. It is
  // therefore released by hand at the end of the test.
  static IReflectedClass* s_pThing = nullptr;
  ASSERT_EQ(ns->NewClass(&s_pThing, "Thing", nullptr), RESULT_OK);
  auto pOther = MakeStrong<CBaseObject>();
  EXPECT_FALSE(Call(
      [](INativeState* state, int, void*) {
        IBaseObject* self = nullptr;
        // With a receiver of the wrong class, GetThis itself raises the error text besides
        // returning a code, and it leaves self null.
        return state->GetThis(&self, s_pThing) == RESULT_FAILED && self == nullptr;
      },
      arguments, pState, pOther.Get()));
  EXPECT_STREQ(GetError(), "Thing expected for 'this'");
  s_pThing->Release();
}

TEST_F(ModuleInterface, ValuesAndContainers) {
  Held<IArgument> yes, no, list, map, vector4, element;
  ASSERT_EQ(m_Factory->CreateBoolean(&yes, true), RESULT_OK);
  ASSERT_EQ(m_Factory->CreateBoolean(&no, false), RESULT_OK);
  // The result code carries the value: RESULT_OK stands for true and RESULT_FALSE for false, so
  // RESULT_FALSE is not a failure here.
  EXPECT_EQ(yes->ToBoolean(), RESULT_OK);
  EXPECT_EQ(no->ToBoolean(), RESULT_FALSE);

  const char* text = "unchanged";
  // A boolean has no text. The call reports that and also replaces the pointer with an empty
  // string, so the caller is not left with its old one.
  EXPECT_EQ(yes->ToString(&text, nullptr), RESULT_INVALID_STATE);
  EXPECT_STREQ(text, "");
  int32_t number = 9;
  // RESULT_OK does not mean that a number was written: for a boolean the variable keeps its old
  // value, here 9. A caller can only tell by the type or by the value it put in beforehand.
  EXPECT_EQ(yes->ToInt32(number), RESULT_OK);
  EXPECT_EQ(number, 9);

  // A pointer that is not an interface is planted so that the test can see the failed call reset
  // it to null. The reset also matters to Held, which would otherwise try to release it.
  vector4.p = reinterpret_cast<IArgument*>(&number);
  EXPECT_EQ(m_Factory->CreateVector4D(&vector4, 1, 2, 3, 4), RESULT_NOT_SUPPORTED);
  EXPECT_EQ(vector4.p, nullptr);

  // Resize empties the array.
  Held<IArray> array;
  ASSERT_EQ(m_Factory->CreateArray(&list), RESULT_OK);
  ASSERT_EQ(list->GetInterface(ID_Array, array.Out()), RESULT_OK);
  for (int32_t i = 0; i < 3; ++i) {
    IArgument* value = Int(i);
    ASSERT_EQ(array->Insert(value), RESULT_OK);
    // Insert keeps a reference of its own, so the one that came from Int is given back.
    value->Release();
  }
  EXPECT_EQ(array->GetCount(), 3u);
  // With three elements the last valid index is 2. The failed call leaves element empty, so the
  // dictionary lookup below can fill it.
  EXPECT_EQ(array->GetAt(3, &element), RESULT_OUT_OF_RANGE);
  EXPECT_EQ(array->Resize(5), RESULT_OK);
  EXPECT_EQ(array->GetCount(), 0u);

  // Set stores the value itself; the same value again changes nothing; a map never holds itself.
  Held<IDictionary> dictionary;
  ASSERT_EQ(m_Factory->CreateDictionary(&map), RESULT_OK);
  ASSERT_EQ(map->GetInterface(ID_Dictionary, dictionary.Out()), RESULT_OK);
  ASSERT_EQ(dictionary->Set("k", yes.p), RESULT_OK);
  ASSERT_EQ(dictionary->Get("k", &element), RESULT_OK);
  EXPECT_EQ(element.p, yes.p);
  // Reads the reference count without changing it: AddRef returns the new count, so a count of 2
  // gives 3 - 1 = 2, and the Release on the next line takes the added reference away again.
  const uint32_t references = yes->AddRef() - 1;
  yes->Release();
  ASSERT_EQ(dictionary->Set("k", yes.p), RESULT_OK);
  EXPECT_EQ(yes->AddRef() - 1, references);
  yes->Release();
  EXPECT_EQ(dictionary->Set("self", map.p), RESULT_REFUSED);
  EXPECT_EQ(dictionary->Remove("absent"), RESULT_NOT_FOUND);
  Held<IArgument> missing;
  // Keys are case-sensitive: "k" is present, but "K" is not found.
  EXPECT_EQ(dictionary->Get("K", &missing), RESULT_NOT_FOUND);

  // Pointers the engine never handed out.
  CForeignArgument foreign;
  // The cast produces a pointer of the expected type to an object with a different method table.
  // The engine has to recognise it as not its own, and it answers as it does for null.
  auto* pForeign = reinterpret_cast<IArgument*>(&foreign);
  EXPECT_EQ(array->Insert(pForeign), RESULT_NULL_POINTER);
  EXPECT_EQ(array->Insert(nullptr), RESULT_NULL_POINTER);
  EXPECT_EQ(dictionary->Set("f", pForeign), RESULT_NULL_POINTER);
  EXPECT_EQ(array->Move(reinterpret_cast<IArray*>(&foreign)), RESULT_NULL_POINTER);
}

TEST_F(ModuleInterface, ObjectsCarryPrivateDataAndOneDestructionCallback) {
  static int s_iDestroyed = 0;
  static void* s_pSeenPrivate = nullptr;
  // The static keeps its value if the test is run again in the same process, so the count has to
  // start from zero here.
  s_iDestroyed = 0;
  const DestructorFunction destructor = [](IBaseObject* object, void* userData) {
    ++s_iDestroyed;
    // The private pointer can still be read while the destruction callback runs, which lets a
    // module free its data there.
    s_pSeenPrivate = object->GetPrivate();
    EXPECT_EQ(userData, &s_iDestroyed);
  };
  {
    Held<IBaseObject> object;
    ASSERT_EQ(m_pModule->CreateInstance(ID_BaseObject, object.Out()), RESULT_OK);
    // Declared in the same block as the object and ahead of its destruction, so the private
    // pointer is still valid when the callback reads it.
    int data = 0;
    ASSERT_EQ(object->SetPrivate(&data), RESULT_OK);
    EXPECT_EQ(object->GetPrivate(), &data);
    EXPECT_EQ(object->AddDestructor(nullptr, nullptr), RESULT_NULL_POINTER);
    ASSERT_EQ(object->AddDestructor(destructor, &s_iDestroyed), RESULT_OK);
    // An object takes one destruction callback. A second is refused even though it is identical to
    // the first.
    EXPECT_EQ(object->AddDestructor(destructor, &s_iDestroyed), RESULT_NOT_SUPPORTED);
    Held<IReflectedClass> type;
    // An object without a class is not an error: the call succeeds and the out pointer is null.
    EXPECT_EQ(object->GetReflectedClass(&type), RESULT_OK);
    EXPECT_EQ(type.p, nullptr);

    // A value holding the object keeps it past the module's reference.
    Held<IArgument> value;
    ASSERT_EQ(m_Factory->CreateObject(&value, object.p), RESULT_OK);
    EXPECT_EQ(value->GetType(), ARGUMENT_OBJECT);
    // Gives up the module's only direct reference; the null keeps Held from releasing again. The
    // object lives on inside value, so the count of callbacks is still 0.
    object.p->Release();
    object.p = nullptr;
    EXPECT_EQ(s_iDestroyed, 0);
    s_pSeenPrivate = nullptr;
    // This was the last holder, so the release destroys the object and runs the callback at once,
    // before the next line.
    value.p->Release();
    value.p = nullptr;
    EXPECT_EQ(s_iDestroyed, 1);
    EXPECT_EQ(s_pSeenPrivate, &data);
  }
  // Leaving the block runs the destructors of the Held objects, which find null pointers and must
  // not trigger the callback again.
  EXPECT_EQ(s_iDestroyed, 1);
}

TEST_F(ModuleInterface, InlineFunctionsRunTheirCallback) {
  Held<IScripting> scripting;
  Held<IArgument> function;
  ASSERT_EQ(m_pModule->GetScripting(&scripting), RESULT_OK);
  const NativeFunction add = [](INativeState* state, int argc, void* userData) {
    int32_t value = 0;
    return argc == 1 && state->CheckInt32(0, value) &&
           state->ReturnInt32(value + *static_cast<int32_t*>(userData)) == RESULT_OK;
  };
  // The function stores the address and not the number, so offset must live until the last call.
  int32_t offset = 10;
  // A function has to belong to a scripting object, so a null one is refused and the out parameter
  // stays free for the next line.
  EXPECT_EQ(m_Factory->CreateFunction(&function, nullptr, add, &offset), RESULT_NULL_POINTER);
  ASSERT_EQ(m_Factory->CreateFunction(&function, scripting.p, add, &offset), RESULT_OK);
  ASSERT_EQ(function->GetType(), ARGUMENT_FUNCTION);

  Held<IArray> none;
  // A value only answers for the container or function interface that fits its type.
  EXPECT_EQ(function->GetInterface(ID_Array, none.Out()), RESULT_NOT_FOUND);
  Held<IFunction> callable;
  ASSERT_EQ(function->GetInterface(ID_Function, callable.Out()), RESULT_OK);
  // From the module side, through IFunction::Call.
  Held<IArgument> list, results;
  Held<IArray> argumentArray, resultArray;
  IArgument* five = Int(5);
  ASSERT_EQ(m_Factory->CreateArray(&list), RESULT_OK);
  ASSERT_EQ(m_Factory->CreateArray(&results), RESULT_OK);
  ASSERT_EQ(list->GetInterface(ID_Array, argumentArray.Out()), RESULT_OK);
  ASSERT_EQ(results->GetInterface(ID_Array, resultArray.Out()), RESULT_OK);
  ASSERT_EQ(argumentArray->Insert(five), RESULT_OK);
  five->Release();
  ASSERT_EQ(callable->Call(argumentArray.p, resultArray.p), RESULT_OK);
  Held<IArgument> first;
  ASSERT_EQ(resultArray->GetAt(0, &first), RESULT_OK);
  int32_t sum = 0;
  first->ToInt32(sum);
  // The argument 5 plus the offset 10 read through the user data gives 15, so both the argument
  // list and the user data reached the callback.
  EXPECT_EQ(sum, 15);
  EXPECT_EQ(callable->Call(nullptr, nullptr), RESULT_FAILED);  // argc 0: the callback refuses
}

TEST_F(ModuleInterface, WrappersOutliveWhatTheyWrap) {
  Held<IScripting> scripting;
  Held<IReflectedNamespace> global, parent, child;
  Held<IReflectedClass> type;
  ASSERT_EQ(m_pModule->GetScripting(&scripting), RESULT_OK);
  ASSERT_EQ(scripting->GetGlobal(&global), RESULT_OK);
  ASSERT_EQ(global->AddNamespace("outer", &parent), RESULT_OK);
  ASSERT_EQ(parent->AddNamespace("gone", &child), RESULT_OK);
  ASSERT_EQ(parent->NewClass(&type, "Thing", nullptr), RESULT_OK);

  // Clearing a namespace frees its classes and children: their wrappers report them gone.
  ASSERT_EQ(parent->Clear(), RESULT_OK);
  // The name of a freed class is an empty string and not null, so it can still be used as text.
  EXPECT_STREQ(type->GetName(), "");
  EXPECT_EQ(type->RegisterFunction(
                "m", "t", [](INativeState*, int, void*) { return true; }, nullptr),
            RESULT_REFUSED);
  // The wrapper of the child was not cleared itself; it learns from the clearing of its parent
  // that its namespace is gone.
  EXPECT_EQ(child->Clear(), RESULT_NOT_FOUND);
  Held<IBaseObject> object;
  ASSERT_EQ(m_pModule->CreateInstance(ID_BaseObject, object.Out()), RESULT_OK);
  // The wrapper is a valid pointer, but the class behind it is gone, so it is treated like a null
  // class.
  EXPECT_EQ(object->IsA(type.p), RESULT_NULL_POINTER);

  // An object whose life a script engine ends outright while a module holds its wrapper.
  auto* pEngineObject = new CBaseObject();
  // The wrapper is a separate object with its own reference count, which is why pHeld can still be
  // called after the engine object has ended.
  IBaseObject* pHeld = pEngineObject->GetBaseObjectInterface();
  pEngineObject->Obliterate();
  EXPECT_EQ(pHeld->GetPrivate(), nullptr);
  EXPECT_EQ(pHeld->SetPrivate(nullptr), RESULT_NOT_FOUND);
  Held<IArgument> made;
  // Compare the foreign pointers above: this wrapper is known to the engine but has lost its
  // object, so it gets RESULT_INVALID_STATE instead of RESULT_NULL_POINTER.
  EXPECT_EQ(m_Factory->CreateObject(&made, pHeld), RESULT_INVALID_STATE);
  // The wrapper still has to be released after its object is gone. The result 0 shows that this
  // was its last reference.
  EXPECT_EQ(pHeld->Release(), 0u);

  // The host goes (the server shuts down) while the module still holds its wrappers.
  m_Factory.p->Release();
  // Tells TearDown that the factory has already been released.
  m_Factory.p = nullptr;
  m_pHost.reset();
  Held<IReflectedNamespace> after;
  // The wrappers no longer reach a host, so they must answer with a code and not touch the freed
  // scripting object. The module interface itself stays usable and is released in TearDown.
  EXPECT_EQ(scripting->GetGlobal(&after), RESULT_NOT_FOUND);
  EXPECT_EQ(scripting->CollectGarbage(), RESULT_NOT_FOUND);
  Held<IScripting> none;
  EXPECT_EQ(m_pModule->GetScripting(&none), RESULT_NOT_FOUND);
}

}  // namespace

namespace {

// The vtable slot of a virtual member function (the Itanium C++ ABI keeps a pointer to a
// virtual member as 1 + its byte offset in the table).
template <class F>
size_t SlotOf(F member) {
  // Mirrors the two words of a member pointer, so that memcpy can read them without an invalid
  // cast. The assertion below stops the build where the size differs.
  struct {
    uintptr_t m_Pointer;
    ptrdiff_t m_Adjustment;
  } representation;
  static_assert(sizeof(member) == sizeof(representation));
  std::memcpy(&representation, &member, sizeof(member));
  EXPECT_EQ(representation.m_Pointer % 2, 1u) << "not a virtual member";
  // With 8-byte pointers, slot 2 is stored as 1 + 2 * 8 = 17, and (17 - 1) / 8 gives 2 again.
  return (representation.m_Pointer - 1) / sizeof(void*);
}

// The binary interface is the contract: a module built against another header with the
// same tables must find each operation in the same slot.
TEST(ModuleInterfaceLayout, EveryOperationSitsInItsSlot) {
  struct tSlot {
    const char* m_Name;
    size_t m_Actual;
    size_t m_Expected;
  };
// Uses the member's name both as the text for a failure message and as the member pointer, so a
// method that is renamed or removed no longer compiles here.
#define SLOT(member, slot)                                                                                             \
  tSlot { #member, SlotOf(&member), slot }
  // Slots 0 to 2 belong to IUnknown, so the methods of each derived interface start at 3. A method
  // inserted in the middle moves all those after it and breaks modules that are already built; one
  // added at the end leaves the existing slots as they are.
  const tSlot slots[] = {
      SLOT(IUnknown::GetInterface, 0),
      SLOT(IUnknown::AddRef, 1),
      SLOT(IUnknown::Release, 2),
      SLOT(IModuleInterface::GetAPIVersion, 3),
      SLOT(IModuleInterface::CreateInstance, 4),
      SLOT(IModuleInterface::GetScripting, 5),
      SLOT(IModuleInterface::GetNamespace, 6),
      SLOT(IModuleInterface::SetInternalName, 7),
      SLOT(IModuleInterface::Log, 8),
      SLOT(IModuleInterface::SetError, 9),
      SLOT(IModuleInterface::GetError, 10),
      SLOT(IScripting::GetGlobal, 3),
      SLOT(IScripting::CollectGarbage, 4),
      SLOT(IScripting::GetDefineHandlers, 5),
      SLOT(IReflectedNamespace::Clear, 3),
      SLOT(IReflectedNamespace::GetNamespace, 4),
      SLOT(IReflectedNamespace::AddNamespace, 5),
      SLOT(IReflectedNamespace::RegisterFunction, 6),
      SLOT(IReflectedNamespace::AddProperty, 7),
      SLOT(IReflectedNamespace::NewClass, 8),
      SLOT(IReflectedNamespace::GetName, 9),
      SLOT(IReflectedClass::GetName, 3),
      SLOT(IReflectedClass::Clear, 4),
      SLOT(IReflectedClass::IsA, 5),
      SLOT(IReflectedClass::RegisterConstructor, 6),
      SLOT(IReflectedClass::RegisterClone, 7),
      SLOT(IReflectedClass::RegisterMove, 8),
      SLOT(IReflectedClass::RegisterToString, 9),
      SLOT(IReflectedClass::RegisterFunction, 10),
      SLOT(IReflectedClass::AddProperty, 11),
      SLOT(INativeState::SetError, 3),
      SLOT(INativeState::GetArgument, 4),
      SLOT(INativeState::CheckBoolean, 5),
      SLOT(INativeState::CheckInt32, 6),
      SLOT(INativeState::CheckUInt32, 7),
      SLOT(INativeState::CheckInt64, 8),
      SLOT(INativeState::CheckUInt64, 9),
      SLOT(INativeState::CheckSingle, 10),
      SLOT(INativeState::CheckDouble, 11),
      SLOT(INativeState::CheckString, 12),
      SLOT(INativeState::CheckVector2D, 13),
      SLOT(INativeState::CheckVector3D, 14),
      SLOT(INativeState::CheckVector4D, 15),
      SLOT(INativeState::CheckMatrix4x4, 16),
      SLOT(INativeState::CheckClass, 17),
      SLOT(INativeState::CheckObject, 18),
      SLOT(INativeState::CheckFunction, 19),
      SLOT(INativeState::CheckStream, 20),
      SLOT(INativeState::CheckThis, 21),
      SLOT(INativeState::GetThis, 22),
      SLOT(INativeState::Return, 23),
      SLOT(INativeState::ReturnNull, 24),
      SLOT(INativeState::ReturnUndefined, 25),
      SLOT(INativeState::ReturnBoolean, 26),
      SLOT(INativeState::ReturnString, 27),
      SLOT(INativeState::ReturnStringZ, 28),
      SLOT(INativeState::ReturnInt32, 29),
      SLOT(INativeState::ReturnUInt32, 30),
      SLOT(INativeState::ReturnInt64, 31),
      SLOT(INativeState::ReturnUInt64, 32),
      SLOT(INativeState::ReturnSingle, 33),
      SLOT(INativeState::ReturnDouble, 34),
      SLOT(INativeState::ReturnVector2D, 35),
      SLOT(INativeState::ReturnVector3D, 36),
      SLOT(INativeState::ReturnVector4D, 37),
      SLOT(INativeState::ReturnMatrix4x4, 38),
      SLOT(INativeState::ReturnObject, 39),
      SLOT(INativeState::ReturnStream, 40),
      SLOT(IArgument::Clone, 3),
      SLOT(IArgument::GetType, 4),
      SLOT(IArgument::GetTypeName, 5),
      SLOT(IArgument::IsNull, 6),
      SLOT(IArgument::IsBoolean, 7),
      SLOT(IArgument::IsString, 8),
      SLOT(IArgument::IsObject, 9),
      SLOT(IArgument::IsVector2D, 10),
      SLOT(IArgument::IsVector3D, 11),
      SLOT(IArgument::IsVector4D, 12),
      SLOT(IArgument::IsMatrix4x4, 13),
      SLOT(IArgument::IsNumber, 14),
      SLOT(IArgument::IsArray, 15),
      SLOT(IArgument::IsDictionary, 16),
      SLOT(IArgument::IsFunction, 17),
      SLOT(IArgument::ToBoolean, 18),
      SLOT(IArgument::ToString, 19),
      SLOT(IArgument::ToObject, 20),
      SLOT(IArgument::ToVector2D, 21),
      SLOT(IArgument::ToVector3D, 22),
      SLOT(IArgument::ToVector4D, 23),
      SLOT(IArgument::ToMatrix4x4, 24),
      SLOT(IArgument::ToInt32, 25),
      SLOT(IArgument::ToUInt32, 26),
      SLOT(IArgument::ToInt64, 27),
      SLOT(IArgument::ToUInt64, 28),
      SLOT(IArgument::ToSingle, 29),
      SLOT(IArgument::ToDouble, 30),
      SLOT(IArgument::ToFunction, 31),
      SLOT(IArgument::ToStream, 32),
      SLOT(IArray::GetCount, 3),
      SLOT(IArray::GetAt, 4),
      SLOT(IArray::Clear, 5),
      SLOT(IArray::Resize, 6),
      SLOT(IArray::Insert, 7),
      SLOT(IArray::Move, 8),
      SLOT(IDictionary::Clear, 3),
      SLOT(IDictionary::Resize, 4),
      SLOT(IDictionary::Remove, 5),
      SLOT(IDictionary::Get, 6),
      SLOT(IDictionary::Set, 7),
      SLOT(IFunction::Call, 3),
      SLOT(IBaseObject::SetPrivate, 3),
      SLOT(IBaseObject::GetPrivate, 4),
      SLOT(IBaseObject::IsA, 5),
      SLOT(IBaseObject::AddDestructor, 6),
      SLOT(IBaseObject::AssignClass, 7),
      SLOT(IBaseObject::GetReflectedClass, 8),
      SLOT(IDefineHandlers::DefineSigned, 3),
      SLOT(IDefineHandlers::DefineUnsigned, 4),
      SLOT(IArgumentFactory::CreateNull, 3),
      SLOT(IArgumentFactory::CreateBoolean, 4),
      SLOT(IArgumentFactory::CreateString, 5),
      SLOT(IArgumentFactory::CreateStringZ, 6),
      SLOT(IArgumentFactory::CreateObject, 7),
      SLOT(IArgumentFactory::CreateVector2D, 8),
      SLOT(IArgumentFactory::CreateVector3D, 9),
      SLOT(IArgumentFactory::CreateVector4D, 10),
      SLOT(IArgumentFactory::CreateMatrix4x4, 11),
      SLOT(IArgumentFactory::CreateInt32, 12),
      SLOT(IArgumentFactory::CreateUInt32, 13),
      SLOT(IArgumentFactory::CreateInt64, 14),
      SLOT(IArgumentFactory::CreateUInt64, 15),
      SLOT(IArgumentFactory::CreateSingle, 16),
      SLOT(IArgumentFactory::CreateDouble, 17),
      SLOT(IArgumentFactory::CreateArray, 18),
      SLOT(IArgumentFactory::CreateDictionary, 19),
      SLOT(IArgumentFactory::CreateUndefined, 20),
      SLOT(IArgumentFactory::CreateFunction, 21),
  };
#undef SLOT
  // EXPECT instead of ASSERT, so that one run lists each slot that has moved, by name.
  for (const tSlot& slot : slots)
    EXPECT_EQ(slot.m_Actual, slot.m_Expected) << slot.m_Name;

  // Nothing but the table pointer: no virtual destructor, no data.
  EXPECT_EQ(sizeof(IArgument), sizeof(void*));
  EXPECT_EQ(sizeof(INativeState), sizeof(void*));
  // Identifiers cross the boundary by reference, so their size is part of the contract as well.
  EXPECT_EQ(sizeof(tUUID), 16u);
}

}  // namespace
