/*
 * Compares a parsed meta file with a fixed table of element and attribute names and logs a warning
 * for each name that is not in it. WarnAboutUnknownMetaNames looks up the root's direct children
 * with FindElement and passes the known ones to CheckAttributes. Nothing is changed or rejected
 * here; the only result is log text, with a suggestion from DidYouMean where there is one.
 */
#include "Scripting/MetaNames.h"

#include "Scripting/ResourceLog.h"

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelHBF.h"
#include "Engine/CorvelNearestName.h"

#include <array>
#include <string>
#include <vector>

using namespace Corvel3D;

namespace {
struct tMetaElement {
  std::string_view m_Name;
  std::vector<std::string_view> m_Attributes;  // empty: any attribute (free text)
};

// What CResource::LoadMeta reads.
const std::array<tMetaElement, 5>& GetMetaElements() {
  // Built on first use and kept until the program ends, so pointers returned by FindElement stay
  // valid. A name the loader learns to read has to be added here too, or it is reported as
  // ignored.
  static const std::array<tMetaElement, 5> s_Elements{{
      {"info", {}},
      {"dependency", {"src"}},
      {"map", {"src", "type"}},
      {"script", {"src", "type", "language"}},
      {"file", {"src", "type"}},
  }};
  return s_Elements;
}

std::string JoinNames(std::span<const std::string_view> names) {
  // The separator goes in only once there is text: "src" and "type" give "src, type", and an empty
  // list gives an empty string.
  std::string text;
  for (std::string_view name : names)
    text.append(text.empty() ? "" : ", ").append(name);
  return text;
}

const tMetaElement* FindElement(std::string_view name) {
  for (const tMetaElement& element : GetMetaElements())
    if (NameDistance(element.m_Name, name) == 0)  // the same name in any letter case
      return &element;
  return nullptr;
}

void CheckAttributes(const CElementChunk& element, const tMetaElement& known, std::string_view resourceName) {
  if (known.m_Attributes.empty())
    return;
  for (const auto& [name, value] : element.GetAttributes()) {
    bool bKnown = false;
    // Attributes are compared exactly, unlike elements: <SCRIPT> is a known element, but SRC on it
    // is reported.
    for (std::string_view attribute : known.m_Attributes)
      bKnown = bKnown || attribute == name;
    if (bKnown)
      continue;
    // A non-empty hint takes the place of the full stop in the message, so it has to bring its own
    // punctuation.
    const std::string hint = DidYouMean(name, known.m_Attributes);
    ResourceLog(
        LOGTYPE_WARN, "meta.xml of resource %.*s: unknown attribute \"%s\" on <%.*s>%s It is ignored (attributes: %s).",
        static_cast<int>(resourceName.size()), resourceName.data(), name.c_str(), static_cast<int>(known.m_Name.size()),
        known.m_Name.data(), hint.empty() ? "." : hint.c_str(), JoinNames(known.m_Attributes).c_str());
  }
}
}  // namespace

std::span<const std::string_view> GetScriptLanguageNames() {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::array<std::string_view, 3> s_Languages{"lua", "javascript", "squirrel"};
  return s_Languages;
}

void WarnAboutUnknownMetaNames(const CElementChunk& root, std::string_view resourceName) {
  std::vector<std::string_view> elementNames;
  for (const tMetaElement& element : GetMetaElements())
    elementNames.push_back(element.m_Name);

  for (const auto& pChild : root.GetChildren()) {
    // Text and other non-element nodes are skipped; the type check is also what makes the
    // static_cast below valid.
    if (pChild == nullptr || pChild->GetType() != CHUNK_ELEMENT)
      continue;
    const auto& element = static_cast<const CElementChunk&>(*pChild);
    if (const tMetaElement* pKnown = FindElement(element.GetName())) {
      CheckAttributes(element, *pKnown, resourceName);
      continue;
    }
    const std::string hint = DidYouMean(element.GetName(), elementNames);
    ResourceLog(LOGTYPE_WARN, "meta.xml of resource %.*s: unknown element <%s>%s It is ignored (elements: %s).",
                static_cast<int>(resourceName.size()), resourceName.data(), element.GetName().c_str(),
                hint.empty() ? "." : hint.c_str(), JoinNames(elementNames).c_str());
  }
}

void WarnAboutUnknownLanguage(std::string_view language, std::string_view source, std::string_view resourceName) {
  // The language is not tested here; the caller has already found it to be unknown.
  const std::string hint = DidYouMean(language, GetScriptLanguageNames());
  ResourceLog(LOGTYPE_WARN,
              "meta.xml of resource %.*s: script %.*s has the unknown language \"%.*s\"%s The languages are %s.",
              static_cast<int>(resourceName.size()), resourceName.data(), static_cast<int>(source.size()),
              source.data(), static_cast<int>(language.size()), language.data(), hint.empty() ? "." : hint.c_str(),
              JoinNames(GetScriptLanguageNames()).c_str());
}
