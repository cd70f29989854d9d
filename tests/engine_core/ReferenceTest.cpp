// Reference counting, weak references and the destruction rules of engine objects.

#include <gtest/gtest.h>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"

using namespace Corvel3D;

namespace {

// Counts destructor runs so tests can see exactly-once destruction.
struct Tracked : CBaseObject {
  explicit Tracked(int* pDestroyed) : m_pDestroyed(pDestroyed) {}
  ~Tracked() override { ++*m_pDestroyed; }
  int* m_pDestroyed;
};

struct TrackedRefCounted : CRefCounted {
  explicit TrackedRefCounted(int* pDestroyed) : m_pDestroyed(pDestroyed) {}
  ~TrackedRefCounted() override { ++*m_pDestroyed; }
  int* m_pDestroyed;
};

// An attachment record that logs its destruction and may take over the object's end.
struct Record : IUserData {
  Record(std::vector<std::string>* pLog, std::string name, bool takeOver = false)
      : m_pLog(pLog), m_Name(std::move(name)), m_bTakeOver(takeOver) {}
  ~Record() override { m_pLog->push_back(m_Name); }
  bool Destruct() override {
    ++m_DestructCalls;
    return m_bTakeOver;
  }
  std::vector<std::string>* m_pLog;
  std::string m_Name;
  bool m_bTakeOver;
  int m_DestructCalls = 0;
};

class ReferenceTest : public ::testing::Test {
protected:
  void SetUp() override { m_bAsserts = std::exchange(g_bAsserts, false); }
  void TearDown() override { g_bAsserts = m_bAsserts; }
  bool m_bAsserts = true;
  int m_Destroyed = 0;
};

}  // namespace

TEST_F(ReferenceTest, CountsStartAtOneAndReleaseDestroysOnce) {
  auto* pObject = new Tracked(&m_Destroyed);
  EXPECT_EQ(pObject->GetRefCount(), 1);
  EXPECT_EQ(pObject->AddRef(), 2);
  EXPECT_EQ(pObject->Release(), 1);
  EXPECT_EQ(m_Destroyed, 0);
  EXPECT_EQ(pObject->Release(), 0);
  EXPECT_EQ(m_Destroyed, 1);

  auto* pValue = new TrackedRefCounted(&m_Destroyed);
  EXPECT_EQ(pValue->AddRef(), 2);
  EXPECT_EQ(pValue->Release(), 1);
  EXPECT_EQ(pValue->Release(), 0);
  EXPECT_EQ(m_Destroyed, 2);
}

TEST_F(ReferenceTest, StrongCopiesAddAndAssignmentReleases) {
  auto* pA = new Tracked(&m_Destroyed);
  auto* pB = new Tracked(&m_Destroyed);
  {
    Strong<Tracked> a = Strong<Tracked>::Adopt(pA);
    EXPECT_EQ(pA->GetRefCount(), 1);
    Strong<Tracked> copy = a;
    EXPECT_EQ(pA->GetRefCount(), 2);
    Strong<CBaseObject> base = copy;  // converting copy
    EXPECT_EQ(pA->GetRefCount(), 3);
    copy = pA;  // same target: unchanged
    EXPECT_EQ(pA->GetRefCount(), 3);
    copy = pB;  // raw assignment adds a reference to the new target
    EXPECT_EQ(pA->GetRefCount(), 2);
    EXPECT_EQ(pB->GetRefCount(), 2);
    Strong<Tracked> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(pB->GetRefCount(), 2);
    pB->Release();  // drop the creator's reference
  }
  EXPECT_EQ(m_Destroyed, 2);

  Strong<Tracked> made = MakeStrong<Tracked>(&m_Destroyed);
  EXPECT_EQ(made->GetRefCount(), 1);
  Tracked* pRaw = made.Detach();
  EXPECT_FALSE(made);
  EXPECT_EQ(pRaw->Release(), 0);
  EXPECT_EQ(m_Destroyed, 3);
}

TEST_F(ReferenceTest, WeakReferencesClearWhenTheTargetDies) {
  auto* pObject = new Tracked(&m_Destroyed);
  {
    Weak<Tracked> first = pObject;
    Weak<CBaseObject> second = pObject;
    Weak<Tracked> third;
    third = first;
    EXPECT_EQ(pObject->GetWeakReferenceCount(), 3u);
    third = pObject;  // same target: no duplicate slot
    EXPECT_EQ(pObject->GetWeakReferenceCount(), 3u);

    pObject->Release();
    EXPECT_EQ(m_Destroyed, 1);
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(third.Get(), nullptr);
    // Leaving the scope destroys the weak slots: nothing left to unregister.
  }
}

TEST_F(ReferenceTest, WeakSlotsFollowMovesAndReassignment) {
  Strong<Tracked> a = MakeStrong<Tracked>(&m_Destroyed);
  Strong<Tracked> b = MakeStrong<Tracked>(&m_Destroyed);
  std::vector<Weak<Tracked>> slots;
  for (int i = 0; i < 20; ++i)  // reallocation moves every slot
    slots.emplace_back(a.Get());
  EXPECT_EQ(a->GetWeakReferenceCount(), 20u);
  slots[0] = b.Get();
  EXPECT_EQ(a->GetWeakReferenceCount(), 19u);
  EXPECT_EQ(b->GetWeakReferenceCount(), 1u);
  Weak<Tracked> moved = std::move(slots[1]);
  EXPECT_EQ(slots[1].Get(), nullptr);
  EXPECT_EQ(a->GetWeakReferenceCount(), 19u);
  a = nullptr;
  EXPECT_EQ(m_Destroyed, 1);
  EXPECT_EQ(moved.Get(), nullptr);
  for (size_t i = 2; i < slots.size(); ++i)
    EXPECT_EQ(slots[i].Get(), nullptr);
  EXPECT_EQ(slots[0].Get(), b.Get());
  slots.clear();
  EXPECT_EQ(b->GetWeakReferenceCount(), 0u);
}

namespace {
// Holds a strong reference to itself that its destructor drops.
struct SelfReferencing : CBaseObject {
  explicit SelfReferencing(int* pDestroyed) : m_pDestroyed(pDestroyed) {}
  ~SelfReferencing() override {
    m_pSelf.Reset();
    ++*m_pDestroyed;
  }
  Strong<CBaseObject> m_pSelf;
  int* m_pDestroyed;
};
}  // namespace

TEST_F(ReferenceTest, ReleaseFromInsideTheDestructorDoesNotDestroyTwice) {
  auto* pObject = new SelfReferencing(&m_Destroyed);
  pObject->m_pSelf = pObject;  // count 2
  pObject->Release();          // count 1: the back-reference
  EXPECT_EQ(m_Destroyed, 0);
  pObject->Obliterate();  // destructor releases the back-reference while destroying
  EXPECT_EQ(m_Destroyed, 1);
}

TEST_F(ReferenceTest, AttachmentsAreDestroyedInOrderAndSlotsHoldOne) {
  std::vector<std::string> log;
  auto* pObject = new Tracked(&m_Destroyed);
  EXPECT_TRUE(pObject->AddSqScriptReference(new Record(&log, "sq")));
  EXPECT_TRUE(pObject->AddJSScriptReference(new Record(&log, "js")));
  EXPECT_TRUE(pObject->AddScriptReference(new Record(&log, "lua")));
  EXPECT_TRUE(pObject->AddUserData(new Record(&log, "user")));

  Record second(&log, "second-sq");
  EXPECT_FALSE(pObject->AddSqScriptReference(&second));  // first record kept
  EXPECT_EQ(static_cast<Record*>(pObject->m_pSqScriptReference)->m_Name, "sq");

  pObject->Release();
  EXPECT_EQ(m_Destroyed, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"user", "lua", "js", "sq"}));
}

TEST_F(ReferenceTest, JavaScriptWrapperKeepsTheObjectAliveUntilFinalised) {
  std::vector<std::string> log;
  auto* pObject = new Tracked(&m_Destroyed);
  auto* pWrapper = new Record(&log, "js", /*takeOver=*/true);
  pObject->AddJSScriptReference(pWrapper);
  Weak<Tracked> weak = pObject;

  EXPECT_EQ(pObject->Release(), 0);
  EXPECT_EQ(m_Destroyed, 0);
  EXPECT_EQ(pWrapper->m_DestructCalls, 1);
  EXPECT_EQ(pObject->GetRefCount(), 0);
  EXPECT_EQ(weak.Get(), pObject);

  // Still usable through the wrapper: it can be referenced and released again.
  pObject->AddRef();
  EXPECT_EQ(pObject->Release(), 0);
  EXPECT_EQ(pWrapper->m_DestructCalls, 2);
  EXPECT_EQ(m_Destroyed, 0);

  // The wrapper is finalised: its owner ends the object's life.
  pObject->Obliterate();
  EXPECT_EQ(m_Destroyed, 1);
  EXPECT_EQ(weak.Get(), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"js"});
}

TEST_F(ReferenceTest, DetachedRecordsSurviveTheObject) {
  std::vector<std::string> log;
  auto* pObject = new Tracked(&m_Destroyed);
  auto* pRecord = new Record(&log, "lua");
  pObject->AddScriptReference(pRecord);
  EXPECT_EQ(pObject->DetachScriptReference(), pRecord);
  pObject->Release();
  EXPECT_TRUE(log.empty());
  delete pRecord;
  EXPECT_EQ(log, std::vector<std::string>{"lua"});
}

TEST_F(ReferenceTest, CreateArgumentRefersToTheObject) {
  Strong<Tracked> object = MakeStrong<Tracked>(&m_Destroyed);
  CArgument* pValue = object->CreateArgument();
  ASSERT_NE(pValue, nullptr);
  EXPECT_EQ(pValue->GetType(), ARGUMENT_OBJECT);
  EXPECT_EQ(pValue->ToObject(), object.Get());
  EXPECT_EQ(object->GetRefCount(), 2);
  pValue->Release();
  EXPECT_EQ(object->GetRefCount(), 1);
}

TEST_F(ReferenceTest, AutoDeleteAndObjectValue) {
  {
    AutoDelete<TrackedRefCounted> held(new TrackedRefCounted(&m_Destroyed));
    held = new TrackedRefCounted(&m_Destroyed);  // replacing deletes the old one
    EXPECT_EQ(m_Destroyed, 1);
  }
  EXPECT_EQ(m_Destroyed, 2);

  Strong<CObjectValue<CVector3D>> boxed = MakeStrong<CObjectValue<CVector3D>>(1.0f, 2.0f, 3.0f);
  EXPECT_EQ(boxed->GetValue(), CVector3D(1.0f, 2.0f, 3.0f));
}
