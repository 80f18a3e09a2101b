// TEXSHADERSET::CreateEffect on the built-in pack (copy, parse, every table filled) against a
// strong baseline measured in the same process: five copies of the pack with memcpy plus one
// tokenising pass over its index text. The two are interleaved in every iteration, so the machine's
// drift hits both alike. "ratio" is the median of the shader set's times over the median of the
// baseline's (the goal is at most 5); medians, because on a shared machine a single descheduled
// iteration would otherwise decide the sum. "ratio_cpu" is the same on the thread's own CPU time
// (page faults included), which the other processes of a loaded machine disturb far less than the
// wall clock. "fill_handles_ms" is the lookups alone (the shader set's share; the rest is the
// effect runtime's copy and parse). "pack_bytes" and "techniques" report the pack's figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include <sys/mman.h>

#include "BenchCommon.h"
#include "GPUBuiltInEffectPack.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUTextureUtilShaderSet.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using benchcommon::Median;

// Wall-clock and thread CPU time of one measured stretch.
struct Stamp {
  std::chrono::steady_clock::time_point wall;
  double cpu;
  static Stamp Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return {std::chrono::steady_clock::now(), static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec)};
  }
};

struct Samples {
  std::vector<double> wall;
  std::vector<double> cpu;
  void Add(const Stamp& start) {
    const Stamp end = Stamp::Now();
    wall.push_back(std::chrono::duration<double>(end.wall - start.wall).count());
    cpu.push_back(end.cpu - start.cpu);
  }
};

// Tokens of the index text, split as the index reader splits them.
size_t CountTokens(const char* text, size_t size) {
  size_t tokens = 0;
  bool inToken = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    const bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '\0';
    if (!separator && !inToken) ++tokens;
    inToken = !separator;
  }
  return tokens;
}

void BM_TexShaderSetCreateEffect(benchmark::State& state) {
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) {
    state.SkipWithError("no software device");
    return;
  }
  // The kit device wraps the targets bound at its creation as back and depth buffer.
  auto texture = [device](DXGI_FORMAT format, UINT bind) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = 16, desc.Height = 8, desc.MipLevels = 1, desc.ArraySize = 1, desc.Format = format;
    desc.SampleDesc.Count = 1, desc.Usage = D3D11_USAGE_DEFAULT, desc.BindFlags = bind;
    ID3D11Texture2D* t = nullptr;
    device->CreateTexture2D(&desc, nullptr, &t);
    return t;
  };
  ID3D11Texture2D* back = texture(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* depth = texture(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11RenderTargetView* backView = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  device->CreateRenderTargetView(back, nullptr, &backView);
  device->CreateDepthStencilView(depth, nullptr, &depthView);
  context->OMSetRenderTargets(1, &backView, depthView);
  PPFX::IGPUDevice* kit = PPFX::IGPUDevice::CreateDevice(nullptr, context);
  auto releaseTargets = [&] {
    context->ClearState();
    for (IUnknown* object : std::initializer_list<IUnknown*>{backView, depthView, back, depth}) {
      if (object != nullptr) object->Release();
    }
  };
  if (kit == nullptr) {
    state.SkipWithError("no kit device");
    releaseTargets();
    context->Release();
    device->Release();
    return;
  }
  const size_t size = PPFX::GetBuiltInEffectPackSize();
  // The harness's own two pack-sized buffers (the source and the baseline's target) are mapped
  // outside the heap and faulted in up front. Taken from the heap, they decide where the shader
  // set's blocks land and whether the heap gives its top back after every iteration, and the
  // shader set's times then swing between two levels that say nothing about its code.
  const size_t pageAligned = (size + 4095) & ~size_t{4095};
  const size_t mappedBytes = 2 * pageAligned;
  void* mapped = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) {
    state.SkipWithError("no room for the pack buffers");
    kit->Release();
    releaseTargets();
    context->Release();
    device->Release();
    return;
  }
  uint8_t* source = static_cast<uint8_t*>(mapped);
  uint8_t* copy = source + pageAligned;
  uint8_t* builtIn = PPFX::AllocateBuiltInEffectPack();
  if (builtIn == nullptr) {
    state.SkipWithError("no pack copy");
    munmap(mapped, mappedBytes);
    kit->Release();
    releaseTargets();
    context->Release();
    device->Release();
    return;
  }
  std::memcpy(source, builtIn, size);
  PPFX::FreeBuiltInEffectPack(builtIn);
  const size_t textSize = static_cast<size_t>(std::strtoull(reinterpret_cast<const char*>(source) + 32, nullptr, 10));
  auto* set = new PPFX::TEXSHADERSET();
  set->Clear();

  Samples shaderSet, baseline, fill;
  size_t tokens = 0;
  uint32_t techniques = 0;
  for (auto _ : state) {
    Stamp start = Stamp::Now();
    for (int i = 0; i < 5; ++i) {
      std::memcpy(copy, source, size);
      benchmark::ClobberMemory();
    }
    tokens += CountTokens(reinterpret_cast<const char*>(copy) + 64, textSize);
    baseline.Add(start);

    start = Stamp::Now();
    if (set->CreateEffect(kit) != S_OK) {
      state.SkipWithError("CreateEffect failed");
      break;
    }
    shaderSet.Add(start);
    // The shader set's own share: every lookup again on the effect just made.
    start = Stamp::Now();
    set->FillHandles();
    fill.Add(start);
    PPFX::GPUEffectDesc desc = {};
    set->m_pEffect->GetDesc(&desc);
    techniques = desc.uiTechniques;
    set->UninitializeDevice(nullptr);
  }
  benchmark::DoNotOptimize(tokens);
  const double base = Median(baseline.wall);
  const double baseCpu = Median(baseline.cpu);
  state.counters["ratio"] = base > 0 ? Median(shaderSet.wall) / base : 0;
  state.counters["ratio_cpu"] = baseCpu > 0 ? Median(shaderSet.cpu) / baseCpu : 0;
  state.counters["shader_set_ms"] = 1000 * Median(shaderSet.wall);
  state.counters["shader_set_cpu_ms"] = 1000 * Median(shaderSet.cpu);
  state.counters["fill_handles_ms"] = 1000 * Median(fill.wall);
  state.counters["baseline_ms"] = 1000 * base;
  state.counters["baseline_cpu_ms"] = 1000 * baseCpu;
  state.counters["pack_bytes"] = static_cast<double>(size);
  state.counters["techniques"] = techniques;
  delete set;
  munmap(mapped, mappedBytes);
  kit->Release();
  releaseTargets();
  context->Release();
  device->Release();
}
BENCHMARK(BM_TexShaderSetCreateEffect)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
