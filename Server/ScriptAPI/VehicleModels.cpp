#include "Server/ScriptAPI/VehicleModels.h"

#include "Engine/CorvelDefines.h"

#include <string_view>

bool IsVehicleModelOfGame(const Corvel3D::CDefineHandlers& defines, std::int32_t model) {
  bool bHasList = false;
  for (const Corvel3D::tDefine& define : defines.GetDefines()) {
    if (!std::string_view(define.m_Name).starts_with("VEHICLE_"))
      continue;
    bHasList = true;
    // Unsigned models (hashes) arrive from scripts as their 32 bits.
    if (define.m_Value == static_cast<std::uint32_t>(model))
      return true;
  }
  return !bHasList;
}
