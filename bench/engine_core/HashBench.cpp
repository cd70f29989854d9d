// Costs of the hashes: the CRC-32 of a lower-cased name (every event, command and
// resource lookup), CRC-32 and MD5 over file contents, the download name of a
// client file, and one password check.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelHash.h"

using namespace Corvel3D;

namespace {

// DoNotOptimize makes the result count as used; otherwise the compiler could drop the whole call.
void BM_CRC32LowerCaseName(benchmark::State& state) {
  const std::string name = "OnPlayerJoined";
  for (auto _ : state)
    benchmark::DoNotOptimize(CRC32Hash::GetHash(name, true));
}
BENCHMARK(BM_CRC32LowerCaseName);

void BM_CRC32Name(benchmark::State& state) {
  const std::string name = "OnPlayerJoined";
  for (auto _ : state)
    benchmark::DoNotOptimize(CRC32Hash::GetHash(name));
}
BENCHMARK(BM_CRC32Name);

// Runs once with 64 bytes and once with 1 MiB, the values given to Arg. The buffer is filled
// before the loop, so that is not timed.
void BM_CRC32Binary(benchmark::State& state) {
  const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state)
    benchmark::DoNotOptimize(CRC32Hash::GetBinaryHash(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32Binary)->Arg(64)->Arg(1 << 20);

void BM_MD5File(benchmark::State& state) {
  const std::vector<uint8_t> data(1 << 20, 0x5A);
  for (auto _ : state) {
    CMD5Hash hash;
    // Each iteration feeds 1 MiB in 1024 updates. Each update reads a full 1024 bytes, so the data
    // size must stay a multiple of that.
    for (size_t at = 0; at < data.size(); at += 1024)
      hash.Update(data.data() + at, 1024);
    hash.Final();
    benchmark::DoNotOptimize(hash.GetWords());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MD5File);

// The name has capitals, so lower-casing has letters to change.
void BM_SHA256DownloadName(benchmark::State& state) {
  const std::string name = "Client/Scripts/Freeroam.JS";
  for (auto _ : state)
    benchmark::DoNotOptimize(CSHA256::HashLowerCase(name));
}
BENCHMARK(BM_SHA256DownloadName);

// The stored hash is made once, outside the timing. The password matches it, so the cost measured
// is that of a successful check.
void BM_VerifyPassword(benchmark::State& state) {
  tStoredPassword stored;
  if (!MakePasswordHash("server password", stored)) {
    state.SkipWithError("no random salt");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(VerifyPassword("server password", stored));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

}  // namespace
