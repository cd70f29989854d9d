// Argument values: creation, copying, conversions and the stream encoding,
// including every way a received value can fail to read.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"

using namespace Corvel3D;

namespace {

using Bytes = std::vector<uint8_t>;

Strong<CArgument> Own(CArgument* pValue) { return Strong<CArgument>::Adopt(pValue); }

Bytes Encode(const CArgument& value) {
  CUnlimitedStream stream;
  EXPECT_TRUE(value.Write(&stream));
  return {stream.GetData(), stream.GetData() + stream.GetSize()};
}

// Reads a payload of the given type from bytes; null on failure.
Strong<CArgument> Decode(uint8_t type, const Bytes& bytes, CNetObjectResolver* pResolver = nullptr) {
  CMemoryStream stream(bytes.data(), bytes.size());
  Strong<CArgument> pValue = type == ARGUMENT_NETOBJECT ? Own(new CArgumentNetObject()) : Own(CArgument::Create(type));
  if (!pValue)
    return nullptr;
  pValue->m_pNetObjectMgr = pResolver;
  return pValue->Read(&stream) ? pValue : nullptr;
}

// Logs go to standard output; the fixture publishes a context and captures them.
class ArgumentTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_bAsserts = std::exchange(g_bAsserts, false);
    m_pPrevious = GetContext();
    SetContext(&m_Context);
  }
  void TearDown() override {
    SetContext(m_pPrevious);
    g_bAsserts = m_bAsserts;
  }
  Context m_Context;
  Context* m_pPrevious = nullptr;
  bool m_bAsserts = true;
};

// A registry of fake net objects.
struct Element : CBaseObject {
  explicit Element(int32_t id) : m_Id(id) {}
  int32_t m_Id;
};

struct Registry : CNetObjectResolver {
  CBaseObject* ResolveNetObject(int32_t id) override {
    auto it = m_Objects.find(id);
    return it == m_Objects.end() ? nullptr : it->second.Get();
  }
  int32_t GetNetObjectId(CBaseObject* pObject) override { return static_cast<Element*>(pObject)->m_Id; }
  std::map<int32_t, Strong<Element>> m_Objects;
};

struct NullFunction : CFunction {
  bool Call(const CArgumentArray&, CReturnValue* pResult) override {
    if (pResult)
      pResult->AddNumber(int32_t{42});
    return true;
  }
};

// One value of every encodable type, each with its exact payload bytes.
struct Sample {
  const char* name;
  Strong<CArgument> value;
  Bytes bytes;
};

std::vector<Sample> EncodableSamples() {
  std::vector<Sample> samples;
  samples.push_back({"nil", Own(new CArgument()), {}});
  samples.push_back({"undefined", Own(MakeUndefinedArgument()), {}});
  samples.push_back({"boolean", Own(new CArgumentBoolean(true)), {0x01}});
  samples.push_back({"string", Own(new CArgumentString("hi")), {0x02, 'h', 'i'}});
  samples.push_back({"integer", Own(new CArgumentInteger(-2)), {0xFE, 0xFF, 0xFF, 0xFF}});
  samples.push_back({"float", Own(new CArgumentFloat(1.0f)), {0x00, 0x00, 0x80, 0x3F}});
  samples.push_back({"long", Own(new CArgumentLongInteger(0x0102030405060708)), {8, 7, 6, 5, 4, 3, 2, 1}});
  samples.push_back({"double", Own(new CArgumentDouble(2.0)), {0, 0, 0, 0, 0, 0, 0, 0x40}});
  samples.push_back({"vector2", Own(new CArgumentVector2D(CVector2D(1.0f, 0.0f))), {0, 0, 0x80, 0x3F, 0, 0, 0, 0}});
  samples.push_back(
      {"vector3", Own(new CArgumentVector3D(CVector3D(0.0f, 0.0f, 1.0f))), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}});
  CMatrix4x4 matrix;
  matrix.m[3][3] = 1.0f;  // m44 is the last element
  Bytes matrixBytes(64, 0);
  matrixBytes[62] = 0x80;
  matrixBytes[63] = 0x3F;
  samples.push_back({"matrix", Own(new CArgumentMatrix4x4(matrix)), matrixBytes});
  samples.push_back({"function", Own(new CArgumentFunction()), {}});
  const uint8_t raw[] = {0x00, 0xFF};
  samples.push_back({"bytes", Own(new CArgumentBytes(raw, 2)), {0x02, 0x00, 0xFF}});
  auto* pArray = new CArgumentArray();
  pArray->AddBoolean(false);
  pArray->AddString("a");
  samples.push_back({"array", Own(pArray), {0x02, ARGUMENT_BOOLEAN, 0x00, ARGUMENT_STRING, 0x01, 'a'}});
  auto* pMap = new CArgumentMap();
  pMap->Set("k", new CArgumentInteger(5));
  samples.push_back({"map", Own(pMap), {0x01, ARGUMENT_INTEGER, 0x01, 'k', 0x05, 0x00, 0x00, 0x00}});
  return samples;
}

}  // namespace

TEST_F(ArgumentTest, CreateMakesEveryContextFreeType) {
  const std::vector<uint8_t> creatable = {0, 1, 2, 4, 5, 8, 9, 11, 12, 15, 16, 17, 18, 19, 21};
  for (unsigned type = 0; type < 256; ++type) {
    SCOPED_TRACE(type);
    Strong<CArgument> pValue = Own(CArgument::Create(static_cast<uint8_t>(type)));
    const bool expected = std::find(creatable.begin(), creatable.end(), type) != creatable.end();
    ASSERT_EQ(pValue != nullptr, expected);
    if (!pValue)
      continue;
    EXPECT_EQ(pValue->GetType(), type);
    EXPECT_EQ(pValue->GetRefCount(), 1);
    size_t size = 99;
    EXPECT_TRUE(pValue->GetSize(size));
    EXPECT_EQ(size, type == ARGUMENT_VECTOR2D                                 ? 8u
                    : type == ARGUMENT_VECTOR3D                               ? 12u
                    : type == ARGUMENT_MATRIX4X4                              ? 64u
                    : type == ARGUMENT_INTEGER || type == ARGUMENT_FLOAT      ? 4u
                    : type == ARGUMENT_LONGINTEGER || type == ARGUMENT_DOUBLE ? 8u
                    : type == ARGUMENT_BOOLEAN || type == ARGUMENT_STRING || type == ARGUMENT_BYTES ||
                            type == ARGUMENT_ARRAY || type == ARGUMENT_MAP
                        ? 1u
                        : 0u);
  }
}

TEST_F(ArgumentTest, TypeNames) {
  EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_FLOAT), "number");
  EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_LONGINTEGER), "integer");
  EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_NETOBJECT), "element");
  EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_OBJECT), "instance");
  EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_BYTES), "bytes");
  EXPECT_STREQ(GetArgumentTypeName(22), "unknown");
  EXPECT_STREQ(GetArgumentTypeConstantName(ARGUMENT_MATRIX4X4), "ARGUMENT_MATRIX4X4");
  EXPECT_STREQ(GetArgumentTypeConstantName(200), "unknown");
  EXPECT_STREQ(g_rgpszArgumentTypes[ARGUMENT_BYTES], "ARGUMENT_BYTES");
}

TEST_F(ArgumentTest, EveryEncodableTypeWritesItsPayloadAndReadsItBack) {
  for (const Sample& sample : EncodableSamples()) {
    SCOPED_TRACE(sample.name);
    EXPECT_EQ(Encode(*sample.value), sample.bytes);
    size_t size = 0;
    EXPECT_TRUE(sample.value->GetSize(size));
    EXPECT_EQ(size, sample.bytes.size());

    Strong<CArgument> pRead = Decode(sample.value->GetType(), sample.bytes);
    ASSERT_TRUE(pRead);
    EXPECT_EQ(Encode(*pRead), sample.bytes);

    // The typed form is the type byte, then the payload.
    CUnlimitedStream stream;
    EXPECT_TRUE(CArgument::WriteTyped(&stream, sample.value.Get()));
    EXPECT_EQ(stream.GetSize(), 1 + sample.bytes.size());
    stream.Rewind();
    Strong<CArgument> pTyped = Own(CArgument::ReadTyped(&stream));
    ASSERT_TRUE(pTyped);
    EXPECT_EQ(pTyped->GetType(), sample.value->GetType());
  }
}

TEST_F(ArgumentTest, TruncatedPayloadsFailToRead) {
  for (const Sample& sample : EncodableSamples()) {
    for (size_t cut = 0; cut < sample.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(sample.name) + " cut at " + std::to_string(cut));
      const Bytes prefix(sample.bytes.begin(), sample.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const uint8_t type = sample.value->GetType();
      // No count at all reads as an empty container.
      if (cut == 0 && (type == ARGUMENT_ARRAY || type == ARGUMENT_MAP)) {
        Strong<CArgument> pEmpty = Decode(type, prefix);
        ASSERT_TRUE(pEmpty);
        EXPECT_EQ(type == ARGUMENT_ARRAY ? static_cast<CArgumentArray&>(*pEmpty).GetCount()
                                         : static_cast<CArgumentMap&>(*pEmpty).GetCount(),
                  0u);
        continue;
      }
      EXPECT_FALSE(Decode(type, prefix));
    }
  }
}

TEST_F(ArgumentTest, StringsKeepEmbeddedNulsAndUseTheShortestPrefix) {
  const std::string text("a\0b\0c", 5);
  CArgumentString value(text.data(), text.size());
  EXPECT_EQ(value.GetLength(), 5u);
  Strong<CArgument> pRead = Decode(ARGUMENT_STRING, Encode(value));
  ASSERT_TRUE(pRead);
  size_t length = 0;
  const char* bytes = pRead->ToString(&length);
  EXPECT_EQ(std::string(bytes, length), text);
  EXPECT_EQ(bytes[length], '\0');

  EXPECT_EQ(Encode(CArgumentString(std::string(127, 'x'))).size(), 128u);
  const Bytes long128 = Encode(CArgumentString(std::string(128, 'x')));
  EXPECT_EQ(long128.size(), 130u);
  EXPECT_EQ(long128[0], 0x80);
  EXPECT_EQ(long128[1], 0x01);

  EXPECT_EQ(Encode(CArgumentString()), Bytes{0x00});
  EXPECT_EQ(Encode(CArgumentBytes()), Bytes{0x00});
  Strong<CArgument> pEmptyBytes = Decode(ARGUMENT_BYTES, {0x00});
  ASSERT_TRUE(pEmptyBytes);
  EXPECT_EQ(static_cast<CArgumentBytes&>(*pEmptyBytes).GetLength(), 0u);
  Strong<CArgument> pEmptyString = Decode(ARGUMENT_STRING, {0x00});
  ASSERT_TRUE(pEmptyString);
  EXPECT_EQ(pEmptyString->ToStringView(), "");
}

TEST_F(ArgumentTest, HostileLengthsFailWithoutAllocating) {
  const Bytes hugeLength = {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'x'};
  const Bytes negativeLength = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  const Bytes sixBytePrefix = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  for (uint8_t type : {ARGUMENT_STRING, ARGUMENT_BYTES}) {
    EXPECT_FALSE(Decode(type, hugeLength));
    EXPECT_FALSE(Decode(type, negativeLength));
    EXPECT_FALSE(Decode(type, sixBytePrefix));
  }
  // A map announcing two billion entries fails at the end of the data.
  EXPECT_FALSE(Decode(ARGUMENT_MAP, {0xFF, 0xFF, 0xFF, 0xFF, 0x07, ARGUMENT_NIL, 0x00}));
}

TEST_F(ArgumentTest, ArraysRejectElementsThatCannotBeMade) {
  for (uint8_t type : {3, 6, 7, 10, 13, 14, 20, 22, 255}) {
    SCOPED_TRACE(static_cast<int>(type));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Decode(ARGUMENT_ARRAY, {0x02, ARGUMENT_NIL, type, 0, 0, 0, 0}));
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string expected =
        std::string("CArgument::Create(") + GetArgumentTypeConstantName(type) + ") - Failed. (Argument 2 of 2)";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
  }
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(Decode(ARGUMENT_ARRAY, {0x01, ARGUMENT_NETOBJECT, 0x01, 0x00, 0x00, 0x00}));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("CArgument::Create(ARGUMENT_NETOBJECT) - Failed. (Argument 1 of 1)"), std::string::npos) << log;
}

TEST_F(ArgumentTest, MapsRejectValuesThatCannotBeMade) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(Decode(ARGUMENT_MAP, {0x01, ARGUMENT_OBJECT, 0x01, 'k'}));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("CArgument::Create(ARGUMENT_OBJECT) - Failed"), std::string::npos) << log;
}

TEST_F(ArgumentTest, MalformedMapCountReadsAsEmpty) {
  Strong<CArgument> pMap = Decode(ARGUMENT_MAP, {0x80, 0x80, 0x80, 0x80, 0x80});
  ASSERT_TRUE(pMap);
  EXPECT_EQ(static_cast<CArgumentMap&>(*pMap).GetCount(), 0u);
  // A key cut short is a failure, even before a value without payload.
  EXPECT_FALSE(Decode(ARGUMENT_MAP, {0x01, ARGUMENT_NIL, 0x03, 'a'}));
}

TEST_F(ArgumentTest, ContainersKeepTheirReadOrderAndDuplicateKeysReplace) {
  Strong<CArgument> pArray =
      Decode(ARGUMENT_ARRAY, {0x03, ARGUMENT_INTEGER, 1, 0, 0, 0, ARGUMENT_NIL, ARGUMENT_UNDEFINED});
  ASSERT_TRUE(pArray);
  auto& array = static_cast<CArgumentArray&>(*pArray);
  ASSERT_EQ(array.GetCount(), 3u);
  EXPECT_EQ(array[0]->GetType(), ARGUMENT_INTEGER);
  EXPECT_EQ(array[1]->GetType(), ARGUMENT_NIL);
  EXPECT_EQ(array[2]->GetType(), ARGUMENT_UNDEFINED);
  EXPECT_EQ(array[3], nullptr);

  Strong<CArgument> pMap =
      Decode(ARGUMENT_MAP, {0x02, ARGUMENT_BOOLEAN, 0x01, 'k', 0x00, ARGUMENT_BOOLEAN, 0x01, 'k', 0x01});
  ASSERT_TRUE(pMap);
  auto& map = static_cast<CArgumentMap&>(*pMap);
  EXPECT_EQ(map.GetCount(), 1u);
  EXPECT_TRUE(map.Get("k")->ToBoolean());
}

TEST_F(ArgumentTest, NestingBeyondTheLimitFailsToRead) {
  auto nested = [](unsigned depth, uint8_t type) {
    Bytes bytes;
    for (unsigned i = 1; i < depth; ++i) {
      if (type == ARGUMENT_ARRAY) {
        bytes.insert(bytes.end(), {0x01, ARGUMENT_ARRAY});
      } else {
        bytes.insert(bytes.end(), {0x01, ARGUMENT_MAP, 0x00});
      }
    }
    bytes.push_back(0x00);
    return bytes;
  };
  for (uint8_t type : {ARGUMENT_ARRAY, ARGUMENT_MAP}) {
    EXPECT_TRUE(Decode(type, nested(ARGUMENT_MAX_READ_DEPTH, type)));
    EXPECT_FALSE(Decode(type, nested(ARGUMENT_MAX_READ_DEPTH + 1, type)));
    EXPECT_FALSE(Decode(type, nested(100000, type)));  // would exhaust the stack without a limit
  }
  // The limit is per read, not cumulative.
  EXPECT_TRUE(Decode(ARGUMENT_ARRAY, nested(10, ARGUMENT_ARRAY)));
}

TEST_F(ArgumentTest, NetObjectsTravelAsTheirId) {
  Registry registry;
  registry.m_Objects[7] = MakeStrong<Element>(7);

  Strong<CArgument> pFound = Decode(ARGUMENT_NETOBJECT, {7, 0, 0, 0}, &registry);
  ASSERT_TRUE(pFound);
  EXPECT_EQ(pFound->ToObject(), registry.m_Objects[7].Get());
  EXPECT_EQ(registry.m_Objects[7]->GetRefCount(), 2);

  Strong<CArgument> pUnknown = Decode(ARGUMENT_NETOBJECT, {9, 0, 0, 0}, &registry);
  ASSERT_TRUE(pUnknown);
  EXPECT_EQ(pUnknown->ToObject(), nullptr);
  EXPECT_EQ(Encode(*pUnknown), (Bytes{9, 0, 0, 0}));  // the id it was read with

  Strong<CArgument> pNone = Decode(ARGUMENT_NETOBJECT, {0xFF, 0xFF, 0xFF, 0xFF}, &registry);
  ASSERT_TRUE(pNone);
  EXPECT_EQ(pNone->ToObject(), nullptr);
  EXPECT_EQ(Encode(*pNone), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(Decode(ARGUMENT_NETOBJECT, {1, 2, 3}, &registry));

  // A held element writes its current id; clones keep object, id and registry.
  registry.m_Objects[7]->m_Id = 8;
  EXPECT_EQ(Encode(*pFound), (Bytes{8, 0, 0, 0}));
  Strong<CArgument> pClone = Own(pFound->Clone());
  EXPECT_EQ(pClone->GetType(), ARGUMENT_NETOBJECT);
  EXPECT_EQ(pClone->ToObject(), registry.m_Objects[7].Get());
  EXPECT_EQ(pClone->m_pNetObjectMgr, &registry);
}

TEST_F(ArgumentTest, ObjectValuesCannotBeEncoded) {
  Strong<Element> element = MakeStrong<Element>(1);
  CArgumentObject value(element.Get());
  size_t size;
  CUnlimitedStream stream;
  EXPECT_FALSE(value.GetSize(size));
  EXPECT_FALSE(value.Write(&stream));
  EXPECT_FALSE(value.Read(&stream));

  CArgumentArray array;
  array.AddObject(element.Get());
  EXPECT_EQ(array[0]->GetType(), ARGUMENT_OBJECT);
  EXPECT_FALSE(array.Write(&stream));
  CArgumentMap map;
  map.Set("o", element->CreateArgument());
  EXPECT_FALSE(map.Write(&stream));
  EXPECT_FALSE(map.GetSize(size));
}

TEST_F(ArgumentTest, ArraysLongerThan255ElementsRefuseToWrite) {
  CArgumentArray array;
  for (int i = 0; i < 255; ++i)
    array.AddNull();
  CUnlimitedStream stream;
  EXPECT_TRUE(array.Write(&stream));
  array.AddNull();
  size_t size;
  EXPECT_FALSE(array.GetSize(size));
  EXPECT_FALSE(array.Write(&stream));
}

TEST_F(ArgumentTest, CloneCopiesPayloadsAndSharesObjects) {
  for (const Sample& sample : EncodableSamples()) {
    SCOPED_TRACE(sample.name);
    Strong<CArgument> pClone = Own(sample.value->Clone());
    ASSERT_TRUE(pClone);
    EXPECT_NE(pClone.Get(), sample.value.Get());
    EXPECT_EQ(pClone->GetType(), sample.value->GetType());
    EXPECT_EQ(Encode(*pClone), sample.bytes);
  }
  // Deep copies: changing the original container leaves the clone alone.
  CArgumentArray inner;
  inner.AddString("deep");
  CArgumentArray outer;
  outer.Add(&inner);
  Strong<CArgument> pClone = Own(outer.Clone());
  static_cast<CArgumentString*>(static_cast<CArgumentArray*>(outer[0])->Get(0))->SetString("x", 1);
  EXPECT_EQ(static_cast<CArgumentArray&>(*pClone)[0]->GetType(), ARGUMENT_ARRAY);
  EXPECT_EQ(static_cast<CArgumentArray*>(static_cast<CArgumentArray&>(*pClone)[0])->Get(0)->ToStringView(), "deep");

  Strong<Element> element = MakeStrong<Element>(3);
  CArgumentObject object(element.Get());
  Strong<CArgument> pObjectClone = Own(object.Clone());
  EXPECT_EQ(pObjectClone->ToObject(), element.Get());
  EXPECT_EQ(element->GetRefCount(), 3);

  Strong<NullFunction> function = MakeStrong<NullFunction>();
  CArgumentFunction functionValue(function.Get());
  Strong<CArgument> pFunctionClone = Own(functionValue.Clone());
  EXPECT_EQ(pFunctionClone->ToFunction(), function.Get());
  CReturnValue result;
  EXPECT_TRUE(pFunctionClone->ToFunction()->Call(CArgumentArray(), &result));
  int32_t answer = 0;
  ASSERT_NE(result.GetReturnValue(), nullptr);
  EXPECT_TRUE(result.GetReturnValue()->ToNumber(answer));
  EXPECT_EQ(answer, 42);
  // A received function value holds no function.
  Strong<CArgument> pReceived = Decode(ARGUMENT_FUNCTION, {});
  ASSERT_TRUE(pReceived);
  EXPECT_EQ(pReceived->ToFunction(), nullptr);
}

TEST_F(ArgumentTest, ArrayAddAndMove) {
  CArgumentArray array(4);
  array.Add(nullptr);
  array.AddObject(nullptr);
  array.AddNumber(int32_t{1});
  array.AddNumber(int64_t{2});
  array.AddNumber(3.0f);
  array.AddNumber(4.0);
  array.AddString("abc", 2);
  array.AddString(static_cast<const char*>(nullptr));
  array.AddBytes(nullptr, 3);
  array.AddVector2D(CVector2D(1, 2));
  array.AddVector3D(CVector3D(1, 2, 3));
  const std::vector<uint8_t> types = {ARGUMENT_UNDEFINED, ARGUMENT_NIL,      ARGUMENT_INTEGER, ARGUMENT_LONGINTEGER,
                                      ARGUMENT_FLOAT,     ARGUMENT_DOUBLE,   ARGUMENT_STRING,  ARGUMENT_STRING,
                                      ARGUMENT_BYTES,     ARGUMENT_VECTOR2D, ARGUMENT_VECTOR3D};
  ASSERT_EQ(array.GetCount(), types.size());
  for (size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(array[i]->GetType(), types[i]) << i;
  EXPECT_EQ(array[6]->ToStringView(), "ab");

  CArgumentArray target;
  target.AddString("old");
  CArgument* pFirst = array[0];
  array.Move(&target);
  EXPECT_EQ(array.GetCount(), 0u);
  ASSERT_EQ(target.GetCount(), types.size());
  EXPECT_EQ(target[0], pFirst);  // moved, not copied
  EXPECT_EQ(pFirst->GetRefCount(), 1);

  EXPECT_TRUE(target.Remove(0));
  EXPECT_FALSE(target.Remove(100));
  EXPECT_EQ(target[0]->GetType(), ARGUMENT_NIL);
  target.Clear();
  EXPECT_TRUE(target.IsEmpty());
}

TEST_F(ArgumentTest, MapSetGetRemove) {
  CArgumentMap map(8);
  auto* pValue = new CArgumentInteger(1);
  map.Set("Key", pValue);
  EXPECT_EQ(map.Get("Key"), pValue);
  EXPECT_EQ(map.Get("key"), nullptr);  // case-sensitive
  EXPECT_EQ(pValue->GetRefCount(), 1);
  map.Set("Key", pValue);  // the very same value: unchanged
  EXPECT_EQ(map.Get("Key"), pValue);
  EXPECT_EQ(pValue->GetRefCount(), 1);
  map.Set("Key", new CArgumentInteger(2));  // replaced, the old one released
  int32_t number = 0;
  map.Get("Key")->ToNumber(number);
  EXPECT_EQ(number, 2);
  map.Set(std::string_view("a\0b", 3), new CArgument());
  EXPECT_EQ(map.GetCount(), 2u);
  EXPECT_NE(map.Get(std::string_view("a\0b", 3)), nullptr);
  EXPECT_EQ(map.Get("a"), nullptr);
  EXPECT_EQ(map.Get(static_cast<const char*>(nullptr)), nullptr);
  map.Set(static_cast<const char*>(nullptr), new CArgument());  // released, not stored
  EXPECT_FALSE(map.Remove(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(map.Remove("Key"));
  EXPECT_FALSE(map.Remove("Key"));
  Strong<CArgument> pClone = Own(map.Clone());
  EXPECT_EQ(static_cast<CArgumentMap&>(*pClone).GetCount(), 1u);
  map.Clear();
  EXPECT_EQ(map.GetCount(), 0u);
}

TEST_F(ArgumentTest, ContainerReadsInheritTheResolutionContext) {
  Registry registry;
  registry.m_Objects[1] = MakeStrong<Element>(1);
  // Net objects cannot be made by the generic reader, so nest a map in an array
  // and check that the registry reaches the inner value through Clone.
  CArgumentArray array;
  array.m_pNetObjectMgr = &registry;
  Strong<CArgument> pClone = Own(array.Clone());
  EXPECT_EQ(pClone->m_pNetObjectMgr, &registry);

  CArgumentArray outer;
  outer.m_pNetObjectMgr = &registry;
  Bytes bytes = {0x01, ARGUMENT_ARRAY, 0x00};
  CMemoryStream input(bytes.data(), bytes.size());
  ASSERT_TRUE(outer.Read(&input));
  EXPECT_EQ(outer[0]->m_pNetObjectMgr, &registry);
}

TEST_F(ArgumentTest, NumberConversions) {
  struct Case {
    Strong<CArgument> value;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    double d;
  };
  const double two63 = 9223372036854775808.0;
  const Case cases[] = {
      {Own(new CArgumentInteger(-5)), -5, 0xFFFFFFFBu, -5, 0xFFFFFFFFFFFFFFFBull, -5.0},
      {Own(new CArgumentLongInteger(0x100000001)), 1, 1, 0x100000001, 0x100000001, 4294967297.0},
      {Own(new CArgumentFloat(-2.75f)), -2, 0xFFFFFFFEu, -2, 0xFFFFFFFFFFFFFFFEull, -2.75},
      {Own(new CArgumentDouble(3.99)), 3, 3, 3, 3, 3.99},
      {Own(new CArgumentDouble(1e20)), INT32_MAX, 0xFFFFFFFFu, INT64_MAX,
       100000000000000000000.0 >= 1.8446744073709552e19 ? UINT64_MAX : 0, 1e20},
      {Own(new CArgumentDouble(two63 + 4096.0)), INT32_MAX, 0xFFFFFFFFu, INT64_MAX, (1ull << 63) + 4096,
       two63 + 4096.0},
      {Own(new CArgumentDouble(-1e30)), INT32_MIN, 0, INT64_MIN, 1ull << 63, -1e30},
      {Own(new CArgumentDouble(std::nan(""))), 0, 0, 0, 0, std::nan("")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    float f = 0;
    EXPECT_TRUE(c.value->ToNumber(i32) && c.value->ToNumber(u32) && c.value->ToNumber(i64) && c.value->ToNumber(u64) &&
                c.value->ToNumber(d) && c.value->ToNumber(f));
    EXPECT_EQ(i32, c.i32);
    EXPECT_EQ(u32, c.u32);
    EXPECT_EQ(i64, c.i64);
    EXPECT_EQ(u64, c.u64);
    if (std::isnan(c.d))
      EXPECT_TRUE(std::isnan(d));
    else
      EXPECT_EQ(d, c.d);
  }
}

TEST_F(ArgumentTest, WrongTypeConversionsLeaveTheOutputAlone) {
  CArgumentString text("7");
  int32_t number = 9;
  double d = 1.5;
  EXPECT_FALSE(text.ToNumber(number));
  EXPECT_FALSE(text.ToNumber(d));
  EXPECT_EQ(number, 9);
  EXPECT_EQ(d, 1.5);
  CVector3D v(1, 2, 3);
  EXPECT_FALSE(text.ToVector3D(v));
  EXPECT_EQ(v, CVector3D(1, 2, 3));
  CArgumentInteger integer(1);
  size_t length = 5;
  EXPECT_STREQ(integer.ToString(&length), "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(integer.ToFunction(), nullptr);
  EXPECT_EQ(integer.ToObject(), nullptr);
  EXPECT_FALSE(integer.ToBoolean());

  CArgumentVector2D v2(CVector2D(4, 5));
  CVector2D out2;
  EXPECT_TRUE(v2.ToVector2D(out2));
  EXPECT_EQ(out2, CVector2D(4, 5));
  CMatrix4x4 matrix = CMatrix4x4::Identity();
  CArgumentMatrix4x4 m(matrix);
  CMatrix4x4 outMatrix;
  EXPECT_TRUE(m.ToMatrix4x4(outMatrix));
  EXPECT_EQ(outMatrix, matrix);
}

TEST_F(ArgumentTest, ToObjectChecksTheClassAndItsAncestors) {
  // Class records are opaque here: any distinct addresses will do.
  static int classes[3];
  auto* pBase = reinterpret_cast<ReflectedClass*>(&classes[0]);
  auto* pDerived = reinterpret_cast<ReflectedClass*>(&classes[1]);
  auto* pOther = reinterpret_cast<ReflectedClass*>(&classes[2]);
  const ReflectedClassParentProc previous = GetReflectedClassParentProc();
  SetReflectedClassParentProc([](const ReflectedClass* pClass) -> ReflectedClass* {
    return pClass == reinterpret_cast<const ReflectedClass*>(&classes[1])
               ? reinterpret_cast<ReflectedClass*>(&classes[0])
               : nullptr;
  });
  Strong<Element> element = MakeStrong<Element>(1);
  element->SetReflectedClass(pDerived);
  CArgumentObject value(element.Get());
  EXPECT_EQ(value.ToObject(pDerived), element.Get());
  EXPECT_EQ(value.ToObject(pBase), element.Get());
  EXPECT_EQ(value.ToObject(pOther), nullptr);
  EXPECT_EQ(value.ToObject(nullptr), nullptr);
  CArgumentObject empty(nullptr);
  EXPECT_EQ(empty.ToObject(pBase), nullptr);
  SetReflectedClassParentProc(previous);
}
