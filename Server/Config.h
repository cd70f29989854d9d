#pragma once

#include "Engine/CorvelHBF.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

// The configuration file as an element tree: one child element per setting (its text is the
// value) plus list elements with attributes. Setting names are matched ignoring letter case;
// attribute names exactly.
class CServerConfiguration {
public:
  explicit CServerConfiguration(const Corvel3D::CElementChunk* pRoot) : m_pRoot(pRoot) {}

  const Corvel3D::CElementChunk* GetRoot() const { return m_pRoot; }

  // The first setting element of that name at index start or later, or null.
  const Corvel3D::CElementChunk* Find(const char* name, std::size_t start = 0) const;
  // The text of the setting, or null when it is absent or has no text.
  const char* GetText(const char* name) const;

  // "true"/"1" and "false"/"0" (exactly); anything else, or no text, gives the default.
  bool GetBoolValue(const char* name, bool bDefault) const;

  // Every setting name looked up so far (lower case), for telling typos from settings.
  const std::set<std::string>& GetNamesRead() const { return m_NamesRead; }

  // A known setting that does nothing in this configuration (why: the reason, for the
  // start-up report); it counts as read.
  void NoteWithoutEffect(const char* name, const char* why) const;
  // The settings noted so far (lower case) with their reasons.
  const std::map<std::string, std::string>& GetSettingsWithoutEffect() const { return m_WithoutEffect; }

private:
  const Corvel3D::CElementChunk* m_pRoot;
  mutable std::set<std::string> m_NamesRead;
  mutable std::map<std::string, std::string> m_WithoutEffect;
};

// A setting name as the readers compare it (ASCII lower case).
std::string LowerSettingName(std::string_view name);

// Reads a bool written as "true"/"1" or "false"/"0"; false when the text is neither.
bool ParseConfigBool(const char* text, bool& value);

enum class eConfigurationLoad {
  OK,
  CANNOT_OPEN,   // no such file, or it cannot be read
  CANNOT_PARSE,  // neither a container nor XML with an element
};

// Opens the file directly (not through the virtual file system) and loads its element tree.
std::unique_ptr<Corvel3D::CElementChunk> LoadConfigurationFile(const std::string& path, eConfigurationLoad& result);

// The name of a game identifier, empty for an identifier without a game.
const char* GetGameName(int iGame);
// The identifier of the first game whose name equals the text ignoring case, or -1.
int FindGameByName(std::string_view name);

// The listing host used when serverlistingurl is empty: a ravlin-listing on this machine, at
// its default port.
inline constexpr const char* DEFAULT_SERVER_LISTING_HOST = "localhost:22010";
