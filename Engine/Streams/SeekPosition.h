#pragma once
// The position a Seek asks for, in the two flavours the in-memory streams use.

#include <cstddef>
#include <optional>

#include "Engine/CorvelStream.h"

namespace Corvel3D {

// Computed in the unsigned position type without any bounds check: a position
// before the start wraps round to a huge one, which simply reads nothing.
// Empty only for an unknown origin.
inline std::optional<size_t> WrappingSeekTarget(long offset, int origin, size_t position, size_t length) {
  switch (origin) {
    case STREAM_SEEK_START: return static_cast<size_t>(offset);
    case STREAM_SEEK_CURRENT: return position + static_cast<size_t>(offset);
    case STREAM_SEEK_END: return length + static_cast<size_t>(offset);
    default: return std::nullopt;
  }
}

// Computed in signed arithmetic; empty for an unknown origin, an overflow or a
// position before the start. The caller decides about positions past the end.
inline std::optional<size_t> CheckedSeekTarget(long offset, int origin, size_t position, size_t length) {
  long base;
  switch (origin) {
    case STREAM_SEEK_START: base = 0; break;
    case STREAM_SEEK_CURRENT: base = static_cast<long>(position); break;
    case STREAM_SEEK_END: base = static_cast<long>(length); break;
    default: return std::nullopt;
  }
  long target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    return std::nullopt;
  return static_cast<size_t>(target);
}

}  // namespace Corvel3D
