#pragma once
// How a host compresses its outgoing datagrams. Incoming datagrams are always decoded
// with ENet's range coder, and ENet sends a datagram as it is whenever the compressor
// declines, so peers with the range coder read either form whatever this side chooses.

#include "Network/CompressionBudget.h"

typedef struct _ENetHost ENetHost;

namespace Corvel3D {

enum class eCompression {
  RANGE_CODER,  // every datagram with ENet's range coder (fewest bytes on the wire)
  OFF,          // datagrams go out uncompressed: no compression CPU, more bytes
  ADAPTIVE,     // the range coder while a CPU budget lasts and where it pays; plain beyond it
};

// Parses a `compression` setting value ("rangecoder", "off" or "adaptive"); false when unknown.
bool ParseCompression(const char* text, eCompression& out);

// Installs the compression on a host, replacing what it had; false when out of memory.
// `budget` governs ADAPTIVE only.
bool InstallCompression(ENetHost* pHost, eCompression compression, const CCompressionBudget::tSettings& budget = {});

}  // namespace Corvel3D
