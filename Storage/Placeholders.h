#pragma once
// Parameter markers across the two databases: scripts may write "?" or "$1" style markers
// for either. PostgreSQL only knows "$1", so its statements have their "?" markers numbered.

#include <string>
#include <string_view>

namespace Corvel3D {

// Numbers the "?" markers of a PostgreSQL statement ($1, $2, ...), outside string literals,
// quoted identifiers, dollar-quoted text and comments. A statement that already uses "$N"
// markers is returned unchanged, so "?" stays available as an operator there. pHighest, when
// given, receives the highest marker number the statement uses.
std::string NumberPlaceholders(std::string_view sql, int* pHighest = nullptr);

}  // namespace Corvel3D
