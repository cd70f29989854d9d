#pragma once

#include <cstdint>

namespace Corvel3D {
class CDefineHandlers;
}

// Whether the configured game has a vehicle with this model: one of the VEHICLE_ constants
// its enumeration header defined. A game without a header knows no list, and every model
// passes.
bool IsVehicleModelOfGame(const Corvel3D::CDefineHandlers& defines, std::int32_t model);
