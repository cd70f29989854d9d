// Console variables keyed by the case-folded CRC-32 of their names.
#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelCVars.h"

namespace Corvel3D {

uint32_t CVarSystem::HashName(const char* name) { return CRC32Hash::GetHash(name ? name : "", true); }

void CVarSystem::Set(const char* name, const char* value) {
  if (!name || !value)
    return;
  uint32_t hash = HashName(name);
  auto found = m_Index.find(hash);
  if (found != m_Index.end()) {
    m_Vars[found->second].m_Value = value;  // the first spelling of the name is kept
    return;
  }
  m_Index.emplace(hash, m_Vars.size());
  m_Vars.push_back(CVar{hash, name, value});
}

const CVar* CVarSystem::Get(const char* name) const {
  if (!name)
    return nullptr;
  auto found = m_Index.find(HashName(name));
  return found != m_Index.end() ? &m_Vars[found->second] : nullptr;
}

const char* CVarSystem::Find(const char* name) const {
  const CVar* pVar = Get(name);
  return pVar ? pVar->m_Value.c_str() : nullptr;
}

}  // namespace Corvel3D
