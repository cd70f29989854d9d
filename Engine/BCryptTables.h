#pragma once
#include <cstdint>

namespace Corvel3D::BlowfishTables {
extern const uint32_t kInitialP[18];
extern const uint32_t kInitialS[4][256];
} // namespace Corvel3D::BlowfishTables
