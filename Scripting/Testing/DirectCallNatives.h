#pragma once
// Natives the direct-call tests of every script host share: typed natives of each kind
// of plain parameter and result, filed twice (with their direct entries, and with the
// generic entry only) so that a script can compare both calls, and counting natives
// that tell which entry ran.

#include "Engine/CorvelTypedNative.h"

#include <cstdint>

namespace Corvel3D::DirectCallNatives {

inline double Identity(double value) { return value; }
inline float Narrow(float value) { return value; }
inline int32_t Whole(int32_t value) { return value; }
inline bool Flag(bool value) { return !value; }
inline double Mix(float a, int32_t b, bool c) { return a * 2 + b + (c ? 0.25 : 0); }
inline int16_t Small(int32_t value) { return static_cast<int16_t>(value); }
inline int g_iNothingRuns = 0;
inline void Nothing() { ++g_iNothingRuns; }

// The native in both namespaces; in pGeneric without its direct entry.
template <auto Function>
void RegisterBoth(ReflectedNamespace* pDirect, ReflectedNamespace* pGeneric, const char* name) {
  using tFunction = tTypedFunction<Function>;
  tFunction::Register(pDirect, name);
  pGeneric->RegisterFunction(name, tFunction::SIGNATURE.data(), &tFunction::Generic);
}

// identity, narrow, whole, flag, mix, small and nothing in both namespaces.
inline void RegisterSamples(ReflectedNamespace* pDirect, ReflectedNamespace* pGeneric) {
  RegisterBoth<&Identity>(pDirect, pGeneric, "identity");
  RegisterBoth<&Narrow>(pDirect, pGeneric, "narrow");
  RegisterBoth<&Whole>(pDirect, pGeneric, "whole");
  RegisterBoth<&Flag>(pDirect, pGeneric, "flag");
  RegisterBoth<&Mix>(pDirect, pGeneric, "mix");
  RegisterBoth<&Small>(pDirect, pGeneric, "small");
  RegisterBoth<&Nothing>(pDirect, pGeneric, "nothing");
}

// Counts which entry ran.
struct tRoutes {
  int m_iDirect = 0;
  int m_iGeneric = 0;
};

// Gives back its one argument, read as T.
template <class T>
bool CountGeneric(CNativeState* pState, int, void* pUserData) {
  T value{};
  if (!CheckArgument(pState, 0, value))
    return false;
  ++static_cast<tRoutes*>(pUserData)->m_iGeneric;
  ReturnScalar(pState, value);
  return true;
}

template <class T>
bool CountDirect(tDirectCall& call, void* pUserData) {
  ++static_cast<tRoutes*>(pUserData)->m_iDirect;
  DirectReturn(call, DirectArgument<T>(call.m_rgArguments[0]));
  return true;
}

template <class T>
void RegisterCount(ReflectedNamespace* pNamespace, const char* name, tRoutes* pRoutes) {
  static constexpr char SIGNATURE[] = {SignatureCharacter<T>(), '\0'};
  pNamespace->RegisterFunction(name, SIGNATURE, tNative(&CountGeneric<T>, &CountDirect<T>, &DIRECT_PLAN<T>), pRoutes);
}

}  // namespace Corvel3D::DirectCallNatives
