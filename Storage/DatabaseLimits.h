#pragma once
// The limits every script database query runs under, set by the server configuration.

#include <chrono>
#include <cstddef>

namespace Corvel3D {

struct tDatabaseLimits {
  // How long one statement may run (PostgreSQL's statement timeout, SQLite's progress check).
  std::chrono::milliseconds m_Timeout{10000};
  // Queries a resource may have queued or running at once; beyond it a query is a script error.
  std::size_t m_uiQueueLimit = 256;
  // Result sets with more rows are refused with an error.
  std::size_t m_uiRowLimit = 10000;
  // Result sets whose values take more bytes are refused too, so a few huge rows cannot
  // fill memory either.
  std::size_t m_uiByteLimit = 64 * 1024 * 1024;
};

}  // namespace Corvel3D
