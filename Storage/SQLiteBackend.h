#pragma once
// A SQLite database file, served by one thread that owns the only connection to it: every
// write to the file goes through that one writer, in the order the jobs were queued.

#include <memory>
#include <string>

#include "Storage/DatabaseBackend.h"

namespace Corvel3D {

class CSQLiteBackend final : public CDatabaseBackend {
public:
  // The file is opened (its directory created) by the worker, at the first job.
  CSQLiteBackend(std::shared_ptr<CDatabaseReplyQueue> pReplies, std::string path);
  ~CSQLiteBackend() override;

private:
  void RunJob(std::size_t worker, const tJob& job, tReply& reply) override;

  class CConnection;
  std::unique_ptr<CConnection> m_pConnection;
};

}  // namespace Corvel3D
