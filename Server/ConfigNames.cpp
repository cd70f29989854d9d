#include "Server/ConfigNames.h"

#include "Server/Config.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelNearestName.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {
// Settings that are read only in some configurations (the remote console's password,
// the settings of one game). Everything read at all is known without being listed.
constexpr std::string_view s_rgConditionalSettings[] = {
    "rconpassword", "rconcert",   "rconkey",   "iv_nativemultiplayer",
    "iv_gamemode",  "iv_episode", "anticheat", "minuteduration",
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}
}  // namespace

void WarnAboutUnknownSettings(const CServerConfiguration& config, std::string_view fileName) {
  const Corvel3D::CElementChunk* pRoot = config.GetRoot();
  if (pRoot == nullptr)
    return;
  std::vector<std::string_view> known(std::begin(s_rgConditionalSettings), std::end(s_rgConditionalSettings));
  for (const std::string& name : config.GetNamesRead())
    known.push_back(name);

  for (const auto& pChild : pRoot->GetChildren()) {
    if (pChild == nullptr || pChild->GetType() != Corvel3D::CHUNK_ELEMENT)
      continue;
    const std::string name = Lower(pChild->GetName());
    if (std::find(known.begin(), known.end(), name) != known.end())
      continue;
    const std::string hint = Corvel3D::DidYouMean(pChild->GetName(), known);
    Corvel3D::GetContext()->LogWarn("%.*s: unknown setting <%s>%s It is ignored.", static_cast<int>(fileName.size()),
                                    fileName.data(), pChild->GetName().c_str(), hint.empty() ? "." : hint.c_str());
  }
}
