/*
 * Compares the settings in the configuration file with the names looked up so far, so it has to
 * run after the readers; any setting not yet read would be reported as unknown.
 */
#include "Server/ConfigNames.h"

#include "Server/Config.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelNearestName.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

void WarnAboutIgnoredSettings(const CServerConfiguration& config, std::string_view fileName) {
  const Corvel3D::CElementChunk* pRoot = config.GetRoot();
  if (pRoot == nullptr)
    return;
  // These views point into the configuration's own set of names, which must outlive them.
  const std::vector<std::string_view> known(config.GetNamesRead().begin(), config.GetNamesRead().end());
  const auto& withoutEffect = config.GetSettingsWithoutEffect();
  const int nameLength = static_cast<int>(fileName.size());

  std::set<std::string> reported;
  for (const auto& pChild : pRoot->GetChildren()) {
    if (pChild == nullptr || pChild->GetType() != Corvel3D::CHUNK_ELEMENT)
      continue;
    const std::string name = LowerSettingName(pChild->GetName());
    // Tested before the known names, because a setting noted as without effect also counts as read
    // and would be passed over silently. The reported set limits this warning to one per name.
    if (const auto it = withoutEffect.find(name); it != withoutEffect.end()) {
      if (reported.insert(name).second)
        Corvel3D::GetContext()->LogWarn("%.*s: setting <%s> has no effect: %s.", nameLength, fileName.data(),
                                        pChild->GetName().c_str(), it->second.c_str());
      continue;
    }
    if (std::find(known.begin(), known.end(), name) != known.end())
      continue;
    const std::string hint = Corvel3D::DidYouMean(pChild->GetName(), known);
    Corvel3D::GetContext()->LogWarn("%.*s: unknown setting <%s>%s It is ignored.", nameLength, fileName.data(),
                                    pChild->GetName().c_str(), hint.empty() ? "." : hint.c_str());
  }
}
