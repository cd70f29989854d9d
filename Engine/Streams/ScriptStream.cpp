// Script access to streams: the "Stream" and "TextReader" classes.

#include "Engine/Streams/ScriptStream.h"

#include <cstring>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"

namespace Corvel3D {

namespace {

// Script lines hold at most 1023 bytes.
constexpr size_t SCRIPT_LINE_BUFFER = 1024;

using CStreamObject = CObjectValue<Strong<Stream>>;

// The receiver as a stream object of the class given as user data.
CStreamObject* ThisStreamObject(CNativeState* pState, void* pUserData) {
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
    return nullptr;
  auto* pObject = dynamic_cast<CStreamObject*>(pThis);
  if (!pObject)
    pState->Error("Stream expected for 'this'");
  return pObject;
}

// The open stream of the receiver; a closed one fails with `closedMessage`.
Stream* ThisStream(CNativeState* pState, void* pUserData, const char* closedMessage = "stream closed") {
  CStreamObject* pObject = ThisStreamObject(pState, pUserData);
  if (!pObject)
    return nullptr;
  if (!pObject->m_Value) {
    pState->Error("%s", closedMessage);
    return nullptr;
  }
  return pObject->m_Value.Get();
}

bool FunctionStreamClose(CNativeState* pState, int, void* pUserData) {
  CStreamObject* pObject = ThisStreamObject(pState, pUserData);
  if (!pObject)
    return false;
  if (!pObject->m_Value)
    return pState->Error("stream already closed");
  if (auto* pScriptStream = dynamic_cast<CScriptStream*>(pObject))
    pScriptStream->Close();
  else
    pObject->m_Value = nullptr;
  return true;
}

bool FunctionStreamGetLength(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData, "stream already closed");
  if (!pStream)
    return false;
  pState->m_RVal.AddNumber(static_cast<int64_t>(pStream->GetLength()));
  return true;
}

bool FunctionStreamGetPosition(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData, "stream already closed");
  if (!pStream)
    return false;
  pState->m_RVal.AddNumber(static_cast<int64_t>(pStream->Tell()));
  return true;
}

bool FunctionStreamReadBytes(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData);
  if (!pStream)
    return false;
  uint32_t count;
  if (!pState->CheckNumber(0, count))
    return false;
  std::vector<uint8_t> bytes;
  if (!CBinaryReader(pStream).Read(count, bytes))
    return pState->Error("unable to read");
  pState->m_RVal.AddBytes(bytes.data(), bytes.size());
  return true;
}

bool FunctionStreamReadString(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData);
  if (!pStream)
    return false;
  std::string text;
  if (!CBinaryReader(pStream).ReadString(text))
    return pState->Error("unable to read string");
  pState->m_RVal.AddString(text);
  return true;
}

// Without a text reader slot (a plain stream object), lines are read byte by byte.
bool ReadLineDirect(Stream* pStream, char* buffer, size_t size, size_t* pLength) {
  size_t length = 0;
  bool any = false;
  char c;
  while (pStream->Read(&c, 1) == 1) {
    any = true;
    if (c == '\n') {
      if (length > 0 && buffer[length - 1] == '\r')
        --length;
      buffer[length] = '\0';
      *pLength = length;
      return true;
    }
    if (length + 1 >= size)
      return false;
    buffer[length++] = c;
  }
  buffer[length] = '\0';
  *pLength = length;
  return any;
}

bool FunctionStreamReadLine(CNativeState* pState, int, void* pUserData) {
  CStreamObject* pObject = ThisStreamObject(pState, pUserData);
  if (!pObject)
    return false;
  if (!pObject->m_Value)
    return pState->Error("stream closed");
  char buffer[SCRIPT_LINE_BUFFER];
  size_t length = 0;
  bool ok;
  if (auto* pScriptStream = dynamic_cast<CScriptStream*>(pObject)) {
    if (!pScriptStream->m_pTextReader)
      pScriptStream->m_pTextReader = new CTextReader(pScriptStream->GetStream());
    ok = pScriptStream->m_pTextReader->ReadLine(buffer, sizeof buffer, &length);
  } else {
    ok = ReadLineDirect(pObject->m_Value.Get(), buffer, sizeof buffer, &length);
  }
  if (ok)
    pState->m_RVal.AddString(buffer, length);
  else
    pState->m_RVal.AddNull();
  return true;
}

bool FunctionStreamWriteBytes(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData);
  if (!pStream)
    return false;
  const CArgument* pArg = pState->GetArgument(0);
  const void* data;
  size_t length;
  if (pArg && pArg->IsBytes()) {
    const auto* pBytes = static_cast<const CArgumentBytes*>(pArg);
    data = pBytes->GetData();
    length = pBytes->GetLength();
  } else if (pArg && pArg->IsString()) {
    data = pArg->ToString(&length);
  } else {
    return pState->Error("Expected %s for argument %d", "bytes", 1);
  }
  if (!CBinaryWriter(pStream).Write(data, length))
    return pState->Error("unable to write bytes");
  return true;
}

bool FunctionStreamWriteString(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData);
  if (!pStream)
    return false;
  size_t length;
  const char* text = pState->CheckString(0, &length);
  if (!text)
    return false;
  if (!CBinaryWriter(pStream).WriteString(text, length))
    return pState->Error("unable to write string");
  return true;
}

// Reads one value of type T and returns it as the matching argument.
template <class T>
bool FunctionStreamRead(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData);
  if (!pStream)
    return false;
  T value;
  if (!CBinaryReader(pStream).Read(&value, sizeof value))
    return pState->Error("unable to read");
  if constexpr (std::is_floating_point_v<T>)
    pState->m_RVal.AddNumber(value);
  else if constexpr (sizeof(T) == 8 || std::is_same_v<T, uint32_t>)
    pState->m_RVal.AddNumber(static_cast<int64_t>(value));  // a uint32 above INT32_MAX does not fit an integer
  else
    pState->m_RVal.AddNumber(static_cast<int32_t>(value));
  return true;
}

// Writes the argument truncated to the width of T.
template <class T>
bool FunctionStreamWrite(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = ThisStream(pState, pUserData);
  if (!pStream)
    return false;
  T value;
  if constexpr (std::is_floating_point_v<T>) {
    if (!pState->CheckNumber(0, value))
      return false;
  } else {
    int64_t wide;
    if (!pState->CheckNumber(0, wide))
      return false;
    value = static_cast<T>(wide);
  }
  if (!CBinaryWriter(pStream).Write(&value, sizeof value))
    return pState->Error("unable to write");
  return true;
}

// TextReader

// The receiver as a text reader object of the class given as user data.
CScriptTextReader* ThisTextReaderObject(CNativeState* pState, void* pUserData) {
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
    return nullptr;
  auto* pObject = dynamic_cast<CScriptTextReader*>(pThis);
  if (!pObject)
    pState->Error("TextReader expected for 'this'");
  return pObject;
}

// The reader of the receiver; a closed one fails.
CTextReader* ThisTextReader(CNativeState* pState, void* pUserData) {
  CScriptTextReader* pObject = ThisTextReaderObject(pState, pUserData);
  if (!pObject)
    return nullptr;
  if (!pObject->GetReader()) {
    pState->Error("TextReader is closed");
    return nullptr;
  }
  return pObject->GetReader();
}

bool FunctionTextReaderCreate(CNativeState* pState, int, void* pUserData) {
  Stream* pStream = pState->CheckStream(0);
  if (!pStream)
    return false;
  auto* pReader = new CScriptTextReader(pStream);
  pReader->SetReflectedClass(static_cast<ReflectedClass*>(pUserData));
  pState->ReturnNewObject(pReader);
  return true;
}

bool FunctionTextReaderClose(CNativeState* pState, int, void* pUserData) {
  CScriptTextReader* pObject = ThisTextReaderObject(pState, pUserData);
  if (!pObject)
    return false;
  pObject->m_Value = nullptr;  // closing twice is fine
  return true;
}

bool FunctionTextReaderLoadText(CNativeState* pState, int, void* pUserData) {
  CTextReader* pReader = ThisTextReader(pState, pUserData);
  if (!pReader)
    return false;
  size_t length = 0;
  const char* text = pReader->LoadText(length);
  if (text)
    pState->m_RVal.AddString(text, length);
  else
    pState->m_RVal.AddNull();
  return true;
}

bool FunctionTextReaderReadLine(CNativeState* pState, int, void* pUserData) {
  CTextReader* pReader = ThisTextReader(pState, pUserData);
  if (!pReader)
    return false;
  char buffer[SCRIPT_LINE_BUFFER];
  size_t length = 0;
  if (pReader->ReadLine(buffer, sizeof buffer, &length))
    pState->m_RVal.AddString(buffer, length);
  else
    pState->m_RVal.AddNull();
  return true;
}

bool FunctionTextReaderReadCharacter(CNativeState* pState, int, void* pUserData) {
  CTextReader* pReader = ThisTextReader(pState, pUserData);
  if (!pReader)
    return false;
  char32_t character;
  if (pReader->ReadCharacter(character))
    pState->m_RVal.AddNumber(static_cast<int32_t>(character));
  else
    pState->m_RVal.AddNull();
  return true;
}

}  // namespace

CScriptStream::~CScriptStream() {
  if (m_Value) {
    Close();
    if (Context* pContext = GetContext())
      pContext->LogError("Script stream closed via garbage collection!");
  }
}

void CScriptStream::Close() {
  m_pTextReader = nullptr;
  m_Value = nullptr;
}

CScriptStream* CreateScriptStream(Stream* pStream, ReflectedClass* pStreamClass) {
  auto* pObject = new CScriptStream(pStream);
  pObject->SetReflectedClass(pStreamClass);
  return pObject;
}

void RegisterStreamClasses(ReflectedNamespace* pNamespace) {
  if (!pNamespace)
    return;
  ReflectedClass* pStream = pNamespace->NewClass("Stream");
  pStream->RegisterFunction("close", "t", FunctionStreamClose, pStream);
  pStream->AddProperty(pStream, "length", ARGUMENT_LONGINTEGER, FunctionStreamGetLength, nullptr);
  pStream->AddProperty(pStream, "position", ARGUMENT_LONGINTEGER, FunctionStreamGetPosition, nullptr);
  pStream->RegisterFunction("readBytes", "ti", FunctionStreamReadBytes, pStream);
  pStream->RegisterFunction("readString", "t", FunctionStreamReadString, pStream);
  pStream->RegisterFunction("readLine", "t", FunctionStreamReadLine, pStream);
  pStream->RegisterFunction("writeBytes", "ts", FunctionStreamWriteBytes, pStream);
  pStream->RegisterFunction("writeString", "ts", FunctionStreamWriteString, pStream);
  pStream->RegisterFunction("readInt8", "t", FunctionStreamRead<int8_t>, pStream);
  pStream->RegisterFunction("readUInt8", "t", FunctionStreamRead<uint8_t>, pStream);
  pStream->RegisterFunction("readInt16", "t", FunctionStreamRead<int16_t>, pStream);
  pStream->RegisterFunction("readUInt16", "t", FunctionStreamRead<uint16_t>, pStream);
  pStream->RegisterFunction("readInt32", "t", FunctionStreamRead<int32_t>, pStream);
  pStream->RegisterFunction("readUInt32", "t", FunctionStreamRead<uint32_t>, pStream);
  pStream->RegisterFunction("readInt64", "t", FunctionStreamRead<int64_t>, pStream);
  pStream->RegisterFunction("readUInt64", "t", FunctionStreamRead<uint64_t>, pStream);
  pStream->RegisterFunction("readFloat", "t", FunctionStreamRead<float>, pStream);
  pStream->RegisterFunction("readDouble", "t", FunctionStreamRead<double>, pStream);
  pStream->RegisterFunction("writeInt8", "ti", FunctionStreamWrite<int8_t>, pStream);
  pStream->RegisterFunction("writeUInt8", "ti", FunctionStreamWrite<uint8_t>, pStream);
  pStream->RegisterFunction("writeInt16", "ti", FunctionStreamWrite<int16_t>, pStream);
  pStream->RegisterFunction("writeUInt16", "ti", FunctionStreamWrite<uint16_t>, pStream);
  pStream->RegisterFunction("writeInt32", "ti", FunctionStreamWrite<int32_t>, pStream);
  pStream->RegisterFunction("writeUInt32", "ti", FunctionStreamWrite<uint32_t>, pStream);
  pStream->RegisterFunction("writeInt64", "ti", FunctionStreamWrite<int64_t>, pStream);
  pStream->RegisterFunction("writeUInt64", "ti", FunctionStreamWrite<uint64_t>, pStream);
  pStream->RegisterFunction("writeFloat", "tf", FunctionStreamWrite<float>, pStream);
  pStream->RegisterFunction("writeDouble", "tf", FunctionStreamWrite<double>, pStream);

  ReflectedClass* pTextReader = pNamespace->NewClass("TextReader");
  pTextReader->RegisterConstructor("tx", FunctionTextReaderCreate, pTextReader);
  pTextReader->RegisterFunction("close", "t", FunctionTextReaderClose, pTextReader);
  pTextReader->RegisterFunction("loadText", "t", FunctionTextReaderLoadText, pTextReader);
  pTextReader->RegisterFunction("readLine", "t", FunctionTextReaderReadLine, pTextReader);
  pTextReader->RegisterFunction("readCharacter", "t", FunctionTextReaderReadCharacter, pTextReader);
}

}  // namespace Corvel3D
