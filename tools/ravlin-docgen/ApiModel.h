#pragma once
// What the generators read from the running server's registries, in words.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Corvel3D {
class ReflectedNamespace;
struct ReflectedFunction;
struct ReflectedProperty;
class ReflectedClass;
class CDefineHandlers;
}  // namespace Corvel3D
class CEventHandlers;
class CCommandHandlers;

namespace DocGen {
struct tParameter {
  std::string m_Name;
  std::string m_Type;  // a type word: integer, number, string, boolean, Vec3, function, ...
  bool m_bOptional = false;
  bool m_bRest = false;  // "...": any number of further arguments
};

struct tFunction {
  std::string m_Name;
  std::string m_Description;
  std::vector<tParameter> m_Parameters;
  bool m_bObsolete = false;
};

struct tProperty {
  std::string m_Name;
  std::string m_Type;
  bool m_bReadOnly = false;
  bool m_bObsolete = false;
};

struct tClass {
  std::string m_Name;
  std::string m_Base;       // empty without one
  std::string m_Namespace;  // "" for the root, else "gta" and so on
  bool m_bConstructible = false;
  std::vector<tParameter> m_Constructor;
  std::vector<tProperty> m_Properties;
  std::vector<tFunction> m_Methods;
};

struct tNamespace {
  std::string m_Name;  // "" for the root
  std::vector<std::string> m_Aliases;
  std::vector<tProperty> m_Properties;
  std::vector<tFunction> m_Functions;
};

struct tEvent {
  std::string m_Name;
  std::string m_Description;
  std::vector<std::string> m_Arguments;
  int m_iArgumentCount = -1;
  bool m_bCanPreventDefault = false;
};

struct tCommand {
  std::string m_Name;
  std::string m_Description;
};

struct tConstantFamily {
  std::string m_Prefix;  // "VEHICLE_"
  std::vector<std::pair<std::string, long long>> m_Entries;
};

struct tApiModel {
  std::vector<tNamespace> m_Namespaces;  // the root first
  std::vector<tClass> m_Classes;
  std::vector<tEvent> m_Events;
  std::vector<tCommand> m_Commands;
  std::vector<tConstantFamily> m_Constants;
};

tApiModel ReadModel(const Corvel3D::ReflectedNamespace& root, const CEventHandlers& events,
                    const CCommandHandlers& commands, const Corvel3D::CDefineHandlers& defines);

// The parameters a signature string describes, named from the registration when it has names.
std::vector<tParameter> ReadSignature(std::string_view signature, const std::vector<std::string>& names);
// The word for a property's argument type code.
std::string PropertyTypeWord(unsigned type);

// Generated files: path below docs/ -> content.
using tFiles = std::map<std::string, std::string>;
void WriteReference(const tApiModel& model, tFiles& files);
void WriteStubs(const tApiModel& model, tFiles& files);
}  // namespace DocGen
