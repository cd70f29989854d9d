#pragma once
// Console variables: free-form text variables identified by the case-folded
// CRC-32 of their name. Used on the main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvel3D {

struct CVar {
  uint32_t m_uiHash;   // CRC-32 of the lower-cased name
  std::string m_Name;  // spelling given when first set
  std::string m_Value;
};

class CVarSystem {
public:
  // The case-folded name hash used to identify variables.
  static uint32_t HashName(const char* name);

  // Replaces the value of an existing variable (keeping its name and place) or adds one.
  void Set(const char* name, const char* value);
  // The value text, or null when there is no such variable.
  const char* Find(const char* name) const;
  const CVar* Get(const char* name) const;

  size_t GetCount() const { return m_Vars.size(); }
  // Iteration in insertion order.
  std::vector<CVar>::const_iterator begin() const { return m_Vars.begin(); }
  std::vector<CVar>::const_iterator end() const { return m_Vars.end(); }

private:
  std::vector<CVar> m_Vars;
  std::unordered_map<uint32_t, size_t> m_Index;  // hash -> position in m_Vars
};

}  // namespace Corvel3D
