// The script classes "Stream" and "TextReader", called the way a script host calls them.

#include <gtest/gtest.h>

#include <string>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/Streams/ScriptStream.h"

using namespace Corvel3D;

namespace {

class ScriptStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterStreamClasses(&m_Global);
    m_pStreamClass = m_Global.m_pStreamClass;
    m_pTextReaderClass = m_Global.m_Classes.back().get();
    m_pBuffer = MakeStrong<CUnlimitedStream>();
    m_pObject = Strong<CScriptStream>::Adopt(CreateScriptStream(m_pBuffer.Get(), m_pStreamClass));
  }

  // Calls a member on a receiver; the result is the first return value (or
  // null), and m_Error holds the recorded message when the call failed.
  struct Result {
    bool ok;
    Strong<CArgument> value;
    std::string error;
  };

  Result CallOn(ReflectedClass* pClass, CBaseObject* pThis, const char* name,
                std::initializer_list<CArgument*> values = {}) {
    CArgumentArray args;
    for (CArgument* pValue : values)
      args.Append(pValue);
    const ScriptFunction* pFunction = nullptr;
    void* pUserData = nullptr;
    for (const auto& pEntry : pClass->m_Functions) {
      if (pEntry->m_Function.m_Name == name) {
        pFunction = &pEntry->m_Function;
        pUserData = pEntry->m_pUserData;
      }
    }
    for (const auto& pProperty : pClass->m_Properties) {
      if (pProperty->m_Name == name) {
        pFunction = &pProperty->m_Getter;
        pUserData = pProperty->m_pUserData;
      }
    }
    if (std::string(name) == pClass->GetName()) {
      pFunction = &pClass->m_Constructor.m_Function;
      pUserData = pClass->m_Constructor.m_pUserData;
    }
    EXPECT_NE(pFunction, nullptr) << name;
    if (!pFunction)
      return {false, nullptr, "no such member"};
    CNativeState state(nullptr, &m_Global, nullptr, &args);
    state.m_pThis = pThis;
    SetError("%s", "");
    const bool ok = pFunction->Call(&state, static_cast<int>(args.GetCount()), pUserData);
    Strong<CArgument> value = state.m_RVal.GetReturnValue();
    return {ok, value, ok ? "" : GetError()};
  }
  Result Call(const char* name, std::initializer_list<CArgument*> values = {}) {
    return CallOn(m_pStreamClass, m_pObject.Get(), name, values);
  }
  std::string Content() const {
    return std::string(reinterpret_cast<const char*>(m_pBuffer->GetData()), m_pBuffer->GetSize());
  }

  ReflectedNamespace m_Global{""};
  ReflectedClass* m_pStreamClass = nullptr;
  ReflectedClass* m_pTextReaderClass = nullptr;
  Strong<CUnlimitedStream> m_pBuffer;
  Strong<CScriptStream> m_pObject;
};

}  // namespace

TEST_F(ScriptStreamTest, RegistersBothClasses) {
  ASSERT_NE(m_pStreamClass, nullptr);
  EXPECT_STREQ(m_pStreamClass->GetName(), "Stream");
  EXPECT_STREQ(m_pTextReaderClass->GetName(), "TextReader");
  EXPECT_TRUE(m_pTextReaderClass->m_Constructor.IsSet());
  EXPECT_TRUE(m_pStreamClass->FindProperty("length")->IsReadOnly());
}

TEST_F(ScriptStreamTest, NumbersRoundTripAtTheirWidth) {
  EXPECT_TRUE(Call("writeInt8", {new CArgumentInteger(-1)}).ok);
  EXPECT_TRUE(Call("writeUInt16", {new CArgumentInteger(0x12345)}).ok);  // truncated to 0x2345
  EXPECT_TRUE(Call("writeUInt32", {new CArgumentLongInteger(0xFFFFFFFF)}).ok);
  EXPECT_TRUE(Call("writeInt64", {new CArgumentLongInteger(-5)}).ok);
  EXPECT_TRUE(Call("writeFloat", {new CArgumentDouble(0.5)}).ok);
  EXPECT_TRUE(Call("writeDouble", {new CArgumentInteger(3)}).ok);
  EXPECT_EQ(m_pBuffer->GetSize(), 1u + 2 + 4 + 8 + 4 + 8);
  m_pBuffer->Rewind();

  int64_t number = 0;
  double d = 0;
  EXPECT_TRUE(Call("readInt8").value->ToNumber(number));
  EXPECT_EQ(number, -1);
  EXPECT_TRUE(Call("readUInt16").value->ToNumber(number));
  EXPECT_EQ(number, 0x2345);
  EXPECT_TRUE(Call("readUInt32").value->ToNumber(number));
  EXPECT_EQ(number, 0xFFFFFFFF);
  EXPECT_TRUE(Call("readInt64").value->ToNumber(number));
  EXPECT_EQ(number, -5);
  EXPECT_TRUE(Call("readFloat").value->ToNumber(d));
  EXPECT_EQ(d, 0.5);
  EXPECT_TRUE(Call("readDouble").value->ToNumber(d));
  EXPECT_EQ(d, 3.0);

  Result past = Call("readInt32");
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.error, "unable to read");
  Result wrong = Call("writeInt32", {new CArgumentString("x")});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, "Expected integer for argument 1");
}

TEST_F(ScriptStreamTest, StringsBytesAndProperties) {
  EXPECT_TRUE(Call("writeString", {new CArgumentString("hello")}).ok);
  const uint8_t raw[] = {1, 2, 3};
  EXPECT_TRUE(Call("writeBytes", {new CArgumentBytes(raw, 3)}).ok);
  EXPECT_TRUE(Call("writeBytes", {new CArgumentString("ab")}).ok);
  Result wrong = Call("writeBytes", {new CArgumentInteger(1)});
  EXPECT_EQ(wrong.error, "Expected bytes for argument 1");
  EXPECT_EQ(Content(), std::string("\x05hello\x01\x02\x03"
                                   "ab"));

  int64_t number = 0;
  EXPECT_TRUE(Call("length").value->ToNumber(number));
  EXPECT_EQ(number, 11);
  EXPECT_TRUE(Call("position").value->ToNumber(number));
  EXPECT_EQ(number, 11);

  m_pBuffer->Rewind();
  EXPECT_EQ(Call("readString").value->ToStringView(), "hello");
  Result bytes = Call("readBytes", {new CArgumentInteger(3)});
  ASSERT_TRUE(bytes.ok);
  ASSERT_TRUE(bytes.value->IsBytes());
  EXPECT_EQ(static_cast<CArgumentBytes&>(*bytes.value).m_Bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Call("readBytes", {new CArgumentInteger(5)}).error, "unable to read");
  m_pBuffer->Clear();
  m_pBuffer->Write("\x09xy", 3);
  m_pBuffer->Rewind();
  EXPECT_EQ(Call("readString").error, "unable to read string");
}

TEST_F(ScriptStreamTest, WritesThatDoNotFitReportErrors) {
  char storage[2];
  auto pSmall = MakeStrong<CMemoryStream>(storage, sizeof storage, true, true);
  Strong<CScriptStream> pObject = Strong<CScriptStream>::Adopt(CreateScriptStream(pSmall.Get(), m_pStreamClass));
  EXPECT_EQ(CallOn(m_pStreamClass, pObject.Get(), "writeInt32", {new CArgumentInteger(1)}).error, "unable to write");
  EXPECT_EQ(CallOn(m_pStreamClass, pObject.Get(), "writeString", {new CArgumentString("long")}).error,
            "unable to write string");
  pSmall->Rewind();
  EXPECT_EQ(CallOn(m_pStreamClass, pObject.Get(), "writeBytes", {new CArgumentString("abc")}).error,
            "unable to write bytes");
}

TEST_F(ScriptStreamTest, ReadLineUsesATextReaderOnTheStream) {
  m_pBuffer->Write("\xEF\xBB\xBFone\r\ntwo", 11);
  m_pBuffer->Rewind();
  EXPECT_EQ(Call("readLine").value->ToStringView(), "one");
  EXPECT_EQ(Call("readLine").value->ToStringView(), "two");
  Result end = Call("readLine");
  EXPECT_TRUE(end.ok);
  EXPECT_TRUE(end.value->IsNull());
}

TEST_F(ScriptStreamTest, ClosedStreamsFailWithTheirMessages) {
  EXPECT_TRUE(Call("close").ok);
  EXPECT_EQ(m_pBuffer->GetRefCount(), 1);  // released
  EXPECT_EQ(Call("close").error, "stream already closed");
  EXPECT_EQ(Call("length").error, "stream already closed");
  EXPECT_EQ(Call("position").error, "stream already closed");
  for (const char* name : {"readLine", "readString", "readInt8", "readDouble"})
    EXPECT_EQ(Call(name).error, "stream closed") << name;
  EXPECT_EQ(Call("writeString", {new CArgumentString("x")}).error, "stream closed");
  EXPECT_EQ(Call("readBytes", {new CArgumentInteger(1)}).error, "stream closed");
}

TEST_F(ScriptStreamTest, CollectingAnOpenStreamLogsAnError) {
  Context context;
  Context* pPrevious = GetContext();
  SetContext(&context);
  ::testing::internal::CaptureStdout();
  m_pObject = nullptr;
  const std::string log = ::testing::internal::GetCapturedStdout();
  SetContext(pPrevious);
  EXPECT_NE(log.find("Script stream closed via garbage collection!"), std::string::npos) << log;
  EXPECT_EQ(m_pBuffer->GetRefCount(), 1);

  // A closed stream is collected silently.
  Strong<CScriptStream> pClosed = Strong<CScriptStream>::Adopt(CreateScriptStream(m_pBuffer.Get(), m_pStreamClass));
  pClosed->Close();
  SetContext(&context);
  ::testing::internal::CaptureStdout();
  pClosed = nullptr;
  const std::string quiet = ::testing::internal::GetCapturedStdout();
  SetContext(pPrevious);
  EXPECT_EQ(quiet.find("garbage collection"), std::string::npos);
}

TEST_F(ScriptStreamTest, TextReaderClass) {
  m_pBuffer->Write("a\xC3\xA9\nline two\n", 13);
  m_pBuffer->Rewind();
  Result made = CallOn(m_pTextReaderClass, nullptr, "TextReader", {m_pObject->CreateArgument()});
  ASSERT_TRUE(made.ok) << made.error;
  CBaseObject* pReader = made.value->ToObject();
  ASSERT_NE(pReader, nullptr);
  EXPECT_EQ(pReader->GetReflectedClass(), m_pTextReaderClass);

  int32_t character = 0;
  EXPECT_TRUE(CallOn(m_pTextReaderClass, pReader, "readCharacter").value->ToNumber(character));
  EXPECT_EQ(character, 'a');
  EXPECT_TRUE(CallOn(m_pTextReaderClass, pReader, "readCharacter").value->ToNumber(character));
  EXPECT_EQ(character, 0xE9);
  EXPECT_EQ(CallOn(m_pTextReaderClass, pReader, "readLine").value->ToStringView(), "");
  EXPECT_EQ(CallOn(m_pTextReaderClass, pReader, "readLine").value->ToStringView(), "line two");
  EXPECT_TRUE(CallOn(m_pTextReaderClass, pReader, "readLine").value->IsNull());
  EXPECT_TRUE(CallOn(m_pTextReaderClass, pReader, "readCharacter").value->IsNull());
  EXPECT_EQ(CallOn(m_pTextReaderClass, pReader, "loadText").value->ToStringView(), "a\xC3\xA9\nline two\n");

  EXPECT_TRUE(CallOn(m_pTextReaderClass, pReader, "close").ok);
  EXPECT_TRUE(CallOn(m_pTextReaderClass, pReader, "close").ok);
  EXPECT_EQ(CallOn(m_pTextReaderClass, pReader, "readLine").error, "TextReader is closed");
  EXPECT_EQ(CallOn(m_pTextReaderClass, pReader, "loadText").error, "TextReader is closed");

  EXPECT_EQ(CallOn(m_pTextReaderClass, nullptr, "TextReader", {new CArgumentInteger(1)}).error,
            "Expected Stream for argument 1");
}
