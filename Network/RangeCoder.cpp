#include "Network/RangeCoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace Corvel3D {

namespace {

// ENet's coder and adaptation constants (tuned there for small datagrams).
constexpr uint32_t CODER_TOP = 1u << 24;
constexpr uint32_t CODER_BOTTOM = 1u << 16;
constexpr uint32_t ROOT_SYMBOL_DELTA = 3;
constexpr uint32_t ROOT_SYMBOL_MINIMUM = 1;
constexpr uint32_t ROOT_ESCAPE_MINIMUM = 1;
constexpr size_t SUBCONTEXT_ORDER = 2;
constexpr uint32_t SUBCONTEXT_SYMBOL_DELTA = 2;
constexpr uint32_t SUBCONTEXT_ESCAPE_DELTA = 5;
// A context rescales when a count would no longer fit in a byte or its total nears 2^16.
constexpr uint32_t SUBCONTEXT_COUNT_LIMIT = 0xFF - 2 * SUBCONTEXT_SYMBOL_DELTA;
constexpr uint32_t ROOT_COUNT_LIMIT = 0xFF - 2 * ROOT_SYMBOL_DELTA + ROOT_SYMBOL_MINIMUM;
constexpr uint32_t TOTAL_LIMIT = CODER_BOTTOM - 0x100;
// ENet's pool of symbols, the root among them; the model starts over when fewer than one
// byte's worth of new symbols (one per order) is left.
constexpr size_t SYMBOL_POOL = 4096;
constexpr size_t SYMBOL_POOL_RESET = SYMBOL_POOL - SUBCONTEXT_ORDER;

// Contexts keep their symbols in blocks of a multiple of this many slots, scanned 16 at a time.
constexpr size_t CHUNK = 16;
// A context's blocks double as it grows, so all it ever took is under twice its last block,
// which is at most max(CHUNK, 2 x its symbols): with every symbol of the pool in a context of
// its own that is 2 x (CHUNK + 2) slots per symbol.
constexpr size_t ARENA_SLOTS = SYMBOL_POOL * 2 * (CHUNK + 2);

// Symbol values are stored with the top bit flipped so that a signed byte comparison orders
// them as unsigned.
constexpr uint8_t Key(uint8_t value) { return static_cast<uint8_t>(value ^ 0x80); }

// One symbol of a context, and the context that this symbol opens one order higher.
struct tNode {
  uint16_t m_Parent;   // the symbol of the same value one order lower (0: the root)
  uint16_t m_Escapes;  // of the context it opens
  uint16_t m_Total;
  uint16_t m_Size;  // symbols in that context
  uint16_t m_Capacity;
  uint32_t m_Block;  // first arena slot of those symbols
};

// The coder proper: ENet's carry-less range coder over 32 bits.
class CEncoder {
public:
  CEncoder(uint8_t* pOut, size_t limit) : m_pStart(pOut), m_pOut(pOut), m_pEnd(pOut + limit) {}

  // False when the output is full.
  bool Encode(uint32_t under, uint32_t count, uint32_t total) {
    const uint32_t step = m_Range / total;
    m_Low += under * step;
    m_Range = step * count;
    for (;;) {
      if ((m_Low ^ (m_Low + m_Range)) >= CODER_TOP) {
        if (m_Range >= CODER_BOTTOM)
          return true;
        m_Range = -m_Low & (CODER_BOTTOM - 1);
      }
      if (m_pOut == m_pEnd)
        return false;
      *m_pOut++ = static_cast<uint8_t>(m_Low >> 24);
      m_Range <<= 8;
      m_Low <<= 8;
    }
  }

  bool Flush() {
    while (m_Low != 0) {
      if (m_pOut == m_pEnd)
        return false;
      *m_pOut++ = static_cast<uint8_t>(m_Low >> 24);
      m_Low <<= 8;
    }
    return true;
  }

  size_t Size() const { return static_cast<size_t>(m_pOut - m_pStart); }

private:
  uint8_t* m_pStart;
  uint8_t* m_pOut;
  uint8_t* m_pEnd;
  uint32_t m_Low = 0;
  uint32_t m_Range = ~0u;
};

}  // namespace

struct CRangeCoder::tModel {
  std::array<tNode, SYMBOL_POOL> m_Nodes;
  // The root (order 0) context: every value has a count there, and those not seen yet count
  // ROOT_SYMBOL_MINIMUM, so it is kept dense.
  alignas(16) std::array<uint8_t, 256> m_RootCounts;
  alignas(16) std::array<uint16_t, 256 / CHUNK> m_RootChunkSums;
  std::array<uint16_t, 256> m_RootSymbols;
  uint16_t m_RootEscapes;
  uint16_t m_RootTotal;
  // Symbols of the other contexts: value keys, counts and symbol numbers slot by slot.
  std::vector<uint8_t> m_Keys = std::vector<uint8_t>(ARENA_SLOTS);
  std::vector<uint8_t> m_Counts = std::vector<uint8_t>(ARENA_SLOTS);
  std::vector<uint16_t> m_Symbols = std::vector<uint16_t>(ARENA_SLOTS);
  size_t m_NextSymbol;
  size_t m_ArenaUsed;
  uint16_t m_Predicted;  // the context of the next byte
  size_t m_Order;

  void Reset();
  uint16_t NewSymbol();
  void Append(tNode& context, uint8_t value, uint16_t symbol);
  void Grow(tNode& context);
  uint32_t RootUnder(uint8_t value) const;
  void RescaleContext(tNode& context);
  void RescaleRoot();
  bool EncodeByte(CEncoder& encoder, uint8_t value);
};

void CRangeCoder::tModel::Reset() {
  m_NextSymbol = 1;  // the root is symbol 0
  m_ArenaUsed = 0;
  m_RootCounts.fill(0);
  m_RootChunkSums.fill(0);
  m_RootEscapes = ROOT_ESCAPE_MINIMUM;
  m_RootTotal = ROOT_ESCAPE_MINIMUM + 256 * ROOT_SYMBOL_MINIMUM;
  m_Nodes[0] = {};
  m_Predicted = 0;
  m_Order = 0;
}

uint16_t CRangeCoder::tModel::NewSymbol() {
  const auto symbol = static_cast<uint16_t>(m_NextSymbol++);
  m_Nodes[symbol] = {};
  return symbol;
}

void CRangeCoder::tModel::Grow(tNode& context) {
  const size_t capacity = context.m_Capacity == 0 ? CHUNK : 2 * size_t{context.m_Capacity};
  const size_t block = m_ArenaUsed;
  m_ArenaUsed += capacity;
  std::copy_n(&m_Keys[context.m_Block], context.m_Size, &m_Keys[block]);
  std::copy_n(&m_Counts[context.m_Block], context.m_Size, &m_Counts[block]);
  std::copy_n(&m_Symbols[context.m_Block], context.m_Size, &m_Symbols[block]);
  // Empty slots count nothing in the scan.
  std::fill(&m_Counts[block + context.m_Size], &m_Counts[block + capacity], 0);
  context.m_Block = static_cast<uint32_t>(block);
  context.m_Capacity = static_cast<uint16_t>(capacity);
}

void CRangeCoder::tModel::Append(tNode& context, uint8_t value, uint16_t symbol) {
  if (context.m_Size == context.m_Capacity)
    Grow(context);
  const size_t slot = context.m_Block + context.m_Size++;
  m_Keys[slot] = Key(value);
  m_Counts[slot] = SUBCONTEXT_SYMBOL_DELTA;
  m_Symbols[slot] = symbol;
}

namespace {

struct tLookup {
  uint32_t m_Under;  // counts of the context's symbols below the value
  int m_Slot;        // the value's slot in the block, or -1
};

// The symbols of a context below and at `value`, 16 slots at a time.
tLookup Scan(const uint8_t* keys, const uint8_t* counts, size_t size, uint8_t value) {
  const __m128i key = _mm_set1_epi8(static_cast<char>(Key(value)));
  __m128i under = _mm_setzero_si128();
  int slot = -1;
  for (size_t offset = 0; offset < size; offset += CHUNK) {
    const __m128i chunkKeys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + offset));
    const __m128i chunkCounts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + offset));
    const __m128i below = _mm_cmpgt_epi8(key, chunkKeys);
    under = _mm_add_epi64(under, _mm_sad_epu8(_mm_and_si128(below, chunkCounts), _mm_setzero_si128()));
    const size_t left = size - offset;
    const uint32_t valid = left >= CHUNK ? 0xFFFFu : (1u << left) - 1;
    const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(key, chunkKeys))) & valid;
    if (equal != 0)
      slot = static_cast<int>(offset) + std::countr_zero(equal);
  }
  under = _mm_add_epi64(under, _mm_unpackhi_epi64(under, under));
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(under)), slot};
}

}  // namespace

uint32_t CRangeCoder::tModel::RootUnder(uint8_t value) const {
  const int chunk = value / CHUNK;
  const int lane = value % CHUNK;
  // Whole chunks below the value's chunk.
  const __m128i chunkIndex = _mm_set1_epi16(static_cast<short>(chunk));
  const __m128i sumsLow = _mm_load_si128(reinterpret_cast<const __m128i*>(&m_RootChunkSums[0]));
  const __m128i sumsHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(&m_RootChunkSums[8]));
  const __m128i below =
      _mm_add_epi16(_mm_and_si128(sumsLow, _mm_cmpgt_epi16(chunkIndex, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7))),
                    _mm_and_si128(sumsHigh, _mm_cmpgt_epi16(chunkIndex, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15))));
  __m128i sum = _mm_madd_epi16(below, _mm_set1_epi16(1));
  // The lanes below the value in its own chunk.
  const __m128i counts = _mm_load_si128(reinterpret_cast<const __m128i*>(&m_RootCounts[chunk * CHUNK]));
  const __m128i lanes = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(lane)),
                                       _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  sum = _mm_add_epi32(sum, _mm_sad_epu8(_mm_and_si128(counts, lanes), _mm_setzero_si128()));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return value * ROOT_SYMBOL_MINIMUM + static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

void CRangeCoder::tModel::RescaleContext(tNode& context) {
  uint32_t total = 0;
  for (size_t slot = context.m_Block; slot < context.m_Block + context.m_Size; ++slot) {
    m_Counts[slot] = static_cast<uint8_t>(m_Counts[slot] - (m_Counts[slot] >> 1));
    total += m_Counts[slot];
  }
  context.m_Escapes = static_cast<uint16_t>(context.m_Escapes - (context.m_Escapes >> 1));
  context.m_Total = static_cast<uint16_t>(total + context.m_Escapes);
}

void CRangeCoder::tModel::RescaleRoot() {
  uint32_t total = 0;
  for (size_t chunk = 0; chunk < m_RootChunkSums.size(); ++chunk) {
    uint32_t sum = 0;
    for (size_t lane = 0; lane < CHUNK; ++lane) {
      uint8_t& count = m_RootCounts[chunk * CHUNK + lane];
      count = static_cast<uint8_t>(count - (count >> 1));
      sum += count;
    }
    m_RootChunkSums[chunk] = static_cast<uint16_t>(sum);
    total += sum;
  }
  m_RootEscapes = static_cast<uint16_t>(m_RootEscapes - (m_RootEscapes >> 1));
  m_RootTotal = static_cast<uint16_t>(total + m_RootEscapes + 256 * ROOT_SYMBOL_MINIMUM);
}

// Codes one byte: in the highest-order context first, escaping down the orders until a
// context knows the value, then the root, which knows every value.
bool CRangeCoder::tModel::EncodeByte(CEncoder& encoder, uint8_t value) {
  uint16_t* pLink = &m_Predicted;
  bool coded = false;
  for (uint16_t index = m_Predicted; index != 0 && !coded; index = m_Nodes[index].m_Parent) {
    tNode& context = m_Nodes[index];
    const tLookup found = Scan(&m_Keys[context.m_Block], &m_Counts[context.m_Block], context.m_Size, value);
    uint32_t count = 0;
    uint16_t symbol;
    if (found.m_Slot >= 0) {
      const size_t slot = context.m_Block + static_cast<size_t>(found.m_Slot);
      count = m_Counts[slot];
      m_Counts[slot] = static_cast<uint8_t>(count + SUBCONTEXT_SYMBOL_DELTA);
      symbol = m_Symbols[slot];
    } else {
      symbol = NewSymbol();
      Append(context, value, symbol);
    }
    *pLink = symbol;
    pLink = &m_Nodes[symbol].m_Parent;
    const uint32_t total = context.m_Total;
    if (count > 0) {
      if (!encoder.Encode(context.m_Escapes + found.m_Under, count, total))
        return false;
      coded = true;
    } else {
      if (context.m_Escapes > 0 && context.m_Escapes < total && !encoder.Encode(0, context.m_Escapes, total))
        return false;
      context.m_Escapes = static_cast<uint16_t>(context.m_Escapes + SUBCONTEXT_ESCAPE_DELTA);
      context.m_Total = static_cast<uint16_t>(context.m_Total + SUBCONTEXT_ESCAPE_DELTA);
    }
    context.m_Total = static_cast<uint16_t>(context.m_Total + SUBCONTEXT_SYMBOL_DELTA);
    if (count > SUBCONTEXT_COUNT_LIMIT || context.m_Total > TOTAL_LIMIT)
      RescaleContext(context);
  }
  if (!coded) {
    const uint32_t under = RootUnder(value);
    uint8_t& rootCount = m_RootCounts[value];
    const uint32_t count = ROOT_SYMBOL_MINIMUM + rootCount;
    if (rootCount == 0)
      m_RootSymbols[value] = NewSymbol();
    rootCount = static_cast<uint8_t>(rootCount + ROOT_SYMBOL_DELTA);
    m_RootChunkSums[value / CHUNK] = static_cast<uint16_t>(m_RootChunkSums[value / CHUNK] + ROOT_SYMBOL_DELTA);
    *pLink = m_RootSymbols[value];
    if (!encoder.Encode(m_RootEscapes + under, count, m_RootTotal))
      return false;
    m_RootTotal = static_cast<uint16_t>(m_RootTotal + ROOT_SYMBOL_DELTA);
    if (count > ROOT_COUNT_LIMIT || m_RootTotal > TOTAL_LIMIT)
      RescaleRoot();
  }
  if (m_Order >= SUBCONTEXT_ORDER)
    m_Predicted = m_Nodes[m_Predicted].m_Parent;
  else
    ++m_Order;
  if (m_NextSymbol >= SYMBOL_POOL_RESET)
    Reset();
  return true;
}

CRangeCoder::CRangeCoder() : m_pModel(std::make_unique<tModel>()) {}

CRangeCoder::~CRangeCoder() = default;

size_t CRangeCoder::Compress(const ENetBuffer* inBuffers, size_t inBufferCount, size_t inLimit, uint8_t* outData,
                             size_t outLimit) {
  if (inBufferCount == 0 || inLimit == 0)
    return 0;
  tModel& model = *m_pModel;
  model.Reset();
  CEncoder encoder(outData, outLimit);
  for (size_t buffer = 0; buffer < inBufferCount; ++buffer) {
    const auto* pData = static_cast<const uint8_t*>(inBuffers[buffer].data);
    for (size_t i = 0; i < inBuffers[buffer].dataLength; ++i)
      if (!model.EncodeByte(encoder, pData[i]))
        return 0;
  }
  if (!encoder.Flush())
    return 0;
  return encoder.Size();
}

}  // namespace Corvel3D
