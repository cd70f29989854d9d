// Costs on the packet path: assembling a message, reading it back in place,
// and encoding/decoding script values.

#include <benchmark/benchmark.h>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelStream.h"

using namespace Corvel3D;

namespace {

// A typical element sync body: id, position, rotation, a few flags.
void WriteSyncBody(Stream* pStream) {
  CBinaryWriter writer(pStream);
  writer.WriteInt32(1234);
  writer.WriteVector3D(CVector3D(100.5f, -20.25f, 13.0f));
  writer.WriteVector3D(CVector3D(0.0f, 0.0f, 1.5f));
  writer.WriteUInt16(0x1234);
  writer.WriteString("driver");
  writer.WriteBoolean(true);
}

void BM_AssembleMessage(benchmark::State& state) {
  for (auto _ : state) {
    CUnlimitedStream message;  // fits the inline buffer: no heap allocation
    WriteSyncBody(&message);
    benchmark::DoNotOptimize(message.GetData());
  }
}
BENCHMARK(BM_AssembleMessage);

void BM_ReadMessageInPlace(benchmark::State& state) {
  CUnlimitedStream message;
  WriteSyncBody(&message);
  for (auto _ : state) {
    CMemoryStream stream(message.GetData(), message.GetSize());
    CBinaryReader reader(&stream);
    int32_t id;
    CVector3D position, rotation;
    uint16_t flags;
    std::string name;
    bool flag;
    benchmark::DoNotOptimize(reader.ReadInt32(id) && reader.ReadVector3D(position) && reader.ReadVector3D(rotation) &&
                             reader.ReadUInt16(flags) && reader.ReadString(name) && reader.ReadBoolean(flag));
  }
}
BENCHMARK(BM_ReadMessageInPlace);

// A network event's arguments: a few numbers, strings and a vector.
void FillArguments(CArgumentArray& args) {
  args.AddNumber(int32_t{42});
  args.AddNumber(3.5);
  args.AddString("OnSomethingHappened");
  args.AddVector3D(CVector3D(1.0f, 2.0f, 3.0f));
  args.AddBoolean(true);
}

void BM_EncodeArguments(benchmark::State& state) {
  CArgumentArray args;
  FillArguments(args);
  for (auto _ : state) {
    CUnlimitedStream stream;
    benchmark::DoNotOptimize(args.Write(&stream));
  }
}
BENCHMARK(BM_EncodeArguments);

void BM_DecodeArguments(benchmark::State& state) {
  CArgumentArray args;
  FillArguments(args);
  CUnlimitedStream encoded;
  args.Write(&encoded);
  for (auto _ : state) {
    CMemoryStream stream(encoded.GetData(), encoded.GetSize());
    CArgumentArray decoded;
    benchmark::DoNotOptimize(decoded.Read(&stream));
  }
}
BENCHMARK(BM_DecodeArguments);

}  // namespace
