// The Squirrel lexer and compiler on arbitrary source text (compiled, never run).

#include "squirrel.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static HSQUIRRELVM vm = sq_open(1024);
  const SQInteger top = sq_gettop(vm);
  (void)sq_compilebuffer(vm, reinterpret_cast<const SQChar*>(data), static_cast<SQInteger>(size), "fuzz", SQFalse);
  sq_settop(vm, top);
  return 0;
}
