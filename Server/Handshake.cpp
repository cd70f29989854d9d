#include "Server/Handshake.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelHash.h"
#include "Engine/CorvelStream.h"

#include <vector>

using Corvel3D::GetContext;

tConnectionRequest ReadConnectionRequest(Corvel3D::Stream* pStream) {
  tConnectionRequest request;
  Corvel3D::CBinaryReader reader(pStream);
  request.m_bProtocolRead = reader.ReadUInt32(request.m_uiProtocol);
  request.m_bVersionRead = request.m_bProtocolRead && reader.ReadUInt32(request.m_Version, 4);
  request.m_bPasswordRead = request.m_bVersionRead && reader.ReadString(request.m_Password);
  if (request.m_bPasswordRead && reader.ReadUInt16(request.m_usNameLength)) {
    std::vector<std::uint8_t> bytes;
    if (request.m_usNameLength >= 1 && request.m_usNameLength <= MAX_CLIENT_NAME &&
        reader.Read(request.m_usNameLength, bytes)) {
      request.m_bNameRead = true;
      std::size_t length = 0;
      while (length < bytes.size() && bytes[length] != 0)
        ++length;
      request.m_Name.assign(reinterpret_cast<const char*>(bytes.data()), length);
      request.m_bGameRead = reader.ReadUInt8(request.m_ucGame);
    }
  }
  return request;
}

bool IsVersionBelow(const std::uint32_t (&version)[4], const std::uint32_t (&minimum)[4]) {
  for (int i = 0; i < 4; ++i) {
    if (version[i] != minimum[i])
      return version[i] < minimum[i];
  }
  return false;
}

std::uint32_t RefuseWrongPassword(const char* address) {
  GetContext()->LogWarn("CONNECT: %s revoked connection [WRONG PASSWORD]", address);
  return DISCONNECT_WRONG_PASSWORD;
}

std::uint32_t CheckConnectionRequest(const tConnectionRequest& request, const tAdmissionPolicy& policy) {
  const char* address = policy.m_pszAddress;
  if (policy.m_IsBanned && policy.m_IsBanned(address)) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [BANNED]", address);
    return DISCONNECT_BANNED;
  }
  if (!request.m_bProtocolRead || request.m_uiProtocol != NETWORK_PROTOCOL_VERSION) {
    GetContext()->LogWarn("CONNECT: %s (%d) revoked connection [UNSUPPORTED CLIENT]", address,
                          static_cast<int>(request.m_uiProtocol));
    return DISCONNECT_UNSUPPORTED_CLIENT;
  }
  if (!request.m_bVersionRead || IsVersionBelow(request.m_Version, policy.m_MinVersion)) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [UNSUPPORTED CLIENT]", address);
    return DISCONNECT_UNSUPPORTED_CLIENT;
  }
  if (!request.m_bPasswordRead)
    return RefuseWrongPassword(address);
  if (policy.m_pPassword != nullptr && policy.m_pPassword->IsSet()) {
    if (!policy.m_PasswordVerdict.has_value() && policy.m_bDeferPassword)
      return ADMISSION_VERIFY_PASSWORD;
    const bool matches = policy.m_PasswordVerdict.has_value()
                             ? *policy.m_PasswordVerdict
                             : Corvel3D::VerifyPassword(request.m_Password.c_str(), *policy.m_pPassword);
    if (!matches)
      return RefuseWrongPassword(address);
  }
  if (!request.m_bNameRead || !IsValidPlayerName(request.m_Name)) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [INVALID NICKNAME]", address);
    return DISCONNECT_INVALID_NAME;
  }
  const char* name = request.m_Name.c_str();
  if (!request.m_bGameRead || request.m_ucGame != policy.m_iGame) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [WRONG GAME]", name);
    return DISCONNECT_WRONG_GAME;
  }
  if (!policy.m_bDuplicateNames && policy.m_IsNameInUse && policy.m_IsNameInUse(request.m_Name)) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [NICKNAME IN USE]", name);
    return DISCONNECT_NAME_IN_USE;
  }
  if (policy.m_IsFull && policy.m_IsFull()) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [SERVER FULL]", name);
    return DISCONNECT_SERVER_FULL;
  }
  return 0;
}
