#pragma once
// A socket address (IPv4 or IPv6) kept in the platform's socket-address storage.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace Corvel3D {

class CIPAddress {
public:
  CIPAddress() { Clear(); }

  void Clear();
  void Copy(const CIPAddress& other) { *this = other; }

  // Family AF_INET, host-order IPv4 address and port.
  void SetIPv4(uint32_t hostOrderAddress, uint16_t port);
  // Host-order IPv4 address; 0 for other families.
  uint32_t GetIPv4() const;

  uint16_t GetPort() const;
  void SetPort(uint16_t port);
  int GetFamily() const { return m_Storage.ss_family; }
  bool IsIPv6() const { return m_Storage.ss_family == AF_INET6; }
  bool IsLoopback() const;
  // 127.0.0.1 (or ::1 for an IPv6 address), keeping the port.
  void SetToLoopback();

  // Parses a numeric "a.b.c.d", "a.b.c.d:port", "::1", "[::1]:port". Without a
  // port in the text the default is used. No name resolution happens here.
  bool ParseHostAndPort(const char* text, uint16_t defaultPort = 0);

  // Renders the address ("a.b.c.d", "a.b.c.d:port", "[v6]:port") into buffer,
  // cut to size - 1 characters. False when the address cannot be rendered.
  bool ToString(char* buffer, size_t size, bool withPort) const;

  const sockaddr_storage& GetStorage() const { return m_Storage; }
  sockaddr_storage& GetStorage() { return m_Storage; }

  bool operator==(const CIPAddress& other) const;

private:
  sockaddr_storage m_Storage;
};

}  // namespace Corvel3D
