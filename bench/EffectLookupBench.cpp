// Building an effect from a pack of many programs and finding each technique's program blobs, at
// two pack sizes. Every technique has its own two programs, referenced by record name, so each
// build adds 2 n program records and each blob is found by name among 2 n directory records. The
// per-technique time of the large pack is reported as a ratio to that of a small pack measured in
// the same process ("vs_small_pack"): about 1 while the lookups stay constant-time, growing with
// the pack if they walked the records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TinyEffect/TinyEffect.h"
#include "d3d11sw.h"

namespace {

constexpr uint32_t kSmallPack = 500;
constexpr uint32_t kLargePack = 6000;

void PutField(std::vector<uint8_t>* pack, size_t offset, const std::string& text) {
  std::memcpy(pack->data() + offset, text.data(), text.size());
}

// A pack whose programs have empty blobs: building never creates device programs (the global
// section is present), so only parsing, records and lookups are measured.
std::vector<uint8_t> MakePack(uint32_t techniques) {
  std::string text = "Bench " + std::to_string(techniques) + "\n";
  std::vector<std::string> names;
  char line[128];
  for (uint32_t t = 0; t < techniques; ++t) {
    std::snprintf(line, sizeof(line), "tech_%06u,vs,Bench\\vs%06u.vso,ps,Bench\\ps%06u.pso\n", t, t, t);
    text += line;
    std::snprintf(line, sizeof(line), "Bench\\vs%06u.vso", t);
    names.push_back(line);
    std::snprintf(line, sizeof(line), "Bench\\ps%06u.pso", t);
    names.push_back(line);
  }
  text += "GlobalParameter:\n0\n";
  text.push_back('\0');
  const size_t directory = PPFX::TFXPACK_HEADER_SIZE + text.size();
  std::vector<uint8_t> pack(directory + PPFX::TFXPACK_RECORD_SIZE * names.size(), 0);
  std::memcpy(pack.data(), PPFX::TFXPACK_MAGIC, sizeof(PPFX::TFXPACK_MAGIC));
  PutField(&pack, 16, std::to_string(pack.size() - PPFX::TFXPACK_HEADER_SIZE));
  PutField(&pack, 32, std::to_string(text.size()));
  PutField(&pack, 48, std::to_string(names.size()));
  PutField(&pack, 56, "hlsl");
  std::memcpy(pack.data() + PPFX::TFXPACK_HEADER_SIZE, text.data(), text.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t record = directory + PPFX::TFXPACK_RECORD_SIZE * i;
    PutField(&pack, record, names[i]);
    PutField(&pack, record + PPFX::TFXPACK_RECORD_NAME_SIZE, "0");
    PutField(&pack, record + PPFX::TFXPACK_RECORD_NAME_SIZE + 16, "0");
  }
  return pack;
}

double g_smallNanosecondsPerTechnique = 0.0;

double BuildAndLookUp(benchmark::State& state, uint32_t techniques) {
  const std::vector<uint8_t> pack = MakePack(techniques);
  ID3D11DeviceContext* context = nullptr;
  if (FAILED(D3D11SWCreateDevice(0, nullptr, nullptr, &context))) {
    state.SkipWithError("no software device");
    return 0.0;
  }
  PPFX::CTinyEffect* effect = PPFX::CTinyEffect::CreateFromMemoryNew(pack.data(), context, true, pack.size());
  if (effect == nullptr || effect->GetProgramRecordCount() != 2 * techniques) {
    state.SkipWithError("the pack did not build");
    if (effect != nullptr) effect->Release();
    context->Release();
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    effect->CreateFromMemory(pack.data(), context, true, pack.size());
    for (uint32_t t = 1; t <= techniques; ++t) {
      benchmark::DoNotOptimize(effect->GetVertexProgramBlob(t));
      benchmark::DoNotOptimize(effect->GetPixelProgramBlob(t));
    }
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  effect->Release();
  context->Release();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * techniques));
  return elapsed.count() / static_cast<double>(state.iterations() * techniques);
}

void BM_Baseline_EffectOfSmallPack(benchmark::State& state) {
  g_smallNanosecondsPerTechnique = BuildAndLookUp(state, kSmallPack);
}
BENCHMARK(BM_Baseline_EffectOfSmallPack)->Unit(benchmark::kMillisecond);

void BM_EffectOfLargePack(benchmark::State& state) {
  const double perTechnique = BuildAndLookUp(state, kLargePack);
  if (g_smallNanosecondsPerTechnique > 0.0) {
    state.counters["vs_small_pack"] = perTechnique / g_smallNanosecondsPerTechnique;
  }
}
BENCHMARK(BM_EffectOfLargePack)->Unit(benchmark::kMillisecond);

}  // namespace
