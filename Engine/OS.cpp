// The performance clock, symbol lookup and the SIGINT hook.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "Engine/CorvelContext.h"

namespace Corvel3D {

namespace OS {

bool g_bInitialised = false;
uint64_t g_ullTicksFrequency = 0;
uint64_t g_ullStartTicks = 0;

namespace {
bool g_bRawClock = false;
std::once_flag g_ClockOnce;

uint64_t ReadTicks() {
  if (g_bRawClock) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return uint64_t(now.tv_sec) * g_ullTicksFrequency + uint64_t(now.tv_nsec);
  }
  timeval now;
  gettimeofday(&now, nullptr);
  return uint64_t(now.tv_sec) * g_ullTicksFrequency + uint64_t(now.tv_usec);
}
}  // namespace

void Initialise() {
  std::call_once(g_ClockOnce, [] {
    timespec probe;
    g_bRawClock = clock_gettime(CLOCK_MONOTONIC_RAW, &probe) == 0;
    g_ullTicksFrequency = g_bRawClock ? 1000000000ull : 1000000ull;
    g_ullStartTicks = ReadTicks();
    g_bInitialised = true;
  });
}

uint64_t GetPerformanceCounter() {
  Initialise();
  return ReadTicks();
}

uint64_t GetPerformanceFrequency() {
  Initialise();
  return g_ullTicksFrequency;
}

uint64_t GetElapsedMilliseconds() {
  uint64_t now = GetPerformanceCounter();
  return (now - g_ullStartTicks) * 1000 / g_ullTicksFrequency;
}

void* LoadFunction(void* library, const char* name) {
  if (!library || !name)
    return nullptr;
  if (void* symbol = dlsym(library, name))
    return symbol;
  std::string decorated = std::string("_") + name;
  return dlsym(library, decorated.c_str());
}

void Sleep(unsigned milliseconds) {
  timespec duration{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
  }
}

}  // namespace OS

namespace {
// Lock-free, so the signal handler may exchange it.
std::atomic<QuitProcedure> g_QuitProc{nullptr};
static_assert(std::atomic<QuitProcedure>::is_always_lock_free);
}  // namespace

void SetQuitProc(QuitProcedure proc) { g_QuitProc.store(proc); }
QuitProcedure GetQuitProc() { return g_QuitProc.load(); }

}  // namespace Corvel3D

extern "C" void sigint_handler(int) {
  // Called once: later interrupts find no procedure.
  if (Corvel3D::QuitProcedure proc = Corvel3D::g_QuitProc.exchange(nullptr))
    proc();
}
