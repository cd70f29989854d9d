#pragma once
// A PostgreSQL server reached through a small pool: one connection per worker, made when the
// worker first needs it. A connection that broke is made again on the next job, after a
// growing pause while the server stays away; the job that was running when it broke is
// answered with the error.

#include <memory>
#include <string>
#include <vector>

#include "Storage/DatabaseBackend.h"

namespace Corvel3D {

class CPostgreSQLBackend final : public CDatabaseBackend {
public:
  static constexpr std::size_t POOL_SIZE = 8;

  // conninfo: a postgresql:// URI or a libpq keyword/value string.
  CPostgreSQLBackend(std::shared_ptr<CDatabaseReplyQueue> pReplies, std::string conninfo);
  ~CPostgreSQLBackend() override;

  // Empty when libpq accepts the text as connection parameters, else why not.
  static std::string CheckConnectionString(const std::string& conninfo);

private:
  void RunJob(std::size_t worker, const tJob& job, tReply& reply) override;
  void InterruptAll() override;

  class CConnection;
  std::string m_ConnInfo;
  std::vector<std::unique_ptr<CConnection>> m_Connections;
};

}  // namespace Corvel3D
