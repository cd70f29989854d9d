#pragma once
// The script classes "Stream" and "TextReader": byte streams handed to scripts
// (files, buffers) and line/character readers on them.

#include "Engine/CorvelReference.h"
#include "Engine/CorvelStream.h"

namespace Corvel3D {

class ReflectedClass;
class ReflectedNamespace;

// A script Stream instance: the stream (until closed) and, once readLine was
// used, a text reader on it.
class CScriptStream : public CObjectValue<Strong<Stream>> {
public:
  explicit CScriptStream(Stream* pStream) : CObjectValue<Strong<Stream>>(pStream) {}
  // A stream still open when the instance is collected is released with an error log.
  ~CScriptStream() override;

  Stream* GetStream() const { return m_Value.Get(); }
  bool IsClosed() const { return !m_Value; }
  void Close();

  AutoDelete<CTextReader> m_pTextReader;
};

// A script TextReader instance; empty once closed.
class CScriptTextReader : public CObjectValue<AutoDelete<CTextReader>> {
public:
  explicit CScriptTextReader(Stream* pStream) : CObjectValue<AutoDelete<CTextReader>>(new CTextReader(pStream)) {}
  CTextReader* GetReader() const { return m_Value.Get(); }
};

// A new script Stream instance (count 1) on pStream, of class pStreamClass.
CScriptStream* CreateScriptStream(Stream* pStream, ReflectedClass* pStreamClass);

// Registers the classes "Stream" and "TextReader" in a namespace (the Stream
// class also fills the namespace's built-in Stream slot).
void RegisterStreamClasses(ReflectedNamespace* pNamespace);

}  // namespace Corvel3D
