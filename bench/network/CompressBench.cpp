// Cost of compressing one full outgoing datagram of relayed sync with ENet's range coder
// and with ours, which writes the same bytes, per datagram and per byte.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <enet/enet.h>

#include "Network/RangeCoder.h"

namespace {

// A datagram as the server sends it to a crowd: ENet command headers and framed sync
// messages of many players whose positions differ a little (noisy: by random fractions,
// as real positions do).
std::vector<uint8_t> CrowdDatagram(bool noisy) {
  uint32_t seed = 12345;
  std::vector<uint8_t> bytes;
  auto put = [&](const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  };
  for (int player = 0; bytes.size() < 1350; ++player) {
    const uint8_t command[] = {0x07, 0x01, 0x00, static_cast<uint8_t>(player), 0x00, 0x00, 0x00, 60};
    put(command, sizeof(command));
    const uint32_t header[3] = {0x54523402u, 4u, 1u};
    put(header, sizeof(header));
    const int32_t id = 1000 + player;
    put(&id, 4);
    auto jitter = [&] {
      seed = seed * 1103515245u + 12345u;
      return noisy ? static_cast<float>(seed >> 8) / 16777216.0f : 0.0f;
    };
    const float state[10] = {100.0f + 2.0f * static_cast<float>(player) + jitter(),
                             -40.0f + std::sin(static_cast<float>(player)) + jitter(),
                             12.5f + jitter(),
                             0.3f + jitter(),
                             -0.2f + jitter(),
                             0.0f,
                             1.5f + jitter(),
                             1.5f,
                             100.0f,
                             jitter()};
    put(state, sizeof(state));
  }
  bytes.resize(1350);
  return bytes;
}

void BM_CompressDatagramENet(benchmark::State& state) {
  std::vector<uint8_t> input = CrowdDatagram(state.range(0) != 0), output(input.size());
  ENetBuffer buffer{input.data(), input.size()};
  void* context = enet_range_coder_create();
  size_t size = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        size = enet_range_coder_compress(context, &buffer, 1, input.size(), output.data(), output.size()));
  enet_range_coder_destroy(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(input.size());
}
BENCHMARK(BM_CompressDatagramENet)->Arg(0)->Arg(1);

void BM_CompressDatagramOurs(benchmark::State& state) {
  std::vector<uint8_t> input = CrowdDatagram(state.range(0) != 0), output(input.size());
  ENetBuffer buffer{input.data(), input.size()};
  Corvel3D::CRangeCoder coder;
  size_t size = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(size = coder.Compress(&buffer, 1, input.size(), output.data(), output.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(input.size());
}
BENCHMARK(BM_CompressDatagramOurs)->Arg(0)->Arg(1);

// Datagrams the server sent to 127 bots in one spot, as ENet handed them to the compressor
// (tests/network/data: each a 16-bit little-endian length and the bytes).
std::vector<std::vector<uint8_t>> CapturedDatagrams() {
  std::vector<std::vector<uint8_t>> datagrams;
  FILE* pFile = std::fopen(RAVLIN_SOURCE_DIR "/tests/network/data/crowd-datagrams.bin", "rb");
  if (pFile == nullptr)
    return datagrams;
  uint8_t length[2];
  while (std::fread(length, 1, 2, pFile) == 2) {
    std::vector<uint8_t> datagram(length[0] | length[1] << 8);
    if (std::fread(datagram.data(), 1, datagram.size(), pFile) != datagram.size())
      break;
    datagrams.push_back(std::move(datagram));
  }
  std::fclose(pFile);
  return datagrams;
}

// Every captured datagram once per iteration, with one coder or the other.
template <typename Compress>
void CompressCaptured(benchmark::State& state, Compress compress) {
  const std::vector<std::vector<uint8_t>> datagrams = CapturedDatagrams();
  if (datagrams.empty()) {
    state.SkipWithError("no captured datagrams");
    return;
  }
  std::vector<uint8_t> output(4096);
  size_t bytes = 0;
  for (const auto& datagram : datagrams)
    bytes += datagram.size();
  for (auto _ : state)
    for (const auto& datagram : datagrams) {
      ENetBuffer buffer{const_cast<uint8_t*>(datagram.data()), datagram.size()};
      benchmark::DoNotOptimize(compress(buffer, output));
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["datagrams"] = static_cast<double>(datagrams.size());
}

void BM_CompressCapturedENet(benchmark::State& state) {
  void* context = enet_range_coder_create();
  CompressCaptured(state, [&](ENetBuffer& buffer, std::vector<uint8_t>& output) {
    return enet_range_coder_compress(context, &buffer, 1, buffer.dataLength, output.data(), buffer.dataLength);
  });
  enet_range_coder_destroy(context);
}
BENCHMARK(BM_CompressCapturedENet);

void BM_CompressCapturedOurs(benchmark::State& state) {
  Corvel3D::CRangeCoder coder;
  CompressCaptured(state, [&](ENetBuffer& buffer, std::vector<uint8_t>& output) {
    return coder.Compress(&buffer, 1, buffer.dataLength, output.data(), buffer.dataLength);
  });
}
BENCHMARK(BM_CompressCapturedOurs);

}  // namespace
