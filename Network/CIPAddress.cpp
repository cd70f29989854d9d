#include "Network/CIPAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Corvel3D {

namespace {
sockaddr_in& V4(sockaddr_storage& s) { return reinterpret_cast<sockaddr_in&>(s); }
const sockaddr_in& V4(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in&>(s); }
sockaddr_in6& V6(sockaddr_storage& s) { return reinterpret_cast<sockaddr_in6&>(s); }
const sockaddr_in6& V6(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in6&>(s); }

bool ParsePort(const char* text, uint16_t& port) {
  if (*text == '\0')
    return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > 0xFFFF)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}
}  // namespace

void CIPAddress::Clear() { std::memset(&m_Storage, 0, sizeof(m_Storage)); }

void CIPAddress::SetIPv4(uint32_t hostOrderAddress, uint16_t port) {
  Clear();
  sockaddr_in& a = V4(m_Storage);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(hostOrderAddress);
}

uint32_t CIPAddress::GetIPv4() const {
  return m_Storage.ss_family == AF_INET ? ntohl(V4(m_Storage).sin_addr.s_addr) : 0;
}

uint16_t CIPAddress::GetPort() const {
  switch (m_Storage.ss_family) {
    case AF_INET: return ntohs(V4(m_Storage).sin_port);
    case AF_INET6: return ntohs(V6(m_Storage).sin6_port);
    default: return 0;
  }
}

void CIPAddress::SetPort(uint16_t port) {
  if (m_Storage.ss_family == AF_INET6)
    V6(m_Storage).sin6_port = htons(port);
  else
    V4(m_Storage).sin_port = htons(port);
}

bool CIPAddress::IsLoopback() const {
  switch (m_Storage.ss_family) {
    case AF_INET: return (ntohl(V4(m_Storage).sin_addr.s_addr) >> 24) == 127;
    case AF_INET6: return IN6_IS_ADDR_LOOPBACK(&V6(m_Storage).sin6_addr);
    default: return false;
  }
}

void CIPAddress::SetToLoopback() {
  uint16_t port = GetPort();
  if (m_Storage.ss_family == AF_INET6) {
    Clear();
    sockaddr_in6& a = V6(m_Storage);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
  } else {
    SetIPv4(INADDR_LOOPBACK, port);
  }
}

bool CIPAddress::ParseHostAndPort(const char* text, uint16_t defaultPort) {
  if (text == nullptr)
    return false;
  std::string host(text);
  uint16_t port = defaultPort;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos)
      return false;
    std::string rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.c_str() + 1, port)))
      return false;
  } else if (host.find(':') == host.rfind(':') && host.find(':') != std::string::npos) {
    // Exactly one colon: IPv4 with a port.
    size_t colon = host.find(':');
    if (!ParsePort(host.c_str() + colon + 1, port))
      return false;
    host.resize(colon);
  }

  CIPAddress parsed;
  if (inet_pton(AF_INET, host.c_str(), &V4(parsed.m_Storage).sin_addr) == 1) {
    V4(parsed.m_Storage).sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, host.c_str(), &V6(parsed.m_Storage).sin6_addr) == 1) {
    V6(parsed.m_Storage).sin6_family = AF_INET6;
  } else {
    return false;
  }
  parsed.SetPort(port);
  *this = parsed;
  return true;
}

bool CIPAddress::ToString(char* buffer, size_t size, bool withPort) const {
  if (buffer == nullptr || size == 0)
    return false;
  buffer[0] = '\0';
  char host[INET6_ADDRSTRLEN] = {};
  const void* source = nullptr;
  if (m_Storage.ss_family == AF_INET)
    source = &V4(m_Storage).sin_addr;
  else if (m_Storage.ss_family == AF_INET6)
    source = &V6(m_Storage).sin6_addr;
  if (source == nullptr || inet_ntop(m_Storage.ss_family, source, host, sizeof(host)) == nullptr)
    return false;

  if (!withPort)
    std::snprintf(buffer, size, "%s", host);
  else if (IsIPv6())
    std::snprintf(buffer, size, "[%s]:%u", host, static_cast<unsigned>(GetPort()));
  else
    std::snprintf(buffer, size, "%s:%u", host, static_cast<unsigned>(GetPort()));
  return true;
}

bool CIPAddress::operator==(const CIPAddress& other) const {
  if (m_Storage.ss_family != other.m_Storage.ss_family)
    return false;
  if (m_Storage.ss_family == AF_INET)
    return V4(m_Storage).sin_port == V4(other.m_Storage).sin_port &&
           V4(m_Storage).sin_addr.s_addr == V4(other.m_Storage).sin_addr.s_addr;
  if (m_Storage.ss_family == AF_INET6)
    return V6(m_Storage).sin6_port == V6(other.m_Storage).sin6_port &&
           std::memcmp(&V6(m_Storage).sin6_addr, &V6(other.m_Storage).sin6_addr, 16) == 0;
  return true;
}

}  // namespace Corvel3D
