#include "RavlinProtocol/Query.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "RavlinProtocol/Wire.h"

namespace RavlinProtocol {

std::vector<uint8_t> BuildQuery(const QueryRequest& r) {
  BodyWriter w;
  w.U8(0xFF).U8(0xFF).Raw("TGP", 4).U8(r.version).U8(r.kind);
  if (r.kind != 1)
    return w.Take();
  w.U8(r.sections);
  if (r.sections & 1)
    w.U8(r.infoFields);
  if (r.sections & 4)
    w.U8(r.extra);
  if (r.sections & 2) {
    w.U8(r.playerFields);
    if (r.playerFields & 64)
      w.U8(r.playerExtra);
  }
  return w.Take();
}

namespace {
bool QueryString(BodyReader& r, std::string& text) {
  uint8_t length = 0;
  if (!r.U8(length) || length == 0 || r.Remaining() < length)
    return false;
  text.assign(reinterpret_cast<const char*>(r.Rest().data()), length - 1);
  uint8_t zero = 1;
  return r.Skip(length - 1) && r.U8(zero) && zero == 0;
}
}  // namespace

bool ParseQueryReply(std::span<const uint8_t> datagram, QueryReply& reply) {
  reply = QueryReply{};
  BodyReader r(datagram);
  uint8_t head[7];
  if (!r.Raw(head, sizeof(head)) || std::memcmp(head, "\xFF\xFFTGP\0\x01", 7) != 0 || !r.U8(reply.kind))
    return false;
  if (reply.kind == 0x80)
    return r.Remaining() == 0;
  if (reply.kind != 0x81 || !r.U8(reply.game) || !r.U8(reply.sections))
    return false;

  if (reply.sections & 1) {
    if (!r.U8(reply.infoFields))
      return false;
    uint8_t f = reply.infoFields;
    if ((f & 1) && !QueryString(r, reply.displayName))
      return false;
    if ((f & 2) && !r.U8(reply.flags))
      return false;
    if ((f & 4) && !QueryString(r, reply.serverName))
      return false;
    if ((f & 8) && !QueryString(r, reply.gameMode))
      return false;
    if ((f & 16) && !QueryString(r, reply.mapName))
      return false;
    if ((f & 32) && !r.U8(reply.players))
      return false;
    if ((f & 64) && !r.U8(reply.maxPlayers))
      return false;
  }
  if ((reply.sections & 4) && !r.U8(reply.extra))
    return false;
  if (reply.sections & 2) {
    if (!r.U8(reply.playerCount))
      return false;
    if (reply.playerCount != 0) {
      if (!r.U8(reply.playerFields))
        return false;
      for (unsigned i = 0; i < reply.playerCount; ++i) {
        std::pair<uint8_t, std::string> entry;
        if ((reply.playerFields & 1) && !r.U8(entry.first))
          return false;
        if ((reply.playerFields & 2) && !QueryString(r, entry.second))
          return false;
        reply.playerList.push_back(std::move(entry));
      }
    }
  }
  if (reply.sections & 8) {
    if (!r.U8(reply.ruleCount))
      return false;
    for (unsigned i = 0; i < reply.ruleCount; ++i) {
      std::pair<std::string, std::string> rule;
      if (!QueryString(r, rule.first) || !QueryString(r, rule.second))
        return false;
      reply.rules.push_back(std::move(rule));
    }
  }
  return r.Remaining() == 0;
}

std::optional<std::vector<uint8_t>> ExchangeDatagram(const std::string& host, uint16_t port,
                                                     std::span<const uint8_t> datagram,
                                                     std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* target = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &target) != 0)
    return std::nullopt;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::optional<std::vector<uint8_t>> answer;
  if (fd >= 0 && sendto(fd, datagram.data(), datagram.size(), 0, target->ai_addr, target->ai_addrlen) ==
                     static_cast<ssize_t>(datagram.size())) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      std::vector<uint8_t> buffer(65536);
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n >= 0) {
        buffer.resize(static_cast<size_t>(n));
        answer = std::move(buffer);
      }
    }
  }
  if (fd >= 0)
    close(fd);
  freeaddrinfo(target);
  return answer;
}

}  // namespace RavlinProtocol
