// The full-option tone map (Reinhard curve with exposure, colour matrix, gamma, simulated vignette,
// dither and film grain, scene plus glare) at 1920 x 1080 on the software device, against the
// one-tap copy (DrawRectGPU_MadT1_Sn) of the same source into the same target. The two take
// turns in every iteration, each ended by a one-texel read-back so that the device has finished;
// "ratio" is the tone map's median time over the copy's median time. BM_TonemapFrameFormVsCopy: the
// demonstration frame's form (the Reinhard curve alone on scene plus glare, no other option) into a
// 1280 x 720 RGBA8 target, on the device thread count of the argument.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <vector>

#include "BenchCommon.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using benchcommon::MakeTexture;
using benchcommon::Median;

struct ToneBench {
  UINT width, height;
  DXGI_FORMAT target;
  bool fullOptions;
  UINT threads;
};

void RunTonemapVsCopy(benchmark::State& state, const ToneBench& b) {
  const UINT kWidth = b.width, kHeight = b.height;
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (!benchcommon::OpenDevice(state, &device, &context, b.threads)) return;
  std::vector<float> texels(4 * kWidth * kHeight);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<float>((i * 2654435761u) % 1000u) / 250.0f;
  ID3D11Texture2D* target = MakeTexture(device, kWidth, kHeight, b.target, D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* depth = MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11Texture2D* scene = MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT,
                                       D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, texels.data(),
                                       kWidth * 16);
  ID3D11Texture2D* probe = MakeTexture(device, 1, 1, b.target, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
  ID3D11RenderTargetView* targetView = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  ID3D11ShaderResourceView* sceneView = nullptr;
  device->CreateRenderTargetView(target, nullptr, &targetView);
  device->CreateDepthStencilView(depth, nullptr, &depthView);
  device->CreateShaderResourceView(scene, nullptr, &sceneView);
  context->OMSetRenderTargets(1, &targetView, depthView);
  PPFX::IGPUDevice* kit = PPFX::IGPUDevice::CreateDevice(nullptr, context);
  PPFX::CTextureUtil* util = kit != nullptr ? PPFX::CSingleTextureUtil::Acquire() : nullptr;
  PPFX::IGPUTexture* source =
      kit != nullptr ? PPFX::IGPUTexture::CreateTexture_GPUDEVICETEXTURE(kit, sceneView, DXGI_FORMAT_R32G32B32A32_FLOAT,
                                                                         "scene")
                     : nullptr;
  if (util == nullptr || source == nullptr || util->InitializeDevice(kit) != S_OK) {
    state.SkipWithError("no texture utility");
  } else {
    context->OMSetRenderTargets(1, &targetView, nullptr);
    const PPFX::GPUViewport viewport{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    kit->SetViewport(&viewport);
    const auto finish = [&] { benchcommon::WaitForTexel(context, probe, target); };
    const float rects[12] = {0, 0, 1, 1, 0, 0, 1, 1, -1.7778f, -1, 1.7778f, 1};
    const float matrix[16] = {0.9f, 0.05f, 0.05f, 0, 0.05f, 0.9f, 0.05f, 0, 0.05f, 0.05f, 0.9f, 0, 0.01f, 0, 0, 1};
    const float second[4] = {0, 0, 0, 1};
    using Clock = std::chrono::steady_clock;
    std::vector<double> copies, tonemaps;
    bool failed = false;
    for (auto _ : state) {
      auto start = Clock::now();
      failed |= util->DrawRectGPU_MadT1_Sn(0, 0, kWidth, kHeight, 0, 0, 1, 1, 1, nullptr, nullptr, source, 0, 0) < 0;
      finish();
      copies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      if (b.fullOptions) {
        failed |= util->DrawRectGPU_TonemapHDR(0, 0, kWidth, kHeight, rects, 1.5f, 0.25f, source, source, 2.2f, 2,
                                               8.0f, 1.0f, nullptr, -3.4028235e38f, matrix, nullptr, 1.0f, 4.0f, 0.6f,
                                               0.3f, nullptr, nullptr, nullptr, second, 1.0f, false, false, 0.5f, 0.5f,
                                               0.0f, 0.0f, 1.0f, 1.7778f, true, 0) < 0;
      } else {
        const float plainRects[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
        failed |= util->DrawRectGPU_TonemapHDR(0, 0, kWidth, kHeight, plainRects, 1.0f, 0.25f, source, source, 1.0f,
                                               2, 8.0f, 1.0f, nullptr, 0.0f, nullptr, nullptr, 0.0f, 0.0f, 0.5f, 0.0f,
                                               nullptr, nullptr, nullptr, nullptr, 0.0f, false, false, 0.0f, 0.0f,
                                               0.0f, 0.0f, 1.0f, 1.0f, false, 0) < 0;
      }
      finish();
      tonemaps.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("a pass failed");
    const double copy = Median(copies), tonemap = Median(tonemaps);
    state.counters["ratio"] = copy > 0 ? tonemap / copy : 0;
    state.counters["copy_ms"] = 1000 * copy;
    state.counters["tonemap_ms"] = 1000 * tonemap;
  }
  if (source != nullptr) source->Release();
  if (util != nullptr) PPFX::CSingleTextureUtil::Release();
  if (kit != nullptr) kit->Release();
  context->ClearState();
  for (IUnknown* object : std::initializer_list<IUnknown*>{targetView, depthView, sceneView, target, depth, scene,
                                                           probe}) {
    if (object != nullptr) object->Release();
  }
  context->Release();
  device->Release();
}
void BM_TonemapFullOptionsVsCopy(benchmark::State& state) {
  RunTonemapVsCopy(state, {1920, 1080, DXGI_FORMAT_R32G32B32A32_FLOAT, true, 0});
}
BENCHMARK(BM_TonemapFullOptionsVsCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TonemapFrameFormVsCopy(benchmark::State& state) {
  RunTonemapVsCopy(state, {1280, 720, DXGI_FORMAT_R8G8B8A8_UNORM, false, static_cast<UINT>(state.range(0))});
}
BENCHMARK(BM_TonemapFrameFormVsCopy)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
