// The smallest useful native module: one function and one constant.
//
//   server.xml:  <modules><module src="modules/hello"/></modules>
//   Lua:         print(module.hello.greet("world"), HELLO_ANSWER)   --> Hello, world!  42
//   JavaScript:  print(module.hello.greet("world"), HELLO_ANSWER);
//   Squirrel:    print(module.hello.greet("world") + " " + HELLO_ANSWER);

#include "Engine/CorvelModule.h"

#include <string>

using namespace Corvel3D::Interfaces;

namespace {

// greet(name): "Hello, <name>!"
bool Greet(INativeState* state, int, void*) {
  size_t length = 0;
  const char* name = state->CheckString(0, &length);
  if (!name)
    return false;  // CheckString raised "Expected string for argument 1"
  const std::string text = "Hello, " + std::string(name, length) + "!";
  return state->ReturnString(text.data(), text.size()) == RESULT_OK;
}

}  // namespace

CORVEL_MODULE_NAME("hello");

CORVEL_REGISTER_MODULE(, moduleInterface) {
  IReflectedNamespace* ns = nullptr;
  if (moduleInterface->SetInternalName("hello") != RESULT_OK || moduleInterface->GetNamespace(&ns) != RESULT_OK) {
    moduleInterface->SetError("hello: no namespace");
    return nullptr;
  }
  ns->RegisterFunction("greet", "s", Greet, nullptr);
  ns->Release();

  // Defines become constants of every script started afterwards.
  IScripting* scripting = nullptr;
  IDefineHandlers* defines = nullptr;
  if (moduleInterface->GetScripting(&scripting) == RESULT_OK) {
    if (scripting->GetDefineHandlers(&defines) == RESULT_OK) {
      defines->DefineSigned("HELLO_ANSWER", 42);
      defines->Release();
    }
    scripting->Release();
  }
  moduleInterface->Log(3, "hello module registered");
  return nullptr;
}
