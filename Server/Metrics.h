#pragma once
// The "metrics" setting: the HTTP server answers /metrics in the Prometheus text format.
// The main loop renders the text from the server's state once a second; the HTTP thread
// only copies the latest text, so a scrape never waits for the server lock.

#include "Network/HttpFileService.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CBaseServer;

class CServerMetrics {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds UPDATE_INTERVAL{1};
  // Upper bounds of the frame-time histogram, in seconds.
  static constexpr std::array<double, 10> FRAME_BUCKETS{0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                        0.005,  0.01,    0.025,  0.05,  0.1};

  // allowed: the addresses that may scrape; empty lets every address.
  explicit CServerMetrics(std::vector<std::string> allowed) : m_Allowed(std::move(allowed)) {}

  // Main thread: one frame's work time.
  void RecordFrame(double seconds);
  // Main thread, under the server lock: renders the text when it is due.
  void Update(CBaseServer& server, Clock::time_point now);
  // HTTP thread.
  Corvel3D::tHttpReply Answer(const Corvel3D::tHttpRequestInfo& request) const;

  // The addresses of a "metricsallow" setting: separated by blanks or commas.
  static std::vector<std::string> ParseAddressList(std::string_view text);

private:
  std::string Render(CBaseServer& server);

  std::vector<std::string> m_Allowed;
  Clock::time_point m_NextUpdate{};

  std::array<std::uint64_t, FRAME_BUCKETS.size()> m_FrameBuckets{};
  std::uint64_t m_ullFrames = 0;
  double m_dFrameSeconds = 0.0;

  // The transport's 32-bit totals, widened: the last reading and the sums so far.
  std::array<std::uint32_t, 4> m_LastTransport{};
  std::array<std::uint64_t, 4> m_TransportTotals{};

  mutable std::mutex m_Mutex;
  std::string m_Text;  // the latest rendering, guarded by m_Mutex
};
