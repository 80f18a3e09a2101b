// What the pass benchmarks share: the median of interleaved repetitions, and the software device
// and plain textures on it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "d3d11.h"
#include "d3d11sw.h"

namespace benchcommon {

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

// A software device and its immediate context on `threads` device threads (0: the device's own
// count, one per processor); false, with the benchmark skipped, when no device can be made.
inline bool OpenDevice(benchmark::State& state, ID3D11Device** device, ID3D11DeviceContext** context, UINT threads) {
  if (D3D11SWCreateDevice(0, device, nullptr, context) != S_OK) {
    state.SkipWithError("no software device");
    return false;
  }
  if (threads != 0) d3d11sw::GetTestAids(*device)->SetThreadCount(threads);
  return true;
}

// As above, on the benchmark's first argument as its thread count.
inline bool OpenDevice(benchmark::State& state, ID3D11Device** device, ID3D11DeviceContext** context) {
  return OpenDevice(state, device, context, static_cast<UINT>(state.range(0)));
}

// Waits for the device to finish what writes `source` by copying its first texel into `probe` (a
// staging texture of its format) and mapping it.
inline void WaitForTexel(ID3D11DeviceContext* context, ID3D11Texture2D* probe, ID3D11Resource* source) {
  const D3D11_BOX box{0, 0, 0, 1, 1, 1};
  context->CopySubresourceRegion(probe, 0, 0, 0, 0, source, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  context->Map(probe, 0, D3D11_MAP_READ, 0, &mapped);
  benchmark::DoNotOptimize(mapped.pData);
  context->Unmap(probe, 0);
}

// One level, one sample; null when the device refuses the description.
inline ID3D11Texture2D* MakeTexture(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT format, UINT bind,
                                    D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0,
                                    const void* data = nullptr, UINT pitch = 0) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = w, desc.Height = h, desc.MipLevels = 1, desc.ArraySize = 1, desc.Format = format;
  desc.SampleDesc.Count = 1, desc.Usage = usage, desc.BindFlags = bind, desc.CPUAccessFlags = cpu;
  const D3D11_SUBRESOURCE_DATA initial{data, pitch, 0};
  ID3D11Texture2D* t = nullptr;
  device->CreateTexture2D(&desc, data != nullptr ? &initial : nullptr, &t);
  return t;
}

// Wall times of two steps run alternately, once each per benchmark iteration, the order swapping
// every round so that neither always finds the other's cache; the iteration time is the first
// step's. A step answers whether it succeeded.
struct InterleavedTimes {
  std::vector<double> first, second;
  bool failed = false;
};

template <typename First, typename Second>
InterleavedTimes RunInterleaved(benchmark::State& state, First first, Second second) {
  using Clock = std::chrono::steady_clock;
  InterleavedTimes times;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const auto start = Clock::now();
      const bool firstTurn = (round + k) % 2 == 0;
      times.failed |= !(firstTurn ? first() : second());
      (firstTurn ? times.first : times.second)
          .push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetIterationTime(times.first.back());
    ++round;
  }
  if (times.failed) state.SkipWithError("a step failed");
  return times;
}

// As RunInterleaved, for steps that time only their own part (recording but not playback, say)
// and answer those seconds.
template <typename First, typename Second>
InterleavedTimes RunInterleavedSelfTimed(benchmark::State& state, First first, Second second) {
  InterleavedTimes times;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        times.first.push_back(first());
      } else {
        times.second.push_back(second());
      }
    }
    state.SetIterationTime(times.first.back());
    ++round;
  }
  return times;
}

// The two medians in milliseconds and the first over the second, as counters named by the steps.
inline void ReportRatio(benchmark::State& state, const InterleavedTimes& times, const char* first,
                        const char* second) {
  const double a = Median(times.first), b = Median(times.second);
  state.counters[std::string(first) + "_ms"] = a * 1e3;
  state.counters[std::string(second) + "_ms"] = b * 1e3;
  state.counters[std::string(first) + "_vs_" + second] = b > 0 ? a / b : 0;
}

}  // namespace benchcommon
