#include "Network/RangeCoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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
// ENet's pool of symbols, the root among them; the model starts over when fewer symbols are
// left than one byte may take (one in each of its three contexts).
constexpr size_t SYMBOL_POOL = 4096;
constexpr size_t SYMBOL_POOL_RESET = SYMBOL_POOL - SUBCONTEXT_ORDER;

// Contexts keep their symbols in blocks of a multiple of this many slots, scanned 16 at a time.
constexpr size_t CHUNK = 16;
// A context's blocks double as it grows, so all it ever took is under twice its last block,
// which is at most max(CHUNK, 2 x its symbols): with every symbol of the pool in a context of
// its own that is 2 x (CHUNK + 2) slots per symbol.
constexpr size_t ARENA_SLOTS = SYMBOL_POOL * 2 * (CHUNK + 2);

#define RAVLIN_HOT inline __attribute__((always_inline))

// The coder's registers.
struct tCoderState {
  uint32_t m_Low;
  uint32_t m_Range;
  uint8_t* m_pOut;  // null once the output is full
};

// ENet's renormalisation a byte at a time: near the end of the output, and when the range
// has become too narrow while straddling a byte boundary (it is then cut at the boundary).
// Out of line and by value, so that the hot path keeps its state in registers.
__attribute__((noinline)) tCoderState NormalizeSlowly(tCoderState state, const uint8_t* pEnd) {
  for (;;) {
    if ((state.m_Low ^ (state.m_Low + state.m_Range)) >= CODER_TOP) {
      if (state.m_Range >= CODER_BOTTOM)
        return state;
      state.m_Range = -state.m_Low & (CODER_BOTTOM - 1);
    }
    if (state.m_pOut == pEnd)
      return {0, 0, nullptr};
    *state.m_pOut++ = static_cast<uint8_t>(state.m_Low >> 24);
    state.m_Range <<= 8;
    state.m_Low <<= 8;
  }
}

// The coder proper: ENet's carry-less range coder over 32 bits.
class CEncoder {
public:
  CEncoder(uint8_t* pOut, size_t limit) : m_pStart(pOut), m_pEnd(pOut + limit), m_State{0, ~0u, pOut} {}

  // False when the output is full.
  RAVLIN_HOT bool Encode(uint32_t under, uint32_t count, uint32_t total) {
    // floor(range / total) as a multiplication: exact for a 32-bit numerator and a divisor
    // from 2 on (totals start at 2 or more), and off the chain from one symbol to the next.
    const uint64_t reciprocal = UINT64_MAX / total + 1;
    const auto step = static_cast<uint32_t>((static_cast<unsigned __int128>(m_State.m_Range) * reciprocal) >> 64);
    uint32_t low = m_State.m_Low + under * step;
    uint32_t range = step * count;
    if (m_pEnd - m_State.m_pOut < 4) [[unlikely]]
      return Slowly(low, range);
    // The top bytes that low and low + range share are settled: they go out all at once.
    // Four bytes are written and as many as settled kept.
    const int settledBits = std::countl_zero(low ^ (low + range)) & 24;
    const uint32_t bigEndian = __builtin_bswap32(low);
    std::memcpy(m_State.m_pOut, &bigEndian, sizeof(bigEndian));
    m_State.m_pOut += settledBits / 8;
    low <<= settledBits;
    range <<= settledBits;
    if (range < CODER_BOTTOM) [[unlikely]]
      return Slowly(low, range);
    m_State.m_Low = low;
    m_State.m_Range = range;
    return true;
  }

  RAVLIN_HOT bool Flush() {
    for (uint32_t low = m_State.m_Low; low != 0; low <<= 8) {
      if (m_State.m_pOut == m_pEnd)
        return false;
      *m_State.m_pOut++ = static_cast<uint8_t>(low >> 24);
    }
    return true;
  }

  RAVLIN_HOT size_t Size() const { return static_cast<size_t>(m_State.m_pOut - m_pStart); }

private:
  RAVLIN_HOT bool Slowly(uint32_t low, uint32_t range) {
    m_State = NormalizeSlowly({low, range, m_State.m_pOut}, m_pEnd);
    return m_State.m_pOut != nullptr;
  }

  uint8_t* m_pStart;
  const uint8_t* m_pEnd;
  tCoderState m_State;
};

// Symbol values are stored with the top bit flipped so that a signed byte comparison orders
// them as unsigned.
constexpr uint8_t Key(uint8_t value) { return static_cast<uint8_t>(value ^ 0x80); }

// An order-1 or order-2 context: its escape count, total and symbols (values seen in it).
struct tContext {
  uint16_t m_Escapes;
  uint16_t m_Total;
  uint16_t m_Size;
  uint16_t m_Capacity;
  uint32_t m_Block;  // first arena slot of the symbols
  uint32_t m_Entry;  // its entry in the context tables (order 2 above order 1)
};

// All lanes of the byte.
RAVLIN_HOT __m128i Broadcast(uint8_t byte) {
  // From a register: a byte stored and read back as a vector would stall the load.
  return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(byte * 0x01010101u)), 0);
}

RAVLIN_HOT __m128i LaneIndices() { return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// All ones in the lane of the slot within its chunk.
RAVLIN_HOT __m128i LaneOf(size_t slot) {
  return _mm_cmpeq_epi8(Broadcast(static_cast<uint8_t>(slot % CHUNK)), LaneIndices());
}

// Sets one lane of a chunk, writing the chunk whole.
RAVLIN_HOT void SetLane(__m128i* pChunk, size_t slot, __m128i byte) {
  const __m128i lane = LaneOf(slot);
  _mm_store_si128(pChunk, _mm_or_si128(_mm_andnot_si128(lane, _mm_load_si128(pChunk)), _mm_and_si128(lane, byte)));
}

struct tLookup {
  uint32_t m_Under;  // counts of the context's symbols below the value
  uint32_t m_Count;  // the value's count before this symbol; 0: not there yet
};

// The symbols of a context below and at the key, 16 slots at a time, and the value's count
// raised by `delta` where it is. Slots past the size count nothing (their counts are zero,
// those of symbols never are), so they neither add to the sums nor match. The match stays
// a vector from the comparison to the count's update: the next lookup in this context,
// often a byte or two later, waits on that update.
RAVLIN_HOT void ScanChunk(const uint8_t* keys, uint8_t* counts, __m128i key, __m128i delta, __m128i& under,
                          __m128i& count) {
  auto* pCounts = reinterpret_cast<__m128i*>(counts);
  const __m128i chunkKeys = _mm_load_si128(reinterpret_cast<const __m128i*>(keys));
  const __m128i chunkCounts = _mm_load_si128(pCounts);
  const __m128i below = _mm_cmpgt_epi8(key, chunkKeys);
  const __m128i unused = _mm_cmpeq_epi8(chunkCounts, _mm_setzero_si128());
  const __m128i equal = _mm_andnot_si128(unused, _mm_cmpeq_epi8(key, chunkKeys));
  under = _mm_add_epi64(under, _mm_sad_epu8(_mm_and_si128(below, chunkCounts), _mm_setzero_si128()));
  count = _mm_add_epi64(count, _mm_sad_epu8(_mm_and_si128(equal, chunkCounts), _mm_setzero_si128()));
  _mm_store_si128(pCounts, _mm_add_epi8(chunkCounts, _mm_and_si128(equal, delta)));
}

// Adds a value's count in a context (unchanged where the count is zero: only symbols move).
RAVLIN_HOT tLookup Scan(const uint8_t* keys, uint8_t* counts, size_t size, __m128i key, __m128i delta) {
  __m128i under = _mm_setzero_si128();
  __m128i count = _mm_setzero_si128();
  ScanChunk(keys, counts, key, delta, under, count);
  for (size_t offset = CHUNK; offset < size; offset += CHUNK)
    [[unlikely]] ScanChunk(keys + offset, counts + offset, key, delta, under, count);
  const __m128i sums = _mm_add_epi64(_mm_unpacklo_epi64(under, count), _mm_unpackhi_epi64(under, count));
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(sums)),
          static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)))};
}

// count -= count / 2 in every lane, and the new counts' sum.
__m128i HalveCounts(__m128i counts, uint32_t& sum) {
  const __m128i half = _mm_and_si128(_mm_srli_epi16(counts, 1), _mm_set1_epi8(0x7F));
  counts = _mm_sub_epi8(counts, half);
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  sum += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  return counts;
}

}  // namespace

// The model's memory, kept from call to call so that nothing is allocated per datagram.
//
// A context is only a function of the one or two bytes before (since the model last started
// over), so it is found in a table indexed by them: unlike links from the previous byte's
// symbols, that does not chain each byte's lookups to the one before.
//
// Counts live in 16-byte chunks that are only ever written whole: a chunk read as a vector
// right after a byte of it was stored would wait for that store to reach the cache, and
// the same context comes back within a few bytes all the time.
struct CRangeCoder::tModel {
  // The root (order 0) context: every value has a count there, and those not seen yet count
  // ROOT_SYMBOL_MINIMUM, so it is kept dense, with the sum of each 16 values' counts.
  alignas(16) std::array<uint8_t, 256> m_RootCounts;
  alignas(16) std::array<uint16_t, 256 / CHUNK> m_RootChunkSums;
  // Each context holds at least one symbol once used, so there are never more than symbols;
  // number 0 is none.
  std::array<tContext, SYMBOL_POOL + 1> m_Contexts;
  // Contexts by the byte before (order 1) and the two bytes before (order 2), both in one
  // table; emptied again entry by entry when the model starts over.
  std::array<uint16_t, 256 + 256 * 256> m_Entries{};
  // One call's use of them. Kept here rather than in registers, which the coder needs more.
  uint32_t m_ContextsUsed = 0;
  uint32_t m_NextSymbol;  // ENet's count of symbols used, the root included
  uint32_t m_Coded;       // bytes coded since the model started over
  uint32_t m_ArenaUsed;
  uint16_t m_RootEscapes;
  uint16_t m_RootTotal;
  // Symbols of the order-1 and order-2 contexts: value keys and counts slot by slot.
  alignas(16) std::array<uint8_t, ARENA_SLOTS> m_Keys;
  alignas(16) std::array<uint8_t, ARENA_SLOTS> m_Counts;
};

namespace {

RAVLIN_HOT __m128i* Chunk(std::array<uint8_t, ARENA_SLOTS>& slots, size_t slot) {
  return reinterpret_cast<__m128i*>(&slots[slot & ~(CHUNK - 1)]);
}

// Moves a full context's symbols to a block twice the size at the arena's end; returns the
// arena's new end.
size_t Grow(CRangeCoder::tModel& model, tContext& context, size_t arenaUsed) {
  const size_t capacity = 2 * size_t{context.m_Capacity};
  for (size_t offset = 0; offset < capacity; offset += CHUNK) {
    const bool used = offset < context.m_Size;
    _mm_store_si128(Chunk(model.m_Keys, arenaUsed + offset),
                    used ? _mm_load_si128(Chunk(model.m_Keys, context.m_Block + offset)) : _mm_setzero_si128());
    _mm_store_si128(Chunk(model.m_Counts, arenaUsed + offset),
                    used ? _mm_load_si128(Chunk(model.m_Counts, context.m_Block + offset)) : _mm_setzero_si128());
  }
  context.m_Block = static_cast<uint32_t>(arenaUsed);
  context.m_Capacity = static_cast<uint16_t>(capacity);
  return arenaUsed + capacity;
}

void RescaleContext(CRangeCoder::tModel& model, tContext& context) {
  uint32_t total = 0;
  for (size_t offset = 0; offset < context.m_Size; offset += CHUNK) {
    __m128i* pChunk = Chunk(model.m_Counts, context.m_Block + offset);
    _mm_store_si128(pChunk, HalveCounts(_mm_load_si128(pChunk), total));
  }
  context.m_Escapes = static_cast<uint16_t>(context.m_Escapes - (context.m_Escapes >> 1));
  context.m_Total = static_cast<uint16_t>(total + context.m_Escapes);
}

// Halves the root's counts and returns the sum of the new counts.
uint32_t RescaleRoot(CRangeCoder::tModel& model) {
  uint32_t total = 0;
  for (size_t chunk = 0; chunk < model.m_RootChunkSums.size(); ++chunk) {
    auto* pChunk = reinterpret_cast<__m128i*>(&model.m_RootCounts[chunk * CHUNK]);
    uint32_t sum = 0;
    _mm_store_si128(pChunk, HalveCounts(_mm_load_si128(pChunk), sum));
    model.m_RootChunkSums[chunk] = static_cast<uint16_t>(sum);
    total += sum;
  }
  return total;
}

// One call's coding. The coder's state and the history live in this local object, which the
// compiler keeps in registers; it must assume that any store into the model's byte arrays
// may change the model's own fields, so the counters kept there cost a load each time.
class CPass {
public:
  CPass(CRangeCoder::tModel& model, uint8_t* pOut, size_t limit) : m_Model(model), m_Encoder(pOut, limit) {
    StartOver();
  }

  RAVLIN_HOT bool EncodeByte(uint8_t value) {
    const __m128i key = Broadcast(Key(value));
    int coded = 0;
    if (m_Model.m_Coded >= SUBCONTEXT_ORDER)
      coded = EncodeInContextOf(256 + (m_History & 0xFFFF), key);
    if (coded == 0 && m_Model.m_Coded >= 1)
      coded = EncodeInContextOf(m_History & 0xFF, key);
    if (coded == 0)
      coded = EncodeInRoot(value) ? 1 : -1;
    if (coded < 0)
      return false;
    // The model starts over when the symbol pool is nearly used up.
    m_History = m_History << 8 | value;
    ++m_Model.m_Coded;
    if (m_Model.m_NextSymbol >= SYMBOL_POOL_RESET) [[unlikely]]
      StartOver();
    return true;
  }

  RAVLIN_HOT bool Finish() { return m_Encoder.Flush(); }
  RAVLIN_HOT size_t Size() const { return m_Encoder.Size(); }

private:
  RAVLIN_HOT void StartOver() {
    for (uint32_t context = 1; context <= m_Model.m_ContextsUsed; ++context)
      m_Model.m_Entries[m_Model.m_Contexts[context].m_Entry] = 0;
    m_Model.m_NextSymbol = 1;  // the root is symbol 0
    m_Model.m_ContextsUsed = 0;
    m_Model.m_ArenaUsed = 0;
    m_Model.m_RootCounts.fill(0);
    m_Model.m_RootChunkSums.fill(0);
    m_Model.m_RootEscapes = ROOT_ESCAPE_MINIMUM;
    m_Model.m_RootTotal = ROOT_ESCAPE_MINIMUM + 256 * ROOT_SYMBOL_MINIMUM;
    m_Model.m_Coded = 0;
    m_History = 0;
  }

  // Codes in the context of a table entry as EncodeInContext does. A context seen for the
  // first time knows nothing, so the value is its first symbol and escapes uncoded.
  RAVLIN_HOT int EncodeInContextOf(uint32_t entry, __m128i key) {
    uint16_t& number = m_Model.m_Entries[entry];
    if (number != 0)
      return EncodeInContext(m_Model.m_Contexts[number], key);
    number = static_cast<uint16_t>(++m_Model.m_ContextsUsed);
    const uint32_t block = m_Model.m_ArenaUsed;
    m_Model.m_Contexts[number] = {
        SUBCONTEXT_ESCAPE_DELTA, SUBCONTEXT_ESCAPE_DELTA + SUBCONTEXT_SYMBOL_DELTA, 1, CHUNK, block, entry};
    _mm_store_si128(Chunk(m_Model.m_Keys, block), _mm_and_si128(key, _mm_cvtsi32_si128(0xFF)));
    _mm_store_si128(Chunk(m_Model.m_Counts, block), _mm_cvtsi32_si128(SUBCONTEXT_SYMBOL_DELTA));
    m_Model.m_ArenaUsed = block + CHUNK;
    ++m_Model.m_NextSymbol;
    return 0;
  }

  // 1 when coded, 0 when the value was new there (an escape), -1 when the output is full.
  RAVLIN_HOT int EncodeInContext(tContext& context, __m128i key) {
    const tLookup found = Scan(&m_Model.m_Keys[context.m_Block], &m_Model.m_Counts[context.m_Block], context.m_Size,
                               key, Broadcast(SUBCONTEXT_SYMBOL_DELTA));
    const uint32_t total = context.m_Total;
    if (found.m_Count != 0) {
      const uint32_t count = found.m_Count;
      if (!m_Encoder.Encode(context.m_Escapes + found.m_Under, count, total))
        return -1;
      context.m_Total = static_cast<uint16_t>(total + SUBCONTEXT_SYMBOL_DELTA);
      if (count > SUBCONTEXT_COUNT_LIMIT || context.m_Total > TOTAL_LIMIT) [[unlikely]]
        RescaleContext(m_Model, context);
      return 1;
    }
    // A new symbol here, and an escape to the order below (coded once the context has
    // seen something).
    ++m_Model.m_NextSymbol;
    if (context.m_Size == context.m_Capacity) [[unlikely]]
      m_Model.m_ArenaUsed = Grow(m_Model, context, m_Model.m_ArenaUsed);
    const size_t slot = context.m_Block + context.m_Size++;
    SetLane(Chunk(m_Model.m_Keys, slot), slot, key);
    SetLane(Chunk(m_Model.m_Counts, slot), slot, Broadcast(SUBCONTEXT_SYMBOL_DELTA));
    const uint32_t escapes = context.m_Escapes;
    if (escapes > 0 && escapes < total && !m_Encoder.Encode(0, escapes, total))
      return -1;
    context.m_Escapes = static_cast<uint16_t>(escapes + SUBCONTEXT_ESCAPE_DELTA);
    context.m_Total = static_cast<uint16_t>(total + SUBCONTEXT_ESCAPE_DELTA + SUBCONTEXT_SYMBOL_DELTA);
    if (context.m_Total > TOTAL_LIMIT) [[unlikely]]
      RescaleContext(m_Model, context);
    return 0;
  }

  // The root's counts below the value and the value's count, which goes up by `delta`, as
  // vectors from load to store like a context's.
  RAVLIN_HOT tLookup ScanRoot(uint8_t value, uint8_t delta) {
    const int chunk = value / CHUNK;
    // Whole chunks below the value's chunk, and the sum of the value's chunk going up.
    auto* pSumsLow = reinterpret_cast<__m128i*>(&m_Model.m_RootChunkSums[0]);
    auto* pSumsHigh = reinterpret_cast<__m128i*>(&m_Model.m_RootChunkSums[8]);
    const __m128i sumsLow = _mm_load_si128(pSumsLow);
    const __m128i sumsHigh = _mm_load_si128(pSumsHigh);
    const __m128i chunkIndex = _mm_set1_epi16(static_cast<short>(chunk));
    const __m128i indicesLow = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i indicesHigh = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i below = _mm_add_epi16(_mm_and_si128(sumsLow, _mm_cmpgt_epi16(chunkIndex, indicesLow)),
                                        _mm_and_si128(sumsHigh, _mm_cmpgt_epi16(chunkIndex, indicesHigh)));
    const __m128i delta16 = _mm_set1_epi16(delta);
    _mm_store_si128(pSumsLow, _mm_add_epi16(sumsLow, _mm_and_si128(_mm_cmpeq_epi16(chunkIndex, indicesLow), delta16)));
    _mm_store_si128(pSumsHigh,
                    _mm_add_epi16(sumsHigh, _mm_and_si128(_mm_cmpeq_epi16(chunkIndex, indicesHigh), delta16)));
    // The lanes below the value in its own chunk, and its own lane.
    auto* pCounts = reinterpret_cast<__m128i*>(&m_Model.m_RootCounts[chunk * CHUNK]);
    const __m128i counts = _mm_load_si128(pCounts);
    const __m128i lane = Broadcast(static_cast<uint8_t>(value % CHUNK));
    const __m128i lanesBelow = _mm_cmpgt_epi8(lane, LaneIndices());
    const __m128i own = _mm_cmpeq_epi8(lane, LaneIndices());
    _mm_store_si128(pCounts, _mm_add_epi8(counts, _mm_and_si128(own, Broadcast(delta))));
    __m128i under = _mm_madd_epi16(below, _mm_set1_epi16(1));
    under = _mm_add_epi32(under, _mm_shuffle_epi32(under, _MM_SHUFFLE(1, 0, 3, 2)));
    under = _mm_add_epi32(under, _mm_shuffle_epi32(under, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i inChunk = _mm_sad_epu8(_mm_and_si128(counts, lanesBelow), _mm_setzero_si128());
    const __m128i count = _mm_sad_epu8(_mm_and_si128(counts, own), _mm_setzero_si128());
    const __m128i sums = _mm_add_epi64(_mm_unpacklo_epi64(inChunk, count), _mm_unpackhi_epi64(inChunk, count));
    return {static_cast<uint32_t>(_mm_cvtsi128_si32(under) + _mm_cvtsi128_si32(sums)),
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)))};
  }

  RAVLIN_HOT bool EncodeInRoot(uint8_t value) {
    const tLookup found = ScanRoot(value, ROOT_SYMBOL_DELTA);
    const uint32_t under = value * ROOT_SYMBOL_MINIMUM + found.m_Under;
    const uint32_t count = ROOT_SYMBOL_MINIMUM + found.m_Count;
    m_Model.m_NextSymbol += found.m_Count == 0;
    if (!m_Encoder.Encode(m_Model.m_RootEscapes + under, count, m_Model.m_RootTotal))
      return false;
    m_Model.m_RootTotal = static_cast<uint16_t>(m_Model.m_RootTotal + ROOT_SYMBOL_DELTA);
    if (count > ROOT_COUNT_LIMIT || m_Model.m_RootTotal > TOTAL_LIMIT) [[unlikely]] {
      m_Model.m_RootEscapes -= m_Model.m_RootEscapes >> 1;
      m_Model.m_RootTotal = RescaleRoot(m_Model) + m_Model.m_RootEscapes + 256 * ROOT_SYMBOL_MINIMUM;
    }
    return true;
  }

  CRangeCoder::tModel& m_Model;
  CEncoder m_Encoder;
  uint32_t m_History;  // the last two bytes, the latest lowest
};

}  // namespace

CRangeCoder::CRangeCoder() : m_pModel(std::make_unique<tModel>()) {}

CRangeCoder::~CRangeCoder() = default;

size_t CRangeCoder::Compress(const ENetBuffer* inBuffers, size_t inBufferCount, size_t inLimit, uint8_t* outData,
                             size_t outLimit) {
  if (inBufferCount == 0 || inLimit == 0)
    return 0;
  CPass pass(*m_pModel, outData, outLimit);
  for (size_t buffer = 0; buffer < inBufferCount; ++buffer) {
    // Read once: stores into the model could alias the buffer list for the compiler.
    const auto* pData = static_cast<const uint8_t*>(inBuffers[buffer].data);
    const uint8_t* pEnd = pData + inBuffers[buffer].dataLength;
    for (; pData != pEnd; ++pData)
      if (!pass.EncodeByte(*pData))
        return 0;
  }
  if (!pass.Finish())
    return 0;
  return pass.Size();
}

}  // namespace Corvel3D
