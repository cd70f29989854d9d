#pragma once
// Guards the recursion of container reads: hostile input nests arrays and maps
// two bytes per level, enough to exhaust the stack without a limit.

#include "Engine/CorvelArguments.h"

namespace Corvel3D {

class CArgumentReadDepth {
public:
  CArgumentReadDepth() noexcept { ++s_Depth; }
  ~CArgumentReadDepth() { --s_Depth; }
  CArgumentReadDepth(const CArgumentReadDepth&) = delete;
  CArgumentReadDepth& operator=(const CArgumentReadDepth&) = delete;

  bool TooDeep() const { return s_Depth > ARGUMENT_MAX_READ_DEPTH; }

private:
  static inline thread_local unsigned s_Depth = 0;
};

}  // namespace Corvel3D
