// Assertion reports and the global error text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Engine/CorvelContext.h"

namespace Corvel3D {

bool g_bAsserts = true;

void _GShowAssert(const char* expression, const char* file, const char* function, int line) {
  if (!g_bAsserts)
    return;
  char message[4096];
  snprintf(message, sizeof(message), "Assertion failed!\n\nFile: %s\nFunction: %s\nLine: %d\n\nExpression: %s",
           file ? file : "", function ? function : "", line, expression ? expression : "");
  if (Context* pContext = GetContext())
    pContext->LogError("%s", message);
  else
    fprintf(stderr, "%s\n", message);
}

namespace {
char g_szError[1024];
}

void SetError(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  size_t length = strnlen(buffer, sizeof(g_szError) - 1);
  memcpy(g_szError, buffer, length);
  g_szError[length] = '\0';
}

const char* GetError() { return g_szError; }

}  // namespace Corvel3D
