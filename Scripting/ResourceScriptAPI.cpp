// The language-neutral script API the resource manager registers: the resource functions
// and the class "Resource", the file functions of the calling resource, the generic helpers
// (toColour, inPoly, garbage collection), the "sdl" and "platform" namespaces and the
// built-in constants.

#include "Scripting/ResourceManager.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/CorvelStream.h"
#include "Engine/Streams/ScriptStream.h"

#include <algorithm>
#include <cmath>

using namespace Corvel3D;

namespace {
constexpr const char* PLATFORM_NAME = "Linux";
constexpr int MAX_POLYGON_POINTS = 128;

CResourceMgr* Manager(void* pUserData) { return static_cast<CResourceMgr*>(pUserData); }

CResource* ThisResource(CNativeState* pState, void* pUserData) {
  return pState->GetThisValue<CResource>(Manager(pUserData)->m_pResourceClass);
}

// ---- generic functions ----

bool FunctionToColour(CNativeState* pState, int argc, void*) {
  uint8_t ucRed = 0, ucGreen = 0, ucBlue = 0, ucAlpha = 255;
  if (!pState->CheckNumber(0, ucRed) || !pState->CheckNumber(1, ucGreen) || !pState->CheckNumber(2, ucBlue))
    return false;
  if (argc > 3 && !pState->CheckNumber(3, ucAlpha))
    return false;
  const uint32_t uiColour = (static_cast<uint32_t>(ucAlpha) << 24) | (static_cast<uint32_t>(ucRed) << 16) |
                            (static_cast<uint32_t>(ucGreen) << 8) | ucBlue;
  pState->m_RVal.AddNumber(static_cast<int64_t>(uiColour));
  return true;
}

bool FunctionCollectAllGarbage(CNativeState*, int, void* pUserData) {
  Manager(pUserData)->CollectGarbage();
  return true;
}

bool FunctionInPoly(CNativeState* pState, int argc, void*) {
  if (argc < 1 || argc - 1 > MAX_POLYGON_POINTS)
    return pState->Error("Too many points");
  CVector2D point;
  if (!pState->CheckVector2D(0, point))
    return false;
  const int count = argc - 1;
  CVector2D rgVertices[MAX_POLYGON_POINTS];
  for (int i = 0; i < count; ++i)
    if (!pState->CheckVector2D(i + 1, rgVertices[i]))
      return false;

  // Crossing-number test.
  int crossings = 0;
  for (int j = 0; j < count; ++j) {
    const CVector2D& a = rgVertices[j];
    const CVector2D& b = rgVertices[(j + 1) % count];
    if (point.x > std::min(a.x, b.x) && point.x <= std::max(a.x, b.x) && (point.y < a.y || point.y <= b.y)) {
      const double dx = static_cast<double>(b.x) - a.x;
      const double slope = std::fabs(dx) < 0.000001 ? 4294967296.0 : (static_cast<double>(b.y) - a.y) / dx;
      if (point.y <= a.y - a.x * slope + slope * point.x)
        ++crossings;
    }
  }
  pState->m_RVal.AddBoolean((crossings & 1) != 0);
  return true;
}

bool FunctionGetPlatformName(CNativeState* pState, int, void*) {
  pState->m_RVal.AddString(PLATFORM_NAME);
  return true;
}

bool FunctionGetModState(CNativeState* pState, int, void*) {
  pState->m_RVal.AddNumber(static_cast<int32_t>(0));
  return true;
}

bool FunctionGetTicks(CNativeState* pState, int, void*) {
  OS::Initialise();
  pState->m_RVal.AddNumber(static_cast<int64_t>(OS::GetElapsedMilliseconds()));
  return true;
}

// ---- resource functions ----

bool FunctionGetThisResource(CNativeState* pState, int, void*) {
  pState->m_RVal.AddObject(GetCallingResource(pState));
  return true;
}

bool FunctionFindResourceByName(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  pState->m_RVal.AddObject(Manager(pUserData)->FindResourceByName(pszName));
  return true;
}

bool FunctionGetResources(CNativeState* pState, int, void* pUserData) {
  const auto& resources = Manager(pUserData)->GetResources();
  auto* pArray = new CArgumentArray(resources.size());
  for (const Strong<CResource>& pResource : resources)
    pArray->AddObject(pResource);
  pState->m_RVal.Append(pArray);
  return true;
}

bool FunctionExportFunction(CNativeState* pState, int, void*) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CFunction* pFunction = pState->CheckFunction(1);
  if (pFunction == nullptr)
    return false;
  CResource* pResource = GetCallingResource(pState);
  if (pResource == nullptr) {
    pState->m_RVal.AddBoolean(false);
    return true;
  }
  auto* pExport = new CResourceExport(pResource, pFunction);
  pResource->GetExports()->Set(pszName, new CArgumentFunction(pExport));
  pExport->Release();
  pState->m_RVal.AddBoolean(true);
  return true;
}

bool ReturnScriptStream(CNativeState* pState, Strong<Stream> pStream) {
  if (!pStream) {
    pState->m_RVal.AddNull();
    return true;
  }
  pState->ReturnNewObject(CreateScriptStream(pStream, pState->m_pGlobal->m_pStreamClass));
  return true;
}

bool FunctionOpenFile(CNativeState* pState, int argc, void*) {
  size_t length = 0;
  const char* pszPath = pState->CheckString(0, &length);
  if (pszPath == nullptr)
    return false;
  bool bWrite = false;
  if (argc > 1 && !pState->CheckBoolean(1, bWrite))
    return false;
  CResource* pResource = GetCallingResource(pState);
  return ReturnScriptStream(
      pState, pResource != nullptr ? pResource->OpenFile(std::string_view(pszPath, length), bWrite) : nullptr);
}

bool FunctionCreateFile(CNativeState* pState, int, void*) {
  size_t length = 0;
  const char* pszPath = pState->CheckString(0, &length);
  if (pszPath == nullptr)
    return false;
  CResource* pResource = GetCallingResource(pState);
  return ReturnScriptStream(pState,
                            pResource != nullptr ? pResource->CreateFile(std::string_view(pszPath, length)) : nullptr);
}

bool FunctionFileExists(CNativeState* pState, int argc, void*) {
  size_t length = 0;
  const char* pszPath = pState->CheckString(0, &length);
  if (pszPath == nullptr)
    return false;
  bool bFiles = true, bDirectories = true;
  if (argc > 1 && !pState->CheckBoolean(1, bFiles))
    return false;
  if (argc > 2 && !pState->CheckBoolean(2, bDirectories))
    return false;
  CResource* pResource = GetCallingResource(pState);
  pState->m_RVal.AddBoolean(pResource != nullptr &&
                            pResource->FileExists(std::string_view(pszPath, length), bFiles, bDirectories));
  return true;
}

bool FunctionLoadTextFile(CNativeState* pState, int, void*) {
  size_t length = 0;
  const char* pszPath = pState->CheckString(0, &length);
  if (pszPath == nullptr)
    return false;
  CResource* pResource = GetCallingResource(pState);
  Strong<Stream> pStream =
      pResource != nullptr ? pResource->OpenFile(std::string_view(pszPath, length), false) : nullptr;
  if (!pStream) {
    pState->m_RVal.AddNull();
    return true;
  }
  CTextReader reader(pStream);
  size_t textLength = 0;
  const char* pszText = reader.LoadText(textLength);
  if (pszText != nullptr)
    pState->m_RVal.AddString(pszText, textLength);
  else if (pStream->GetLength() == 0)
    pState->m_RVal.AddString("");
  else
    pState->m_RVal.AddNull();
  return true;
}

bool FunctionSaveTextFile(CNativeState* pState, int, void*) {
  size_t pathLength = 0;
  const char* pszPath = pState->CheckString(0, &pathLength);
  if (pszPath == nullptr)
    return false;
  size_t textLength = 0;
  const char* pszText = pState->CheckString(1, &textLength);
  if (pszText == nullptr)
    return false;
  CResource* pResource = GetCallingResource(pState);
  Strong<Stream> pStream =
      pResource != nullptr ? pResource->CreateFile(std::string_view(pszPath, pathLength)) : nullptr;
  if (!pStream) {
    pState->m_RVal.AddNull();
    return true;
  }
  // Through a text writer, so the file starts with the UTF-8 mark like every text file we write.
  CTextWriter writer(pStream);
  pState->m_RVal.AddBoolean(writer.Write(pszText, textLength));
  return true;
}

// ---- class Resource ----

bool FunctionResourceGetName(CNativeState* pState, int, void* pUserData) {
  CResource* pResource = ThisResource(pState, pUserData);
  if (pResource == nullptr)
    return false;
  pState->m_RVal.AddString(pResource->GetName());
  return true;
}

bool FunctionResourceIsStarted(CNativeState* pState, int, void* pUserData) {
  CResource* pResource = ThisResource(pState, pUserData);
  if (pResource == nullptr)
    return false;
  pState->m_RVal.AddBoolean(pResource->IsRunning());
  return true;
}

bool FunctionResourceIsStarting(CNativeState* pState, int, void* pUserData) {
  CResource* pResource = ThisResource(pState, pUserData);
  if (pResource == nullptr)
    return false;
  pState->m_RVal.AddBoolean(pResource->IsStarting());
  return true;
}

bool FunctionResourceStart(CNativeState* pState, int, void* pUserData) {
  Strong<CResource> pResource = ThisResource(pState, pUserData);
  if (!pResource)
    return false;
  pState->m_RVal.AddBoolean(pResource->Start());
  return true;
}

bool FunctionResourceStop(CNativeState* pState, int, void* pUserData) {
  Strong<CResource> pResource = ThisResource(pState, pUserData);
  if (!pResource)
    return false;
  pState->m_RVal.AddBoolean(pResource->Stop(false));
  return true;
}

bool FunctionResourceRestart(CNativeState* pState, int, void* pUserData) {
  Strong<CResource> pResource = ThisResource(pState, pUserData);
  if (!pResource)
    return false;
  pState->m_RVal.AddBoolean(pResource->Restart());
  return true;
}

bool FunctionResourceGetExports(CNativeState* pState, int, void* pUserData) {
  CResource* pResource = ThisResource(pState, pUserData);
  if (pResource == nullptr)
    return false;
  CArgumentMap* pExports = pResource->GetExports();
  pExports->AddRef();  // the map itself, not a copy
  pState->m_RVal.Append(pExports);
  return true;
}

bool FunctionResourceGetExport(CNativeState* pState, int, void* pUserData) {
  CResource* pResource = ThisResource(pState, pUserData);
  if (pResource == nullptr)
    return false;
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  const CArgument* pValue = pResource->GetExports()->Get(pszName);
  if (pValue != nullptr)
    pState->m_RVal.Add(pValue);
  else
    pState->m_RVal.AddNull();
  return true;
}
}  // namespace

void CResourceMgr::RegisterGenericFunctions() {
  ReflectedNamespace* pGlobal = m_Scripting.GetGlobal();
  pGlobal->RegisterFunction("toColour", "iii|i", FunctionToColour, this)
      ->Describe("red green blue alpha", "Returns a colour (each part 0 to 255; alpha default 255)");
  pGlobal->RegisterFunction("collectAllGarbage", "", FunctionCollectAllGarbage, this);
  pGlobal->RegisterFunction("inPoly", "z*", FunctionInPoly, this);

  ReflectedNamespace* pSDL = pGlobal->AddNamespace("sdl");
  pSDL->AddProperty(this, "platform", ARGUMENT_STRING, FunctionGetPlatformName, nullptr);
  pSDL->RegisterFunction("getModState", "", FunctionGetModState, this);
  pSDL->AddProperty(this, "ticks", ARGUMENT_INTEGER, FunctionGetTicks, nullptr);

  ReflectedNamespace* pPlatform = pGlobal->AddNamespace("platform");
  pPlatform->AddProperty(this, "name", ARGUMENT_STRING, FunctionGetPlatformName, nullptr);
  pPlatform->AddProperty(this, "modState", ARGUMENT_INTEGER, FunctionGetModState, nullptr);
  pPlatform->AddProperty(this, "ticks", ARGUMENT_INTEGER, FunctionGetTicks, nullptr);
}

void CResourceMgr::DefineConstants() {
  DefineKeyConstants(m_Defines);
  m_Defines.Define("SEEK_SET", 0);
  m_Defines.Define("SEEK_CUR", 1);
  m_Defines.Define("SEEK_END", 2);
  m_Defines.Define("LOGTYPE_NONE", LOGTYPE_NONE);
  m_Defines.Define("LOGTYPE_VERBOSE", LOGTYPE_VERBOSE);
  m_Defines.Define("LOGTYPE_DEBUG", LOGTYPE_DEBUG);
  m_Defines.Define("LOGTYPE_INFO", LOGTYPE_INFO);
  m_Defines.Define("LOGTYPE_WARN", LOGTYPE_WARN);
  m_Defines.Define("LOGTYPE_ERROR", LOGTYPE_ERROR);
  m_Defines.Define("LOGTYPE_CRITICAL", LOGTYPE_CRITICAL);

  struct tColour {
    const char* m_pszName;
    unsigned m_uiValue;
  };
  static constexpr tColour s_rgColours[] = {
      {"COLOUR_TRANSPARENT", 0x00000000u}, {"COLOUR_WHITE", 0xFFFFFFFFu},  {"COLOUR_BLACK", 0xFF000000u},
      {"COLOUR_RED", 0xFFFF0000u},         {"COLOUR_LIME", 0xFF00FF00u},   {"COLOUR_BLUE", 0xFF0000FFu},
      {"COLOUR_YELLOW", 0xFFFFFF00u},      {"COLOUR_AQUA", 0xFF00FFFFu},   {"COLOUR_FUCHSIA", 0xFFFF00FFu},
      {"COLOUR_SKYBLUE", 0xFF66CCFFu},     {"COLOUR_SILVER", 0xFFC3C3C3u}, {"COLOUR_GREEN", 0xFF007F00u},
      {"COLOUR_ORANGE", 0xFFFF7F00u},
  };
  for (const tColour& colour : s_rgColours)
    m_Defines.Define(colour.m_pszName, colour.m_uiValue);
}

void CResourceMgr::RegisterFunctions(CScripting* pScripting) {
  ReflectedNamespace* pGlobal = pScripting->GetGlobal();
  pGlobal->AddProperty(this, "platform", ARGUMENT_STRING, FunctionGetPlatformName, nullptr);
  pGlobal->AddProperty(this, "thisResource", ARGUMENT_OBJECT, FunctionGetThisResource, nullptr);
  pGlobal->RegisterFunction("findResourceByName", "s", FunctionFindResourceByName, this)
      ->Describe("name", "Returns the resource of that name, or null");
  pGlobal->RegisterFunction("getResources", "", FunctionGetResources, this);
  pGlobal->RegisterFunction("exportFunction", "c", FunctionExportFunction, this);
  pGlobal->RegisterFunction("openFile", "s|b", FunctionOpenFile, this);
  pGlobal->RegisterFunction("createFile", "s", FunctionCreateFile, this);
  pGlobal->RegisterFunction("fileExists", "s|bb", FunctionFileExists, this);
  pGlobal->RegisterFunction("loadTextFile", "s", FunctionLoadTextFile, this);
  pGlobal->RegisterFunction("saveTextFile", "ss", FunctionSaveTextFile, this);

  m_pResourceClass = pGlobal->NewClass("Resource");
  m_pResourceClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionResourceGetName, nullptr);
  m_pResourceClass->AddProperty(this, "isStarted", ARGUMENT_BOOLEAN, FunctionResourceIsStarted, nullptr);
  m_pResourceClass->AddProperty(this, "isStarting", ARGUMENT_BOOLEAN, FunctionResourceIsStarting, nullptr);
  m_pResourceClass->RegisterFunction("start", "t", FunctionResourceStart, this);
  m_pResourceClass->RegisterFunction("stop", "t", FunctionResourceStop, this);
  m_pResourceClass->RegisterFunction("restart", "t", FunctionResourceRestart, this);
  m_pResourceClass->AddProperty(this, "exports", ARGUMENT_MAP, FunctionResourceGetExports, nullptr);
  m_pResourceClass->RegisterFunction("getExport", "ts", FunctionResourceGetExport, this);
}
