// FloatToHalf over a buffer of mixed magnitudes, against the plainest 32-to-16-bit conversion loop
// (keeping the top half of each float) run in the same process. The converting benchmark reports
// its time per value as a ratio to the baseline's ("vs_baseline").
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <vector>

#include "GPUUtil.h"

namespace {

constexpr size_t kValueCount = 1 << 14;

const std::vector<float>& Inputs() {
  static const std::vector<float> values = [] {
    std::vector<float> v(kValueCount);
    uint32_t state = 0x12345678u;
    for (float& value : v) {
      state = state * 1664525u + 1013904223u;
      // Spread over subnormal, normal and saturating half ranges, both signs.
      const float unit = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
      const int exponent = static_cast<int>(state % 48) - 28;
      value = ((state & 1u) != 0 ? -1.0f : 1.0f) * std::ldexp(1.0f + unit, exponent);
    }
    return v;
  }();
  return values;
}

double g_baselineNanosecondsPerValue = 0.0;

template <class Convert>
double RunLoop(benchmark::State& state, Convert convert) {
  const std::vector<float>& in = Inputs();
  std::vector<uint16_t> out(in.size());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = convert(in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  return elapsed.count() / static_cast<double>(state.iterations() * in.size());
}

void BM_Baseline_TruncateTo16Bits(benchmark::State& state) {
  g_baselineNanosecondsPerValue =
      RunLoop(state, [](float value) { return static_cast<uint16_t>(std::bit_cast<uint32_t>(value) >> 16); });
}
BENCHMARK(BM_Baseline_TruncateTo16Bits);

void BM_FloatToHalf(benchmark::State& state) {
  const double perValue = RunLoop(state, [](float value) { return PPFX::FloatToHalf(value); });
  if (g_baselineNanosecondsPerValue > 0.0) state.counters["vs_baseline"] = perValue / g_baselineNanosecondsPerValue;
}
BENCHMARK(BM_FloatToHalf);

}  // namespace
