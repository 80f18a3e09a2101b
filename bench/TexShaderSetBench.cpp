// TEXSHADERSET::CreateEffect on the built-in pack (copy, parse, every table filled) against a
// strong baseline measured in the same process: five copies of the pack with memcpy plus one
// tokenising pass over its index text. The two are interleaved in every iteration, so the machine's
// drift hits both alike; "ratio" is the shader set's time over the baseline's (the goal is at most
// 5). "fill_handles_ms" is the lookups alone (the shader set's share; the rest is the effect
// runtime's copy and parse). "pack_bytes" and "techniques" report the pack's figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "GPUBuiltInEffectPack.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUTextureUtilShaderSet.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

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
  uint8_t* source = PPFX::AllocateBuiltInEffectPack();
  std::vector<uint8_t> copy(size);
  const size_t textSize = static_cast<size_t>(std::strtoull(reinterpret_cast<const char*>(source) + 32, nullptr, 10));
  auto* set = new PPFX::TEXSHADERSET();
  set->Clear();

  using Clock = std::chrono::steady_clock;
  double shaderSet = 0, baseline = 0, fill = 0;
  size_t tokens = 0;
  uint32_t techniques = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
      std::memcpy(copy.data(), source, size);
      benchmark::ClobberMemory();
    }
    tokens += CountTokens(reinterpret_cast<const char*>(copy.data()) + 64, textSize);
    baseline += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    if (set->CreateEffect(kit) != S_OK) {
      state.SkipWithError("CreateEffect failed");
      break;
    }
    shaderSet += std::chrono::duration<double>(Clock::now() - start).count();
    // The shader set's own share: every lookup again on the effect just made.
    start = Clock::now();
    set->FillHandles();
    fill += std::chrono::duration<double>(Clock::now() - start).count();
    PPFX::GPUEffectDesc desc = {};
    set->m_pEffect->GetDesc(&desc);
    techniques = desc.uiTechniques;
    set->UninitializeDevice(nullptr);
  }
  benchmark::DoNotOptimize(tokens);
  state.counters["ratio"] = baseline > 0 ? shaderSet / baseline : 0;
  state.counters["shader_set_ms"] = 1000 * shaderSet / static_cast<double>(state.iterations());
  state.counters["fill_handles_ms"] = 1000 * fill / static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1000 * baseline / static_cast<double>(state.iterations());
  state.counters["pack_bytes"] = static_cast<double>(size);
  state.counters["techniques"] = techniques;
  delete set;
  PPFX::FreeBuiltInEffectPack(source);
  kit->Release();
  releaseTargets();
  context->Release();
  device->Release();
}
BENCHMARK(BM_TexShaderSetCreateEffect)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
