#pragma once
// The messages about a single client or element record: header, uint16 1 (one
// record), int32 client index or element id; the sender appends the rest.

#include <cstdint>

#include "Engine/CorvelStream.h"
#include "Network/Packet.h"

class CRecordMessage {
public:
  CRecordMessage(uint32_t messageId, int32_t record) : m_Packet(messageId), m_Writer(&m_Packet) {
    m_Writer.WriteUInt16(1);
    m_Writer.WriteInt32(record);
  }
  CRecordMessage(const CRecordMessage&) = delete;
  CRecordMessage& operator=(const CRecordMessage&) = delete;

  Corvel3D::CBinaryWriter& Writer() { return m_Writer; }
  Corvel3D::Packet* Get() { return &m_Packet; }

private:
  Corvel3D::Packet m_Packet;
  Corvel3D::CBinaryWriter m_Writer;
};
