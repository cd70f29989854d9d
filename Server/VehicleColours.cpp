#include "Server/VehicleColours.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

bool CVehicleColours::Load(Corvel3D::Stream* pStream) {
  if (pStream == nullptr)
    return false;

  std::string text;
  char buffer[4096];
  for (std::size_t count; (count = pStream->Read(buffer, sizeof(buffer))) > 0;)
    text.append(buffer, count);

  int lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    ++lineNumber;
    // A line keeps its first MAX_LINE characters, as a fixed line buffer would.
    std::string line = text.substr(start, std::min(end - start, MAX_LINE));
    start = end;
    if (line.empty() || line[0] == '#' || line[0] == '\r' || line[0] == '\n')
      continue;
    ParseLine(line.c_str(), lineNumber);
  }
  return true;
}

void CVehicleColours::ParseLine(const char* line, int lineNumber) {
  int model = 0;
  int colours[4] = {};
  const int count = std::sscanf(line, "%d %d %d %d %d", &model, &colours[0], &colours[1], &colours[2], &colours[3]);
  if (count < 3) {
    std::string shown(line);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
      shown.pop_back();
    Corvel3D::GetContext()->LogWarn("vehiclecolours.conf[%d] - bad syntax '%s'", lineNumber, shown.c_str());
    return;
  }
  tVehicleColourSet set;
  for (int i = 0; i < 4; ++i)
    set.m_Colours[i] = colours[i] & 0xFF;
  FindDefinitions(static_cast<std::uint32_t>(model)).push_back(set);
}

std::vector<tVehicleColourSet>& CVehicleColours::FindDefinitions(std::uint32_t model) { return m_Definitions[model]; }

bool CVehicleColours::PickRandom(std::int32_t model, tVehicleColourSet& set) {
  const std::vector<tVehicleColourSet>& sets = FindDefinitions(static_cast<std::uint32_t>(model));
  if (sets.empty()) {
    Corvel3D::GetContext()->LogWarn("Cannot randomise car colour %d!", model);
    return false;
  }
  // Unsigned arithmetic: doubling a draw near RAND_MAX must not overflow.
  const unsigned first = static_cast<unsigned>(std::rand());
  const unsigned second = static_cast<unsigned>(std::rand());
  set = sets[((first * 2u) | (second & 1u)) % sets.size()];
  return true;
}
