#include "Server/Metrics.h"

#include "Server/BaseServer.h"
#include "Server/Clients.h"
#include "Server/GameServer.h"

#include "Engine/CorvelContext.h"
#include "Multiplayer/NetObjectTypes.h"
#include "Network/CENetSystem.h"
#include "Scripting/Resource.h"
#include "Scripting/ResourceManager.h"

#include <enet/enet.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {
const char* ElementTypeName(std::int32_t type) {
  switch (type) {
    case ELEMENT_PED: return "ped";
    case ELEMENT_PLAYER: return "player";
    case ELEMENT_VEHICLE: return "vehicle";
    case ELEMENT_TRAIN: return "train";
    case ELEMENT_BLIP: return "blip";
    case ELEMENT_OBJECT: return "object";
    case ELEMENT_BUILDING: return "building";
    case ELEMENT_PICKUP: return "pickup";
    case ELEMENT_MARKER: return "marker";
    default: return "other";
  }
}

// A label value as the text format wants it.
std::string Escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"')
      escaped += '\\';
    if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

void Family(std::ostringstream& out, const char* name, const char* type, const char* help) {
  out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}
}  // namespace

void CServerMetrics::RecordFrame(double seconds) {
  for (std::size_t i = 0; i < FRAME_BUCKETS.size(); ++i)
    if (seconds <= FRAME_BUCKETS[i])
      ++m_FrameBuckets[i];
  ++m_ullFrames;
  m_dFrameSeconds += seconds;
}

void CServerMetrics::Update(CBaseServer& server, Clock::time_point now) {
  if (now < m_NextUpdate)
    return;
  m_NextUpdate = now + UPDATE_INTERVAL;
  std::string text = Render(server);
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Text = std::move(text);
}

std::string CServerMetrics::Render(CBaseServer& server) {
  std::ostringstream out;
  out.precision(9);
  const tServerSettings& settings = server.GetSettings();
  CGameServer* pGame = server.GetGameServer();

  Family(out, "ravlin_uptime_seconds", "gauge", "Seconds since the server started.");
  out << "ravlin_uptime_seconds " << static_cast<double>(Corvel3D::OS::GetElapsedMilliseconds()) / 1000.0 << "\n";
  Family(out, "ravlin_players", "gauge", "Players connected (joining or joined).");
  out << "ravlin_players " << (pGame != nullptr ? pGame->GetPlayerCount() : 0) << "\n";
  Family(out, "ravlin_max_players", "gauge", "The maxplayers setting.");
  out << "ravlin_max_players " << settings.m_iMaxPlayers << "\n";

  Family(out, "ravlin_elements", "gauge", "Registered elements by type.");
  std::map<std::string, std::size_t> elements;
  for (const char* type : {"ped", "player", "vehicle", "train", "blip", "object", "building", "pickup", "marker"})
    elements[type] = 0;
  if (pGame != nullptr)
    for (const CNetObject* pElement : pGame->GetManager().GetRegisteredObjects())
      if (pElement != nullptr)
        ++elements[ElementTypeName(pElement->GetType())];
  for (const auto& [type, count] : elements)
    out << "ravlin_elements{type=\"" << type << "\"} " << count << "\n";

  Family(out, "ravlin_resources_running", "gauge", "Resources that are running.");
  std::size_t running = 0;
  for (const auto& pResource : server.GetResourceManager()->GetResources())
    running += pResource->IsRunning() ? 1 : 0;
  out << "ravlin_resources_running " << running << "\n";
  Family(out, "ravlin_resource_script_seconds_total", "counter",
         "Seconds each resource's event, timer and command handlers ran.");
  for (const auto& pResource : server.GetResourceManager()->GetResources())
    out << "ravlin_resource_script_seconds_total{resource=\"" << Escape(pResource->GetName()) << "\"} "
        << pResource->m_dScriptSeconds << "\n";

  Family(out, "ravlin_frame_seconds", "histogram",
         "Time the main loop's frame work took (without the sleep between frames).");
  for (std::size_t i = 0; i < FRAME_BUCKETS.size(); ++i)
    out << "ravlin_frame_seconds_bucket{le=\"" << FRAME_BUCKETS[i] << "\"} " << m_FrameBuckets[i] << "\n";
  out << "ravlin_frame_seconds_bucket{le=\"+Inf\"} " << m_ullFrames << "\n";
  out << "ravlin_frame_seconds_sum " << m_dFrameSeconds << "\nravlin_frame_seconds_count " << m_ullFrames << "\n";

  // The transport counts in 32 bits; the differences are added up here so that the totals
  // only ever grow.
  if (pGame != nullptr && pGame->GetNetSystem() != nullptr) {
    Corvel3D::CENetSystem& transport = *pGame->GetNetSystem();
    Corvel3D::CAutoLock lock(transport.GetHostLock());
    if (const ENetHost* pHost = transport.GetHost()) {
      const std::array<std::uint32_t, 4> now{pHost->totalReceivedData, pHost->totalSentData,
                                             pHost->totalReceivedPackets, pHost->totalSentPackets};
      for (std::size_t i = 0; i < now.size(); ++i) {
        m_TransportTotals[i] += static_cast<std::uint32_t>(now[i] - m_LastTransport[i]);
        m_LastTransport[i] = now[i];
      }
    }
  }
  const char* const names[4][2] = {{"ravlin_network_received_bytes_total", "Bytes received on the game port."},
                                   {"ravlin_network_sent_bytes_total", "Bytes sent on the game port."},
                                   {"ravlin_network_received_packets_total", "Datagrams received on the game port."},
                                   {"ravlin_network_sent_packets_total", "Datagrams sent on the game port."}};
  for (std::size_t i = 0; i < 4; ++i) {
    Family(out, names[i][0], "counter", names[i][1]);
    out << names[i][0] << " " << m_TransportTotals[i] << "\n";
  }

  // What the transport holds: every connected peer's ENet queues and ENet's heap blocks.
  Family(out, "ravlin_network_queued_commands", "gauge", "ENet commands in the peers' queues, by queue.");
  if (pGame != nullptr && pGame->GetNetSystem() != nullptr) {
    const Corvel3D::tENetQueueStats queues = pGame->GetNetSystem()->GetQueueStats();
    const std::pair<const char*, std::size_t> counts[] = {{"outgoing reliable", queues.m_OutgoingReliable},
                                                          {"outgoing unreliable", queues.m_OutgoingUnreliable},
                                                          {"sent reliable", queues.m_SentReliable},
                                                          {"acknowledgements", queues.m_Acknowledgements},
                                                          {"incoming", queues.m_Incoming},
                                                          {"dispatched", queues.m_Dispatched}};
    for (const auto& [queue, count] : counts)
      out << "ravlin_network_queued_commands{queue=\"" << queue << "\"} " << count << "\n";
    Family(out, "ravlin_network_peer_outgoing_max", "gauge", "Commands in the deepest outgoing queue of one peer.");
    out << "ravlin_network_peer_outgoing_max " << queues.m_MaxOutgoing << "\n";
    Family(out, "ravlin_network_peers_dropped_total", "counter",
           "Peers disconnected because they left too much unacknowledged.");
    out << "ravlin_network_peers_dropped_total " << pGame->GetNetSystem()->GetPeersDroppedForBacklog() << "\n";
  }
  const Corvel3D::tENetAllocationStats allocations = Corvel3D::GetENetAllocationStats();
  Family(out, "ravlin_network_allocations_total", "counter", "Heap blocks ENet allocated.");
  out << "ravlin_network_allocations_total " << allocations.m_ullAllocations << "\n";
  Family(out, "ravlin_network_live_allocations", "gauge", "Heap blocks ENet holds.");
  out << "ravlin_network_live_allocations " << allocations.m_ullLive << "\n";
  Family(out, "ravlin_network_allocated_bytes", "gauge", "Heap bytes ENet holds.");
  out << "ravlin_network_allocated_bytes " << allocations.m_ullLiveBytes << "\n";

  // The process's malloc heap: what is in use and what the allocator keeps after frees.
  const struct mallinfo2 heap = mallinfo2();
  Family(out, "ravlin_malloc_heap_bytes", "gauge", "Bytes of the malloc heap (arenas and mapped blocks), by state.");
  out << "ravlin_malloc_heap_bytes{state=\"in use\"} " << heap.uordblks + heap.hblkhd << "\n";
  out << "ravlin_malloc_heap_bytes{state=\"free\"} " << heap.fordblks << "\n";

  Family(out, "ravlin_connections_refused_total", "counter", "Connection requests refused, by reason.");
  if (pGame != nullptr)
    for (const auto& [reason, count] : pGame->GetRefusals())
      out << "ravlin_connections_refused_total{reason=\"" << DescribeDisconnectReason(reason) << "\"} " << count
          << "\n";

  Family(out, "ravlin_messages_dropped_total", "counter", "Game messages dropped before any handler, by reason.");
  if (pGame != nullptr) {
    const std::pair<Corvel3D::eDroppedReason, const char*> reasons[] = {
        {Corvel3D::DROPPED_NOT_ADMITTED, "not admitted"},
        {Corvel3D::DROPPED_NOT_VERIFIED, "file verification pending"},
        {Corvel3D::DROPPED_REPEATED_REQUEST, "repeated connection request"}};
    const Corvel3D::CMessageTable& messages = pGame->GetMessages();
    for (const auto& [reason, name] : reasons)
      out << "ravlin_messages_dropped_total{reason=\"" << name << "\"} " << messages.GetDropped(reason) << "\n";
  }

  if (const Corvel3D::CHttpFileService* pFiles = server.GetHttpFiles()) {
    const Corvel3D::CHttpFileService::tCounters& counters = pFiles->GetCounters();
    Family(out, "ravlin_http_downloads_total", "counter", "Files the HTTP server sent (client downloads and pages).");
    out << "ravlin_http_downloads_total " << counters.m_ullDownloads.load() << "\n";
    Family(out, "ravlin_http_download_bytes_total", "counter", "Bytes of the files the HTTP server sent.");
    out << "ravlin_http_download_bytes_total " << counters.m_ullDownloadBytes.load() << "\n";
    Family(out, "ravlin_http_responses_total", "counter", "HTTP responses by status class.");
    for (int i = 1; i <= 5; ++i)
      out << "ravlin_http_responses_total{class=\"" << i << "xx\"} " << counters.m_rgullByClass[i].load() << "\n";
  }
  return out.str();
}

Corvel3D::tHttpReply CServerMetrics::Answer(const Corvel3D::tHttpRequestInfo& request) const {
  if (!m_Allowed.empty() && std::find(m_Allowed.begin(), m_Allowed.end(), request.m_RemoteAddress) == m_Allowed.end())
    return Corvel3D::CHttpFileService::MakeError(403, false);
  Corvel3D::tHttpReply reply;
  reply.m_ContentType = "text/plain; version=0.0.4; charset=utf-8";
  reply.m_CacheControl = "no-store";
  std::lock_guard<std::mutex> lock(m_Mutex);
  reply.m_Body = m_Text;
  return reply;
}

std::vector<std::string> CServerMetrics::ParseAddressList(std::string_view text) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of(" ,\t\r\n", start);
    const std::string_view word =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!word.empty())
      addresses.emplace_back(word);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return addresses;
}

void CBaseServer::EnableMetrics(std::vector<std::string> allowed) {
  if (!m_Settings.m_bHTTPServer) {
    Corvel3D::GetContext()->LogWarn("metrics needs the HTTP server (httpserver): /metrics is not served");
    return;
  }
  m_pMetrics = std::make_shared<CServerMetrics>(std::move(allowed));
  std::weak_ptr<const CServerMetrics> pWeak = m_pMetrics;
  m_pHttpFiles->AddDynamicPage("/metrics", [pWeak](const Corvel3D::tHttpRequestInfo& request) {
    const std::shared_ptr<const CServerMetrics> pMetrics = pWeak.lock();
    return pMetrics != nullptr ? pMetrics->Answer(request) : Corvel3D::CHttpFileService::MakeError(404, false);
  });
  Corvel3D::GetContext()->Log("Metrics are served at /metrics on the HTTP port");
}
