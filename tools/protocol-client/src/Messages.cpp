#include "RavlinProtocol/Messages.h"

namespace RavlinProtocol {

std::vector<uint8_t> BuildConnectRequest(const ConnectRequest& r) {
  BodyWriter w;
  w.U32(r.protocol).U32(r.version.major).U32(r.version.minor).U32(r.version.patch).U32(r.version.build);
  w.String(r.password);
  w.U16(static_cast<uint16_t>(r.name.size())).Raw(r.name.data(), r.name.size());
  w.U8(r.game);
  return w.Take();
}

std::vector<uint8_t> BuildChat(std::string_view text) {
  BodyWriter w;
  w.U32(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size());
  return w.Take();
}

std::vector<uint8_t> BuildCommand(std::string_view command, std::string_view parameters) {
  BodyWriter w;
  w.U32(static_cast<uint32_t>(command.size())).Raw(command.data(), command.size());
  w.U32(static_cast<uint32_t>(parameters.size())).Raw(parameters.data(), parameters.size());
  return w.Take();
}

std::vector<uint8_t> BuildDisconnectRequest(uint32_t reason) { return BodyWriter().U32(reason).Take(); }

std::vector<uint8_t> BuildStreamingSwitch(bool enabled) { return BodyWriter().Bool(enabled).Take(); }

std::optional<ConnectAccepted> ReadConnectAccepted(std::span<const uint8_t> body) {
  BodyReader r(body);
  ConnectAccepted a;
  if (!r.I32(a.clientIndex) || !r.U16(a.httpPort) || !r.String(a.httpUrl) || !r.U16(a.syncInterval) ||
      !r.U8(a.reserved) || !r.U8(a.syncMethod))
    return std::nullopt;
  return a;
}

}  // namespace RavlinProtocol
