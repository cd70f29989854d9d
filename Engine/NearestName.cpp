/*
 * Suggests a likely intended name when a lookup fails. DidYouMean asks FindNearestName for the
 * closest candidate, which scores each one with NameDistance, and wraps the answer in text to
 * append to an error message. No candidate close enough, or one equal to the name apart from case,
 * yields an empty string.
 */
#include "Engine/CorvelNearestName.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Corvel3D {

namespace {
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Names are short; longer texts are no names and are not compared in full.
constexpr std::size_t kMaxCompared = 64;
}  // namespace

std::size_t NameDistance(std::string_view a, std::string_view b) {
  a = a.substr(0, kMaxCompared);
  b = b.substr(0, kMaxCompared);
  // Optimal string alignment distance over three rolling rows.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // Two swapped neighbours cost one edit, taken from the row two back: "form" and "from" are
      // at distance 1, not 2.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // After both swaps previous holds the row just finished and before the one above it, which is
    // why the result is read from previous.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

std::optional<std::string> FindNearestName(std::string_view name, std::span<const std::string_view> candidates) {
  const std::size_t allowed = name.size() <= 4 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    const std::size_t distance = NameDistance(name, candidate);
    if (distance == 0)
      return std::nullopt;
    // Strictly less, so the earliest of equally near candidates wins.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = std::string(candidate);
    }
  }
  return best;
}

std::string DidYouMean(std::string_view name, std::span<const std::string_view> candidates) {
  const std::optional<std::string> nearest = FindNearestName(name, candidates);
  return nearest ? ", did you mean \"" + *nearest + "\"?" : std::string();
}

}  // namespace Corvel3D
