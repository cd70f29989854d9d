/*
 * Gives an ENet host a compressor whose outgoing side follows the chosen mode, while the incoming
 * side decodes with ENet's range coder in every mode. One heap context per installation carries
 * the mode, both coders and the budget's running state, and ENet hands it to each callback. In
 * adaptive mode the budget is asked before a datagram is compressed and told the cost and result
 * afterwards, which steers its later answers.
 */
#include "Network/Compression.h"

#include <enet/enet.h>

#include "Network/RangeCoder.h"

#include <strings.h>
#include <chrono>
#include <new>

namespace Corvel3D {

namespace {

struct tCompressorContext {
  eCompression m_Mode;
  void* m_pRangeDecoder;     // ENet's, for incoming datagrams
  CRangeCoder m_RangeCoder;  // ours, for outgoing ones: ENet's output, faster
  CCompressionBudget m_Budget;
};

// A steady clock, so that setting the system time cannot distort the measured costs or the
// budget's windows.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Declining (0) makes ENet send the datagram as it is.
size_t CompressWithinBudget(tCompressorContext& context, const ENetBuffer* inBuffers, size_t inBufferCount,
                            size_t inLimit, enet_uint8* outData, size_t outLimit) {
  const int64_t start = NowNs();
  // A declined datagram is not recorded, as there is no cost or saving to measure.
  if (!context.m_Budget.ShouldCompress(inLimit, start))
    return 0;
  const size_t size = context.m_RangeCoder.Compress(inBuffers, inBufferCount, inLimit, outData, outLimit);
  // Recorded even when size is 0, since the time was spent and nothing was saved. A 100-byte
  // datagram packed into 60 bytes in 750 ns counts as 7.5 ns per byte and a saving of 0.4.
  context.m_Budget.Record(inLimit, size, NowNs() - start);
  return size;
}

size_t ENET_CALLBACK CompressDatagram(void* context, const ENetBuffer* inBuffers, size_t inBufferCount, size_t inLimit,
                                      enet_uint8* outData, size_t outLimit) {
  auto* pContext = static_cast<tCompressorContext*>(context);
  switch (pContext->m_Mode) {
    case eCompression::OFF: return 0;
    case eCompression::ADAPTIVE:
      return CompressWithinBudget(*pContext, inBuffers, inBufferCount, inLimit, outData, outLimit);
    case eCompression::RANGE_CODER: break;
  }
  return pContext->m_RangeCoder.Compress(inBuffers, inBufferCount, inLimit, outData, outLimit);
}

size_t ENET_CALLBACK DecompressDatagram(void* context, const enet_uint8* inData, size_t inLimit, enet_uint8* outData,
                                        size_t outLimit) {
  return enet_range_coder_decompress(static_cast<tCompressorContext*>(context)->m_pRangeDecoder, inData, inLimit,
                                     outData, outLimit);
}

void ENET_CALLBACK DestroyCompressor(void* context) {
  auto* pContext = static_cast<tCompressorContext*>(context);
  // The context holds the decoder as a plain pointer, so it must be freed before the context that
  // stores it.
  enet_range_coder_destroy(pContext->m_pRangeDecoder);
  delete pContext;
}

}  // namespace

bool ParseCompression(const char* text, eCompression& out) {
  if (text == nullptr)
    return false;
  // Case is ignored, so "OFF" works too; an unknown word leaves out unchanged.
  if (strcasecmp(text, "rangecoder") == 0)
    out = eCompression::RANGE_CODER;
  else if (strcasecmp(text, "off") == 0)
    out = eCompression::OFF;
  else if (strcasecmp(text, "adaptive") == 0)
    out = eCompression::ADAPTIVE;
  else
    return false;
  return true;
}

bool InstallCompression(ENetHost* pHost, eCompression compression, const CCompressionBudget::tSettings& budget) {
  // Needed even for OFF, because peers may still send compressed datagrams.
  void* pRangeDecoder = enet_range_coder_create();
  if (pRangeDecoder == nullptr)
    return false;
  tCompressorContext* pContext = nullptr;
  try {
    pContext = new tCompressorContext{compression, pRangeDecoder, CRangeCoder(), CCompressionBudget(budget)};
  } catch (const std::bad_alloc&) {
    enet_range_coder_destroy(pRangeDecoder);
    return false;
  }
  // ENet copies the callbacks and owns the context from here on.
  ENetCompressor compressor{pContext, &CompressDatagram, &DecompressDatagram, &DestroyCompressor};
  // Reached only once everything is allocated, so a failure above leaves the host's previous
  // compressor in place.
  enet_host_compress(pHost, &compressor);
  return true;
}

}  // namespace Corvel3D
