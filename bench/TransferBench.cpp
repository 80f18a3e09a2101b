// The device's clears and copies of a 1280 x 720 RGBA16F target (7.4 MB: a colour clear, a whole
// copy and a copy of a box one texel in from every edge) on the device thread count of the
// argument, against the same bytes set and copied by a plain memset and memcpy on the calling
// thread. The two take turns (RunInterleaved); "ratio" is the device's median time over the plain
// loop's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "BenchCommon.h"
#include "d3d11.h"
#include "d3d11sw.h"

namespace {

using benchcommon::MakeTexture;
using benchcommon::Median;

constexpr UINT kWidth = 1280, kHeight = 720, kTexel = 8;

void BM_TransferThreads(benchmark::State& state) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (!benchcommon::OpenDevice(state, &device, &context)) return;
  const size_t bytes = size_t{kWidth} * kHeight * kTexel;
  std::vector<uint8_t> pattern(bytes);
  for (size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  ID3D11Texture2D* source = MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                        D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, pattern.data(),
                                        kWidth * kTexel);
  ID3D11Texture2D* target =
      MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* view = nullptr;
  if (source == nullptr || target == nullptr || device->CreateRenderTargetView(target, nullptr, &view) != S_OK) {
    state.SkipWithError("no textures");
  } else {
    std::vector<uint8_t> plainSource = pattern, plainTarget(bytes);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const D3D11_BOX box{1, 1, 0, kWidth - 1, kHeight - 1, 1};
    const auto onDevice = [&] {
      context->ClearRenderTargetView(view, colour);
      context->CopyResource(target, source);
      context->CopySubresourceRegion(target, 0, 0, 0, 0, source, 0, &box);
      return true;
    };
    const auto plain = [&] {
      std::memset(plainTarget.data(), 0x3C, bytes);
      std::memcpy(plainTarget.data(), plainSource.data(), bytes);
      const size_t row = size_t{kWidth} * kTexel, boxRow = size_t{kWidth - 2} * kTexel;
      for (UINT y = 1; y + 1 < kHeight; ++y) {
        std::memcpy(plainTarget.data() + (y - 1) * row, plainSource.data() + y * row + kTexel, boxRow);
      }
      benchmark::DoNotOptimize(plainTarget.data());
      return true;
    };
    const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(state, onDevice, plain);
    const double deviceMs = 1000 * Median(times.first), plainMs = 1000 * Median(times.second);
    state.counters["device_ms"] = deviceMs;
    state.counters["plain_ms"] = plainMs;
    state.counters["ratio"] = plainMs > 0 ? deviceMs / plainMs : 0;
  }
  for (IUnknown* object : std::initializer_list<IUnknown*>{view, target, source}) {
    if (object != nullptr) object->Release();
  }
  context->Release();
  device->Release();
}
BENCHMARK(BM_TransferThreads)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);


// The copies a frame makes (its journal, at 1280 x 720): every one copies a whole subresource
// into a texture of the same size and format, 4-byte texels, one level, one slice, and each pair
// of textures is its own, last touched a pass or more before, so most of the bytes come from
// memory rather than the cache. Shapes 0 to 3 are the sizes that carry the time, each copied
// between enough pairs (at least 48 MiB in all) that the copies find their bytes in memory as the
// frame's do; shape 4 is the frame's whole set, one pair per copy. The device on the thread count
// of the first argument against one plain memcpy per copy on the calling thread, taking turns;
// "ratio" as above.
struct CopyShape {
  UINT width, height, count;
};
constexpr CopyShape kFrameCopies[] = {{1280, 720, 22}, {1280, 1490, 2}, {640, 360, 13}, {480, 270, 13},
                                      {640, 820, 2},   {320, 720, 2},   {320, 180, 8},  {240, 135, 3},
                                      {160, 90, 4},    {120, 68, 4},    {128, 64, 1},   {60, 34, 3}};
constexpr int kShapeOf[] = {0, 2, 3, 6};  // the single shapes, by the second argument
constexpr size_t kColdBytes = size_t{48} << 20;

void BM_FrameCopies(benchmark::State& state) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (!benchcommon::OpenDevice(state, &device, &context)) return;
  const int which = static_cast<int>(state.range(1));
  struct Pair {
    ID3D11Texture2D* source = nullptr;
    ID3D11Texture2D* target = nullptr;
    std::vector<uint8_t> plainSource, plainTarget;
  };
  std::vector<Pair> pairs;
  bool made = true;
  const auto addPairs = [&](UINT width, UINT height, size_t count) {
    const size_t bytes = size_t{width} * height * 4;
    for (size_t n = 0; n < count; ++n) {
      Pair pair;
      pair.plainSource.resize(bytes);
      for (size_t k = 0; k < bytes; ++k) pair.plainSource[k] = static_cast<uint8_t>((k + n) * 2654435761u >> 24);
      pair.plainTarget.resize(bytes, 1);
      pair.source = MakeTexture(device, width, height, DXGI_FORMAT_R8G8B8A8_TYPELESS,
                                D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT, 0,
                                pair.plainSource.data(), width * 4);
      pair.target = MakeTexture(device, width, height, DXGI_FORMAT_R8G8B8A8_TYPELESS,
                                D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
      made &= pair.source != nullptr && pair.target != nullptr;
      pairs.push_back(std::move(pair));
    }
  };
  if (which < 4) {
    const CopyShape& shape = kFrameCopies[kShapeOf[which]];
    const size_t pairBytes = size_t{shape.width} * shape.height * 4 * 2;
    addPairs(shape.width, shape.height, (kColdBytes + pairBytes - 1) / pairBytes);
  } else {
    for (const CopyShape& shape : kFrameCopies) addPairs(shape.width, shape.height, shape.count);
  }
  if (!made) {
    state.SkipWithError("no textures");
  } else {
    const auto onDevice = [&] {
      for (const Pair& p : pairs) context->CopySubresourceRegion(p.target, 0, 0, 0, 0, p.source, 0, nullptr);
      return true;
    };
    const auto plain = [&] {
      for (Pair& p : pairs) {
        std::memcpy(p.plainTarget.data(), p.plainSource.data(), p.plainSource.size());
        benchmark::DoNotOptimize(p.plainTarget.data());
      }
      return true;
    };
    const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(state, onDevice, plain);
    const double deviceMs = 1000 * Median(times.first), plainMs = 1000 * Median(times.second);
    state.counters["copies"] = static_cast<double>(pairs.size());
    state.counters["device_ms"] = deviceMs;
    state.counters["plain_ms"] = plainMs;
    state.counters["ratio"] = plainMs > 0 ? deviceMs / plainMs : 0;
  }
  for (Pair& p : pairs) {
    if (p.source != nullptr) p.source->Release();
    if (p.target != nullptr) p.target->Release();
  }
  context->Release();
  device->Release();
}
BENCHMARK(BM_FrameCopies)
    ->ArgsProduct({{1, 2, 8}, {0, 1, 2, 3, 4}})
    ->ArgNames({"threads", "shape"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

}  // namespace
