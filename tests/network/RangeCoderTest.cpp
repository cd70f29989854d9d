// Our range coder against ENet's own: the same bytes out for the same bytes in, the same
// refusal when the output does not fit, and ENet's decoder reads what ours writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "NetTestSupport.h"
#include "Network/Packet.h"
#include "Network/RangeCoder.h"
#include "RavlinProtocol/Game.h"
#include "RavlinProtocol/Sync.h"

using namespace Corvel3D;
using namespace NetTest;
using Bytes = std::vector<uint8_t>;

namespace {

// ENet's coder, created once like the host's.
class CENetCoder {
public:
  // ENet allocates the coder context here and the destructor gives it back, so the wrapper owns it
  // for its whole life.
  CENetCoder() : m_pContext(enet_range_coder_create()) {}
  ~CENetCoder() { enet_range_coder_destroy(m_pContext); }
  // A copy would hold the same context pointer and destroy it a second time.
  CENetCoder(const CENetCoder&) = delete;
  CENetCoder& operator=(const CENetCoder&) = delete;

  // inLimit is the total byte count over the buffers, not the size of one. ENet reports a result
  // that does not fit in outLimit as 0.
  size_t Compress(const std::vector<ENetBuffer>& buffers, size_t inLimit, uint8_t* out, size_t outLimit) {
    return enet_range_coder_compress(m_pContext, buffers.data(), buffers.size(), inLimit, out, outLimit);
  }
  size_t Decompress(const uint8_t* in, size_t inLimit, uint8_t* out, size_t outLimit) {
    return enet_range_coder_decompress(m_pContext, in, inLimit, out, outLimit);
  }
  // Allocates outLimit bytes, decodes into them and shrinks to the count ENet returns. A failed
  // decode returns 0 and so gives an empty vector, which compares unequal to a non-empty input.
  Bytes Decompress(const Bytes& in, size_t outLimit) {
    Bytes out(outLimit);
    out.resize(Decompress(in.data(), in.size(), out.data(), out.size()));
    return out;
  }

private:
  void* m_pContext;
};

// An input as ENet hands it over: a datagram in pieces.
struct tInput {
  std::string m_Name;
  std::vector<Bytes> m_Pieces;

  size_t Size() const {
    size_t size = 0;
    for (const Bytes& piece : m_Pieces)
      size += piece.size();
    return size;
  }
  // The buffers point into m_Pieces and copy nothing, so they are valid only while this input is
  // alive and its pieces are unchanged. The cast is there because ENetBuffer has a non-const data
  // pointer. The brace order, pointer first and length second, is ENet's layout on Unix.
  std::vector<ENetBuffer> Buffers() const {
    std::vector<ENetBuffer> buffers;
    for (const Bytes& piece : m_Pieces)
      buffers.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
    return buffers;
  }
  Bytes Joined() const {
    Bytes joined;
    for (const Bytes& piece : m_Pieces)
      joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
  }
};

// Both coders on one input and one output limit; the failure message names the input.
void ExpectSameOutput(CRangeCoder& ours, CENetCoder& theirs, const tInput& input, size_t outLimit) {
  // Held in a local because both coders read through it; the bytes behind it stay in the input.
  const std::vector<ENetBuffer> buffers = input.Buffers();
  // Room beyond the limit shows a write past it.
  Bytes expected(outLimit + 16, 0xAB), actual(outLimit + 16, 0xAB);
  const size_t expectedSize = theirs.Compress(buffers, input.Size(), expected.data(), outLimit);
  const size_t actualSize = ours.Compress(buffers.data(), buffers.size(), input.Size(), actual.data(), outLimit);
  // The sizes have to match before the bytes are compared. A mismatch leaves this helper at once,
  // but not the test that called it. Two refusals, 0 and 0, count as agreement.
  ASSERT_EQ(actualSize, expectedSize) << input.m_Name << ", " << input.Size() << " bytes, limit " << outLimit;
  // Only the coded bytes are compared. What a coder leaves between its size and the limit, for
  // instance after a refusal, is its own business.
  EXPECT_TRUE(std::equal(actual.begin(), actual.begin() + static_cast<ptrdiff_t>(actualSize), expected.begin()))
      << input.m_Name;
  // The 16 bytes behind the limit must still hold the fill value. This is checked even when the
  // coder refused, since an overrun is most likely just then.
  EXPECT_TRUE(std::all_of(actual.begin() + static_cast<ptrdiff_t>(outLimit), actual.end(),
                          [](uint8_t byte) { return byte == 0xAB; }))
      << input.m_Name << ": written past the limit";
}

// The same input with room to spare, exactly enough room and one byte less.
void ExpectSameOutputAtEveryLimit(CRangeCoder& ours, CENetCoder& theirs, const tInput& input) {
  // Room for input that grows when coded: 1 byte gets 66 bytes of output, 1400 bytes get 2864.
  const size_t roomy = input.Size() * 2 + 64;
  ExpectSameOutput(ours, theirs, input, roomy);
  Bytes scratch(roomy);
  const std::vector<ENetBuffer> buffers = input.Buffers();
  // ENet's own coded size sets the tight limits, so the edge is where ENet has it and not where
  // our coder believes it to be.
  const size_t exact = theirs.Compress(buffers, input.Size(), scratch.data(), roomy);
  // With no coded size there is no edge to test, and exact - 1 would wrap around to the largest
  // size_t.
  if (exact == 0)
    return;
  // At the exact size the output has to fit to the last byte. With one byte less our coder must
  // give the same answer as ENet, and leave the byte at the limit alone.
  ExpectSameOutput(ours, theirs, input, exact);
  ExpectSameOutput(ours, theirs, input, exact - 1);
}

tInput Whole(std::string name, Bytes bytes) { return {std::move(name), {std::move(bytes)}}; }

// The bytes cut into pieces of the given sizes while they last, the rest in the last piece.
// No piece is empty: ENet's coder reads past an empty piece after the first.
tInput Split(std::string name, const Bytes& bytes, std::vector<size_t> sizes) {
  tInput input{std::move(name), {}};
  size_t at = 0;
  for (size_t size : sizes) {
    // Cut to what is left: 10 bytes with sizes 4 and 20 give pieces of 4 and 6. With the single
    // size 4 the second piece comes from the tail below instead.
    size = std::min(size, bytes.size() - at);
    // Reached when the bytes have run out, or when a caller passes a zero size; in that case the
    // remainder becomes one last piece.
    if (size == 0)
      break;
    input.m_Pieces.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(at + size));
    at += size;
  }
  if (at < bytes.size())
    input.m_Pieces.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end());
  return input;
}

// Draws values from 0 to alphabet - 1. The generator belongs to the caller and moves on with each
// byte, so the content depends on the calls made before.
Bytes RandomBytes(std::mt19937& random, size_t size, int alphabet = 256) {
  std::uniform_int_distribution<int> byte(0, alphabet - 1);
  Bytes bytes(size);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(byte(random));
  return bytes;
}

// Few values often, many values rarely.
Bytes SkewedBytes(std::mt19937& random, size_t size, double p) {
  // Value k has the probability p * (1 - p)^k: with p = 0.5 half of the bytes are 0, a quarter are
  // 1. A small p spreads the values out. The distribution has no upper end, hence the cap at 255
  // below.
  std::geometric_distribution<int> byte(p);
  Bytes bytes(size);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(std::min(byte(random), 255));
  return bytes;
}

// Appends runs of 1 to longest equal bytes until the size is reached, then cuts off what the last
// run added too much. Neighbouring runs can draw the same value and merge, so longest is no strict
// bound.
Bytes Runs(std::mt19937& random, size_t size, int longest) {
  std::uniform_int_distribution<int> length(1, longest), byte(0, 255);
  Bytes bytes;
  while (bytes.size() < size)
    bytes.insert(bytes.end(), static_cast<size_t>(length(random)), static_cast<uint8_t>(byte(random)));
  bytes.resize(size);
  return bytes;
}

// Framed player sync of a crowd, as the server relays it.
Bytes CrowdSync(int players, int frame) {
  // Builds the content from the player index and the frame alone, with no random source, so equal
  // arguments give equal bytes.
  std::vector<RavlinProtocol::SyncEntry> entries;
  for (int i = 0; i < players; ++i) {
    RavlinProtocol::PlayerSync sync;
    // Players stand 2 units apart in x and move by 0.137 per frame. The entries resemble each
    // other without being equal, which gives the coder contexts that partly repeat.
    sync.position = {100.0f + static_cast<float>(i) * 2.0f + 0.137f * static_cast<float>(frame),
                     -40.0f + std::sin(static_cast<float>(frame + i)), 12.5f + 0.01f * static_cast<float>(i)};
    sync.heading = static_cast<float>(frame) * 0.05f;
    entries.push_back({1000 + i, RavlinProtocol::BuildPlayerSync(sync, 1)});
  }
  // The argument is the message id. The packet puts the message header in front, so the result is
  // a complete frame that can also be sent as it is.
  Packet packet(4);
  const Bytes body = RavlinProtocol::BuildElementSync(entries);
  packet.Write(body.data(), body.size());
  return Bytes(packet.GetData(), packet.GetData() + packet.GetSize());
}

std::vector<tInput> Table() {
  // A fixed seed keeps the table the same from run to run. The entries share this generator, so a
  // new random entry changes the random ones after it.
  std::mt19937 random(20270101);
  std::vector<tInput> table;
  for (size_t size : {1, 2, 3, 4, 5, 16, 17, 100, 255, 1000, 1350, 1400})
    table.push_back(Whole("random " + std::to_string(size), RandomBytes(random, size)));
  table.push_back(Whole("random, 16 values", RandomBytes(random, 1400, 16)));
  table.push_back(Whole("random, 2 values", RandomBytes(random, 1400, 2)));
  for (double p : {0.9, 0.5, 0.2, 0.05})
    table.push_back(Whole("skewed " + std::to_string(p), SkewedBytes(random, 1400, p)));
  table.push_back(Whole("zeros", Bytes(1400, 0)));
  table.push_back(Whole("0xFF", Bytes(3000, 0xFF)));
  table.push_back(Whole("0x80", Bytes(700, 0x80)));
  table.push_back(Whole("short runs", Runs(random, 1400, 4)));
  table.push_back(Whole("long runs", Runs(random, 4000, 300)));
  // No value occurs twice here, so the coder never meets a symbol it has already coded in this
  // input.
  Bytes every(256);
  for (int i = 0; i < 256; ++i)
    every[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  table.push_back(Whole("every value", every));
  table.push_back(Whole("every value, descending", Bytes(every.rbegin(), every.rend())));
  // 5120 bytes in which each value has the same predecessor every time, apart from the very first
  // byte.
  Bytes everyRepeated;
  for (int i = 0; i < 20; ++i)
    everyRepeated.insert(everyRepeated.end(), every.begin(), every.end());
  table.push_back(Whole("every value, 20 times", everyRepeated));
  // One value after every other value: it escapes to the root each time until the root
  // rescales by its count.
  Bytes afterEach;
  // Gives 0, 7, 1, 7, 2, 7 and so on: 3 rounds of 256 pairs, 1536 bytes.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i)
      afterEach.insert(afterEach.end(), {static_cast<uint8_t>(i), 7});
  table.push_back(Whole("one value after each other", afterEach));
  // New symbols at every byte exhaust the symbol pool, more than once.
  table.push_back(Whole("random 10000", RandomBytes(random, 10000)));
  table.push_back(Whole("random 30000, 64 values", RandomBytes(random, 30000, 64)));
  Bytes text;
  const std::string sentence = "The quick brown fox jumps over the lazy dog, again and again; ";
  // Whole sentences are added, so the text ends a little past the mark: 323 copies of 62
  // characters make 20026 bytes.
  while (text.size() < 20000)
    text.insert(text.end(), sentence.begin(), sentence.end());
  table.push_back(Whole("repeated text", text));
  for (int frame = 0; frame < 3; ++frame)
    table.push_back(Whole("crowd sync " + std::to_string(frame), CrowdSync(40, frame)));
  const Bytes crowd = CrowdSync(40, 7);
  table.push_back(Split("crowd sync in odd pieces", crowd, {1, 3, 7, 12, 1, 100, 333}));
  // 200 pieces of one byte put a buffer boundary after every byte, so stepping to the next buffer
  // is tested at each position.
  table.push_back(Split("crowd sync in bytes", Bytes(crowd.begin(), crowd.begin() + 200), std::vector<size_t>(200, 1)));
  // The sizes add up to 1050, which leaves 1950 bytes for the last piece.
  table.push_back(Split("random in pieces", RandomBytes(random, 3000), {15, 16, 17, 1000, 2}));
  return table;
}

}  // namespace

// One pair of coders runs through the whole table, and each input ends with the run at the
// tightest limit. State left behind by an earlier input or by a refusal would therefore show in
// the next comparison.
TEST(RangeCoder, SameOutputAsENetOnATableOfInputs) {
  CRangeCoder ours;
  CENetCoder theirs;
  for (const tInput& input : Table())
    ExpectSameOutputAtEveryLimit(ours, theirs, input);
}

namespace {

// Datagrams the server sent to 127 bots in one spot, as ENet handed them to the compressor:
// each a 16-bit little-endian length and the bytes.
std::vector<Bytes> CapturedDatagrams() {
  // The path is joined at compile time from the source directory macro, so the test finds its data
  // from any working directory.
  std::ifstream file(RAVLIN_SOURCE_DIR "/tests/network/data/crowd-datagrams.bin", std::ios::binary);
  std::vector<Bytes> datagrams;
  uint8_t length[2];
  while (file.read(reinterpret_cast<char*>(length), 2)) {
    // The low byte comes first: 0x34 0x02 is 0x0234, a datagram of 564 bytes.
    Bytes datagram(static_cast<size_t>(length[0] | length[1] << 8));
    // A record cut off by the end of the file is dropped; the complete ones before it are kept.
    if (!file.read(reinterpret_cast<char*>(datagram.data()), static_cast<std::streamsize>(datagram.size())))
      break;
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

}  // namespace

TEST(RangeCoder, SameOutputAsENetOnCapturedCrowdDatagrams) {
  const std::vector<Bytes> datagrams = CapturedDatagrams();
  // A file that could not be opened gives an empty list. Without this check the loop would run
  // zero times and the test would pass.
  ASSERT_GE(datagrams.size(), 10u);
  CRangeCoder ours;
  CENetCoder theirs;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    // Each capture is coded whole and then in pieces. The piece sizes below add up to 836 bytes; a
    // longer datagram gets a ninth piece with the rest, a shorter one uses fewer.
    ExpectSameOutputAtEveryLimit(ours, theirs, Whole("captured " + std::to_string(i), datagrams[i]));
    // As ENet hands a datagram over: command headers and message bodies in turn.
    ExpectSameOutputAtEveryLimit(
        ours, theirs,
        Split("captured in pieces " + std::to_string(i), datagrams[i], {12, 48, 12, 48, 4, 100, 12, 600}));
  }
}

TEST(RangeCoder, SameOutputAsENetOnRandomMixedInputs) {
  CRangeCoder ours;
  CENetCoder theirs;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> kind(0, 4), pieces(1, 4);
  std::uniform_int_distribution<size_t> length(1, 1500);
  // Stops after the first failing round, because the coders carry on from input to input and later
  // rounds would only repeat the noise.
  for (int round = 0; round < 3000 && !testing::Test::HasFailure(); ++round) {
    const size_t size = length(random);
    Bytes bytes;
    switch (kind(random)) {
      case 0: bytes = RandomBytes(random, size); break;
      // The alphabet follows from the size and has 1 to 40 values: size 80 gives a single value,
      // so only zeros, and size 1399 gives 40.
      case 1: bytes = RandomBytes(random, size, 1 + static_cast<int>(size % 40)); break;
      case 2: bytes = SkewedBytes(random, size, 0.3); break;
      case 3: bytes = Runs(random, size, 20); break;
      // The size picks 1 to 60 players here, so these bytes are not size long. The cuts below
      // therefore go by bytes.size().
      default: bytes = CrowdSync(1 + static_cast<int>(size % 60), round); break;
    }
    std::vector<size_t> cuts;
    // A draw of 1 to 4 pieces needs one cut less. A cut may be as long as the whole input, so
    // Split can end up with fewer pieces than were drawn.
    for (int i = pieces(random); i > 1; --i)
      cuts.push_back(std::uniform_int_distribution<size_t>(1, bytes.size())(random));
    const tInput input = Split("random mix " + std::to_string(round), bytes, cuts);
    // Mostly with room; now and then at a limit near the coded size.
    const size_t limit = round % 4 == 0 ? std::uniform_int_distribution<size_t>(1, bytes.size())(random) : 2 * size;
    // For crowd sync the limit 2 * size is unrelated to the input's length: size 59 gives 60
    // players but only 118 bytes of room. That is fine here, since the coders have to agree on a
    // refusal as well.
    ExpectSameOutput(ours, theirs, input, limit);
  }
}

TEST(RangeCoder, RefusesWhatENetRefuses) {
  CRangeCoder ours;
  uint8_t out[64];
  const uint8_t data[4] = {1, 2, 3, 4};
  ENetBuffer buffer{const_cast<uint8_t*>(data), sizeof(data)};
  // The buffer itself is valid in the first three calls, so each refusal comes from the one
  // argument that is zero.
  EXPECT_EQ(ours.Compress(&buffer, 0, 4, out, sizeof(out)), 0u) << "no buffers";
  EXPECT_EQ(ours.Compress(&buffer, 1, 0, out, sizeof(out)), 0u) << "no input size";
  EXPECT_EQ(ours.Compress(&buffer, 1, 4, out, 0), 0u) << "no room";
  // The pointer is valid and the input size still says 4. Only the buffer's own length tells that
  // there is nothing to code.
  ENetBuffer empty{const_cast<uint8_t*>(data), 0};
  EXPECT_EQ(ours.Compress(&empty, 1, 4, out, sizeof(out)), 0u) << "an empty buffer";
}

// ENet reads a byte past an empty buffer after the first; ours skips it and codes the bytes
// that are there.
TEST(RangeCoder, SkipsEmptyBuffers) {
  CRangeCoder ours;
  CENetCoder theirs;
  std::mt19937 random(7);
  const Bytes bytes = RandomBytes(random, 300);
  const std::vector<ENetBuffer> whole{{const_cast<uint8_t*>(bytes.data()), bytes.size()}};
  // Empty buffers at the start, in the middle and at the end. Their pointers are null, so a read
  // through one would crash instead of passing unnoticed.
  const std::vector<ENetBuffer> gaps{{nullptr, 0},
                                     {const_cast<uint8_t*>(bytes.data()), 100},
                                     {nullptr, 0},
                                     {const_cast<uint8_t*>(bytes.data()) + 100, 200},
                                     {nullptr, 0}};
  Bytes expected(1000), actual(1000);
  const size_t expectedSize = theirs.Compress(whole, bytes.size(), expected.data(), expected.size());
  // The empty pieces add nothing to the input size, so it stays 300 and the output has to equal
  // ENet's for the same bytes in one buffer.
  ASSERT_EQ(ours.Compress(gaps.data(), gaps.size(), bytes.size(), actual.data(), actual.size()), expectedSize);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(expectedSize), actual.begin()));
}

TEST(RangeCoder, ENetDecodesWhatItCodes) {
  CRangeCoder ours;
  CENetCoder theirs;
  std::mt19937 random(99);
  const std::vector<Bytes> inputs{CrowdSync(40, 1), RandomBytes(random, 1400), SkewedBytes(random, 1400, 0.4),
                                  RandomBytes(random, 20000, 50)};
  for (const Bytes& input : inputs) {
    Bytes coded(input.size() * 2 + 64);
    const ENetBuffer buffer{const_cast<uint8_t*>(input.data()), input.size()};
    // The coder writes into the full-size vector first; resize then cuts it to the returned size.
    // A refusal makes it empty, which the next line catches.
    coded.resize(ours.Compress(&buffer, 1, input.size(), coded.data(), coded.size()));
    ASSERT_FALSE(coded.empty());
    // The 16 extra bytes of room let a decoder that runs on past the input show as a length
    // mismatch, where an exact limit would cut it off.
    EXPECT_EQ(theirs.Decompress(coded, input.size() + 16), input);
  }
}

namespace {

// Installed on a real host: records each outgoing datagram as ENet hands it to the
// compressor, in ENet's pieces, and compresses it with ENet's coder as usual.
struct tDatagramRecorder {
  CENetCoder m_Coder;
  // In the order ENet sent them; the size also numbers the next datagram's name.
  std::vector<tInput> m_Datagrams;

  // ENet takes plain C callbacks, so the recorder itself comes back as the context pointer. It
  // must stay at the same address while it is installed on a host.
  static size_t ENET_CALLBACK Compress(void* context, const ENetBuffer* inBuffers, size_t inBufferCount, size_t inLimit,
                                       enet_uint8* outData, size_t outLimit) {
    auto& self = *static_cast<tDatagramRecorder*>(context);
    tInput datagram{"datagram " + std::to_string(self.m_Datagrams.size()), {}};
    for (size_t i = 0; i < inBufferCount; ++i) {
      const auto* data = static_cast<const uint8_t*>(inBuffers[i].data);
      // Copies the bytes, because ENet reuses its buffers for the next datagram while the
      // comparison runs only after the server is gone.
      datagram.m_Pieces.emplace_back(data, data + inBuffers[i].dataLength);
    }
    self.m_Datagrams.push_back(datagram);
    // ENet sends the datagram uncompressed when this returns 0, so a refusal here does not disturb
    // the connection.
    return self.m_Coder.Compress(datagram.Buffers(), inLimit, outData, outLimit);
  }
  // Needed although nothing is recorded here: a host without a decompressor drops the compressed
  // datagrams that reach it.
  static size_t ENET_CALLBACK Decompress(void* context, const enet_uint8* inData, size_t inLimit, enet_uint8* outData,
                                         size_t outLimit) {
    return static_cast<tDatagramRecorder*>(context)->m_Coder.Decompress(inData, inLimit, outData, outLimit);
  }
};

}  // namespace

// Datagrams the live transport sends to a crowd of clients: ENet's own headers,
// acknowledgements and several relayed sync messages per datagram, in ENet's pieces.
TEST(RangeCoder, SameOutputAsENetOnTheTransportsDatagrams) {
  // Declared outside the block so that it outlives the server, whose host holds a pointer to it.
  tDatagramRecorder recorder;
  {
    CRecordingServer server;
    const uint16_t port = server.Listen(false);
    ASSERT_NE(port, 0);
    {
      // The host is changed under its lock, and the inner block gives the lock back before clients
      // connect.
      CAutoLock lock(server.GetNetSystem()->GetHostLock());
      // The last member is the destroy callback. It is null because the recorder lives on this
      // stack and ENet must not free it. ENet copies the struct, so the local may go out of scope.
      ENetCompressor compressor{&recorder, &tDatagramRecorder::Compress, &tDatagramRecorder::Decompress, nullptr};
      enet_host_compress(server.GetNetSystem()->GetHost(), &compressor);
    }
    std::vector<std::unique_ptr<RavlinProtocol::Client>> clients(4);
    std::vector<RavlinProtocol::Client*> pointers;
    for (auto& client : clients) {
      client = std::make_unique<RavlinProtocol::Client>();
      ASSERT_TRUE(ConnectClient(server, *client, port));
      pointers.push_back(client.get());
    }
    // 20 frames with 4 messages for each of 4 clients make 320 messages. The first of every four
    // is reliable, so datagrams mix different kinds of ENet commands.
    for (int frame = 0; frame < 20; ++frame) {
      for (void* peer : server.m_Connected)
        for (int message = 0; message < 4; ++message) {
          const Bytes sync = CrowdSync(2, frame * 4 + message);
          server.GetNetSystem()->SendData(peer, sync.data(), sync.size(),
                                          message == 0 ? PACKET_FLAG_RELIABLE : PACKET_FLAG_NONE, 1);
        }
      PumpFor(server, pointers, 2ms);
    }
    PumpFor(server, pointers, 50ms);
    CAutoLock lock(server.GetNetSystem()->GetHostLock());
    // Takes the recorder off the host, so what the server sends while shutting down no longer
    // reaches it. The lock was declared after the server and is therefore released before the
    // server is destroyed.
    enet_host_compress(server.GetNetSystem()->GetHost(), nullptr);
  }
  // 80 is one datagram per client and frame; the connection handshakes and acknowledgements come
  // on top.
  ASSERT_GT(recorder.m_Datagrams.size(), 80u);
  // Makes sure the recording really holds datagrams of several pieces, since otherwise the
  // comparison below would prove nothing about them.
  const bool multiBuffer = std::any_of(recorder.m_Datagrams.begin(), recorder.m_Datagrams.end(),
                                       [](const tInput& datagram) { return datagram.m_Pieces.size() > 2; });
  EXPECT_TRUE(multiBuffer);
  CRangeCoder ours;
  CENetCoder theirs;
  for (const tInput& datagram : recorder.m_Datagrams)
    ExpectSameOutputAtEveryLimit(ours, theirs, datagram);
}
