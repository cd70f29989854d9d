#pragma once
// The connection request: reading it and checking it in the fixed order.

#include "Server/Clients.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Corvel3D {
class Stream;
struct tStoredPassword;
}  // namespace Corvel3D

inline constexpr std::uint32_t NETWORK_PROTOCOL_VERSION = 29;

// What could be read of a request. A field that could not be read fails its check, and so
// does every later one.
struct tConnectionRequest {
  bool m_bProtocolRead = false;
  std::uint32_t m_uiProtocol = 0;
  bool m_bVersionRead = false;
  std::uint32_t m_Version[4] = {};
  bool m_bPasswordRead = false;
  std::string m_Password;
  bool m_bNameRead = false;
  std::uint16_t m_usNameLength = 0;
  std::string m_Name;  // the text up to the first NUL
  bool m_bGameRead = false;
  std::uint8_t m_ucGame = 0;
};

tConnectionRequest ReadConnectionRequest(Corvel3D::Stream* pStream);

struct tAdmissionPolicy {
  const char* m_pszAddress = "";  // the peer's address as text
  std::uint32_t m_MinVersion[4] = {1, 0, 0, 0};
  const Corvel3D::tStoredPassword* m_pPassword = nullptr;  // null or unset: no password
  int m_iGame = 1;
  bool m_bDuplicateNames = false;
  std::function<bool(const std::string&)> m_IsBanned;
  std::function<bool(const std::string&)> m_IsNameInUse;
  std::function<bool()> m_IsFull;  // player count reached or no free slot
  // The password's verdict when it was verified elsewhere (on a worker thread).
  std::optional<bool> m_PasswordVerdict;
  // Without a verdict, stop at the password check with ADMISSION_VERIFY_PASSWORD instead
  // of hashing here.
  bool m_bDeferPassword = false;
};

// CheckConnectionRequest's answer for a request that passed the checks before the
// password and now needs its password verified; then run the checks again with the verdict.
inline constexpr std::uint32_t ADMISSION_VERIFY_PASSWORD = 0xFFFFFFFF;

// Runs checks 2 to 9 (ban, protocol, version, password, name, game, duplicate name, free
// slot) and logs the refusal. 0 when the request is accepted, else the refusal reason (or
// ADMISSION_VERIFY_PASSWORD, see above).
std::uint32_t CheckConnectionRequest(const tConnectionRequest& request, const tAdmissionPolicy& policy);

// Logs and returns the wrong-password refusal, also used when an address has tried too often.
std::uint32_t RefuseWrongPassword(const char* address);

// Lexicographic comparison of major, minor, patch, build.
bool IsVersionBelow(const std::uint32_t (&version)[4], const std::uint32_t (&minimum)[4]);
