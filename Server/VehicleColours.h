#pragma once
// The colour sets the game's vehicle-colour table lists for each vehicle model.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Corvel3D {
class Stream;
}

struct tVehicleColourSet {
  bool m_bRGB = false;             // false for sets read from a table file
  std::int32_t m_Colours[4] = {};  // palette indices (0..255) or 0xAARRGGBB values
};

class CVehicleColours {
public:
  static constexpr std::size_t MAX_LINE = 128;

  // Reads a table ("model c1 c2 [c3 [c4]]" a line) and appends its sets. Bad lines are
  // logged and skipped; false only without a stream.
  bool Load(Corvel3D::Stream* pStream);

  // The model's sets in file order; an empty list is created for a model without any.
  std::vector<tVehicleColourSet>& FindDefinitions(std::uint32_t model);

  void Clear() { m_Definitions.clear(); }
  std::size_t GetModelCount() const { return m_Definitions.size(); }

  // Picks one of the model's sets with the standard generator. False (after "Cannot
  // randomise car colour %d!") when the model has none.
  bool PickRandom(std::int32_t model, tVehicleColourSet& set);

private:
  void ParseLine(const char* line, int lineNumber);

  std::unordered_map<std::uint32_t, std::vector<tVehicleColourSet>> m_Definitions;
};
