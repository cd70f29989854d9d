#include "ApiModel.h"

#include "Engine/CorvelDefines.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/Events.h"

#include <algorithm>

namespace DocGen {
namespace {
std::string LetterWord(char letter) {
  switch (letter) {
    case 's': return "string";
    case 'i': return "integer";
    case 'f': return "number";
    case 'b': return "boolean";
    case 'x': return "object";
    case 'v': return "Vec3";
    case 'z': return "Vec2";
    case 'c': return "function";
    default: return "any";
  }
}

tFunction ReadFunction(const Corvel3D::ReflectedFunction& function) {
  tFunction result;
  result.m_Name = function.m_Function.m_Name;
  result.m_Description = function.m_Description;
  result.m_Parameters = ReadSignature(function.m_Function.m_Signature, function.m_Function.m_ArgumentNames);
  result.m_bObsolete = function.m_bObsolete;
  return result;
}

tProperty ReadProperty(const Corvel3D::ReflectedProperty& property) {
  return {property.m_Name, PropertyTypeWord(property.m_Type), property.IsReadOnly(), property.m_bObsolete};
}

void ReadNamespace(const Corvel3D::ReflectedNamespace& space, const std::string& path, tApiModel& model) {
  tNamespace result;
  result.m_Name = path;
  result.m_Aliases = space.m_Aliases;
  for (const auto& pProperty : space.m_Properties)
    result.m_Properties.push_back(ReadProperty(*pProperty));
  for (const auto& pFunction : space.m_Functions)
    result.m_Functions.push_back(ReadFunction(*pFunction));
  model.m_Namespaces.push_back(std::move(result));

  for (const auto& pClass : space.m_Classes) {
    tClass entry;
    entry.m_Name = pClass->GetName();
    entry.m_Base = pClass->GetParent() != nullptr ? pClass->GetParent()->GetName() : "";
    entry.m_Namespace = path;
    entry.m_bConstructible = pClass->m_Constructor.IsSet();
    if (entry.m_bConstructible)
      entry.m_Constructor =
          ReadSignature(pClass->m_Constructor.m_Function.m_Signature, pClass->m_Constructor.m_Function.m_ArgumentNames);
    for (const auto& pProperty : pClass->m_Properties)
      entry.m_Properties.push_back(ReadProperty(*pProperty));
    for (const auto& pFunction : pClass->m_Functions)
      entry.m_Methods.push_back(ReadFunction(*pFunction));
    model.m_Classes.push_back(std::move(entry));
  }
  for (const auto& pChild : space.m_Namespaces)
    ReadNamespace(*pChild, path.empty() ? pChild->GetName() : path + "." + pChild->GetName(), model);
}

std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of(", ", start);
    const std::string_view name =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!name.empty())
      names.emplace_back(name);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return names;
}

// The prefix a constant's family goes by: up to and with its first underscore.
std::string FamilyOf(const std::string& name) {
  const std::size_t underscore = name.find('_');
  return underscore == std::string::npos ? name : name.substr(0, underscore + 1);
}
}  // namespace

std::vector<tParameter> ReadSignature(std::string_view signature, const std::vector<std::string>& names) {
  std::vector<tParameter> parameters;
  bool bOptional = false;
  for (char letter : signature) {
    if (letter == 't')
      continue;
    if (letter == '|') {
      bOptional = true;
      continue;
    }
    tParameter parameter;
    parameter.m_bRest = letter == '*';
    parameter.m_bOptional = bOptional || parameter.m_bRest;
    parameter.m_Type = parameter.m_bRest ? "any" : LetterWord(letter);
    const std::size_t index = parameters.size();
    parameter.m_Name =
        index < names.size() ? names[index] : (parameter.m_bRest ? "more" : "arg" + std::to_string(index + 1));
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

std::string PropertyTypeWord(unsigned type) {
  switch (type) {
    case 1: return "boolean";
    case 2: return "string";
    case 4:
    case 15: return "integer";
    case 5:
    case 16: return "number";
    case 6:
    case 7: return "object";
    case 8: return "Vec2";
    case 9: return "Vec3";
    case 10: return "Vec4";
    case 11: return "Matrix4x4";
    case 17: return "array";
    default: return "any";
  }
}

tApiModel ReadModel(const Corvel3D::ReflectedNamespace& root, const CEventHandlers& events,
                    const CCommandHandlers& commands, const Corvel3D::CDefineHandlers& defines) {
  tApiModel model;
  ReadNamespace(root, "", model);

  for (const CEventType* pType : events.GetEventTypes())
    model.m_Events.push_back({pType->m_Name, pType->m_Description, SplitNames(pType->m_ArgumentNames),
                              pType->m_iArgumentCount, pType->m_bCancellable});
  std::sort(model.m_Events.begin(), model.m_Events.end(),
            [](const tEvent& a, const tEvent& b) { return a.m_Name < b.m_Name; });

  for (const auto* pTable : {&commands.GetHandlers(), &commands.GetConsoleHandlers()})
    for (const auto& [hash, pHandler] : *pTable)
      model.m_Commands.push_back({pHandler->m_Name, pHandler->m_Description});
  std::sort(model.m_Commands.begin(), model.m_Commands.end(),
            [](const tCommand& a, const tCommand& b) { return a.m_Name < b.m_Name; });

  std::map<std::string, tConstantFamily> families;
  for (const Corvel3D::tDefine& define : defines.GetDefines()) {
    tConstantFamily& family = families[FamilyOf(define.m_Name)];
    family.m_Prefix = FamilyOf(define.m_Name);
    family.m_Entries.emplace_back(define.m_Name, static_cast<long long>(define.GetNumber()));
  }
  for (auto& [prefix, family] : families)
    model.m_Constants.push_back(std::move(family));
  return model;
}
}  // namespace DocGen
