// The post-effect object's Initialize and Uninitialize at 1280 x 720 with the bridge's flags on
// the software device, against creating and releasing plain render-target textures of the same
// total size (what the kit device counts as held after Initialize). The two take turns in every
// iteration; "ratio" is the medians' quotient. Recording only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>
#include <vector>

#include "BenchCommon.h"
#include "GPUInterfaceDevice.h"
#include "GPUPostEffectObject.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using benchcommon::MakeTexture;
using benchcommon::Median;

constexpr UINT kWidth = 1280, kHeight = 720;
constexpr uint32_t kBridgeFlags = 0x18a6800e;

// Both sides are timed by hand with a steady clock inside the iteration, and the counters come
// from the medians of those samples. The library's own time per iteration therefore covers both
// sides together and is not the figure to compare.
void BM_PostEffectInitializeVsTextures(benchmark::State& state) {
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) {
    state.SkipWithError("no software device");
    return;
  }
  ID3D11Texture2D* target = MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* depth = MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11RenderTargetView* targetView = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  device->CreateRenderTargetView(target, nullptr, &targetView);
  device->CreateDepthStencilView(depth, nullptr, &depthView);
  // Initialize is passed the context but no size or views, so the 1280 x 720 target is set up
  // here. It runs before each Initialize, outside the hand-timed span.
  const auto bind = [&] {
    context->OMSetRenderTargets(1, &targetView, depthView);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight), 0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
  };
  const PPFX::CPostEffect::DeviceParam param{context, 1, nullptr};

  // The bytes one initialisation holds on the device decide the baseline's share.
  uint64_t bytes = 0;
  {
    bind();
    PPFX::CPostEffect effect;
    if (effect.Initialize(&param, 3, 3, kBridgeFlags, nullptr) == S_OK) {
      bytes = effect.GetGPUDevice()->GetGPUAllocatedMemorySizeInBytes();
    }
  }
  // Zero doubles as the failure mark, since bytes is written only after a successful Initialize.
  // The loop is then skipped, but the releases at the end still run.
  if (bytes == 0) {
    state.SkipWithError("Initialize failed");
  } else {
    const uint64_t plane = uint64_t{kWidth} * kHeight * 4;
    const uint64_t whole = bytes / plane;
    // The remainder becomes one shorter texture, and a last partial row of under 5120 bytes is
    // dropped. For example, 10,000,000 bytes give 2 whole planes of 3,686,400 and 2,627,200 left
    // over, hence 513 rows.
    const UINT restRows = static_cast<UINT>((bytes % plane) / (uint64_t{kWidth} * 4));
    using Clock = std::chrono::steady_clock;
    std::vector<double> creations, initializations;
    bool failed = false;
    std::vector<ID3D11Texture2D*> made;
    for (auto _ : state) {
      auto start = Clock::now();
      for (uint64_t i = 0; i < whole; ++i) {
        made.push_back(MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET));
      }
      // A texture of height zero is not valid in Direct3D 11, so an exact multiple of a plane gets
      // no extra one.
      if (restRows > 0) {
        made.push_back(MakeTexture(device, kWidth, restRows, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET));
      }
      // Releasing starts only once all textures exist, so the full total is held at once, and it
      // counts towards the creation time.
      for (ID3D11Texture2D* texture : made) {
        failed |= texture == nullptr;
        if (texture != nullptr) texture->Release();
      }
      made.clear();
      creations.push_back(std::chrono::duration<double>(Clock::now() - start).count());

      bind();
      start = Clock::now();
      {
        PPFX::CPostEffect effect;
        failed |= effect.Initialize(&param, 3, 3, kBridgeFlags, nullptr) != S_OK;
        failed |= effect.Uninitialize(nullptr) != S_OK;
      }
      // The clock is read after the inner scope closes, so the object's destructor is included
      // along with Uninitialize.
      initializations.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("a creation failed");
    const double creation = Median(creations), initialization = Median(initializations);
    state.counters["ratio"] = creation > 0 ? initialization / creation : 0;
    state.counters["textures_ms"] = 1000 * creation;
    state.counters["initialize_ms"] = 1000 * initialization;
    state.counters["device_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  }
  // Unbinds the views first, so that the context no longer holds references to them when they are
  // released.
  context->ClearState();
  for (IUnknown* object : std::initializer_list<IUnknown*>{targetView, depthView, target, depth}) {
    if (object != nullptr) object->Release();
  }
  context->Release();
  device->Release();
}
BENCHMARK(BM_PostEffectInitializeVsTextures)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
