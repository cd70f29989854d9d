#pragma once
// Limits every TCP listener of the server applies to its clients.

#include <chrono>
#include <cstddef>

namespace Corvel3D {

struct tWebLimits {
  static constexpr size_t MAX_REQUEST_HEAD = 8 * 1024;        // larger request heads get 431
  static constexpr size_t MAX_REQUEST_BODY = 8 * 1024;        // GET and HEAD carry none
  static constexpr size_t MAX_FRAME = 64 * 1024;              // largest WebSocket message accepted
  static constexpr size_t MAX_QUEUED_SEND = 4 * 1024 * 1024;  // unsent WebSocket bytes per client

  // A request head must arrive within this time; a kept-alive connection may idle this long.
  std::chrono::milliseconds m_RequestTimeout{15000};
  std::chrono::milliseconds m_IdleTimeout{15000};
  // A client that takes no bytes for this long is dropped.
  std::chrono::milliseconds m_SendTimeout{30000};
  // Connections at once from one address, and in all.
  size_t m_uiMaxPerAddress = 128;
  size_t m_uiMaxConnections = 4096;
};

}  // namespace Corvel3D
