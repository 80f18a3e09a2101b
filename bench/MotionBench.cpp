// The 8-tap velocity blur (DrawRectGPU_MotionBlurVelocity, the depth-tested directional form, pair
// 0) at 1920 x 1080 on the software device, against the one-tap copy (DrawRectGPU_MadT1_Sn) of the
// same colour source into the same target. The two take turns in every iteration, each ended by a
// one-texel read-back so that the device has finished; "ratio" is the blur's median time over the
// copy's median time.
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

constexpr UINT kWidth = 1920, kHeight = 1080;
constexpr uint32_t kTaps = 8;

void BM_VelocityBlur8VsCopy(benchmark::State& state) {
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) {
    state.SkipWithError("no software device");
    return;
  }
  std::vector<float> colours(4 * kWidth * kHeight), velocities(4 * kWidth * kHeight);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<float>((i * 2654435761u) % 1000u) / 250.0f;
  // A motion of a few pixels per tap that turns over the screen, and two depth layers so that the
  // depth test cuts some taps.
  for (UINT y = 0; y < kHeight; ++y) {
    for (UINT x = 0; x < kWidth; ++x) {
      float* v = &velocities[4 * (size_t{y} * kWidth + x)];
      v[0] = (1.0f + 2.0f * static_cast<float>(x) / kWidth) / kWidth;
      v[1] = (1.0f - 2.0f * static_cast<float>(y) / kHeight) / kHeight;
      v[2] = ((x / 64 + y / 64) % 2 == 0) ? 0.2f : 0.6f;
      v[3] = 0.0f;
    }
  }
  ID3D11Texture2D* target =
      MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* depth =
      MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11Texture2D* colour =
      MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_SHADER_RESOURCE,
                  D3D11_USAGE_DEFAULT, 0, colours.data(), kWidth * 16);
  ID3D11Texture2D* motion =
      MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_SHADER_RESOURCE,
                  D3D11_USAGE_DEFAULT, 0, velocities.data(), kWidth * 16);
  ID3D11Texture2D* probe =
      MakeTexture(device, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
  ID3D11RenderTargetView* targetView = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  ID3D11ShaderResourceView* colourView = nullptr;
  ID3D11ShaderResourceView* motionView = nullptr;
  device->CreateRenderTargetView(target, nullptr, &targetView);
  device->CreateDepthStencilView(depth, nullptr, &depthView);
  device->CreateShaderResourceView(colour, nullptr, &colourView);
  device->CreateShaderResourceView(motion, nullptr, &motionView);
  context->OMSetRenderTargets(1, &targetView, depthView);
  PPFX::IGPUDevice* kit = PPFX::IGPUDevice::CreateDevice(nullptr, context);
  PPFX::CTextureUtil* util = kit != nullptr ? PPFX::CSingleTextureUtil::Acquire() : nullptr;
  PPFX::IGPUTexture* source = kit != nullptr ? PPFX::IGPUTexture::CreateTexture_GPUDEVICETEXTURE(
                                                   kit, colourView, DXGI_FORMAT_R32G32B32A32_FLOAT, "colour")
                                             : nullptr;
  PPFX::IGPUTexture* velocity = kit != nullptr ? PPFX::IGPUTexture::CreateTexture_GPUDEVICETEXTURE(
                                                     kit, motionView, DXGI_FORMAT_R32G32B32A32_FLOAT, "velocity")
                                               : nullptr;
  if (util == nullptr || source == nullptr || velocity == nullptr || util->InitializeDevice(kit) != S_OK) {
    state.SkipWithError("no texture utility");
  } else {
    context->OMSetRenderTargets(1, &targetView, nullptr);
    const PPFX::GPUViewport viewport{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    kit->SetViewport(&viewport);
    const auto finish = [&] {
      const D3D11_BOX box{0, 0, 0, 1, 1, 1};
      context->CopySubresourceRegion(probe, 0, 0, 0, 0, target, 0, &box);
      D3D11_MAPPED_SUBRESOURCE mapped{};
      context->Map(probe, 0, D3D11_MAP_READ, 0, &mapped);
      benchmark::DoNotOptimize(mapped.pData);
      context->Unmap(probe, 0);
    };
    const float decode[4] = {1, 1, 0, 0}, step[2] = {1, 1};
    const auto blur = [&] {
      return util->DrawRectGPU_MotionBlurVelocity(0, 0, kWidth, kHeight, 0, 0, 1, 1, kTaps, decode, step,
                                                  2.0f / kHeight, 0.0f, 0.25f, 0.0f, false, nullptr, velocity, source,
                                                  0, 0);
    };
    using Clock = std::chrono::steady_clock;
    std::vector<double> copies, blurs;
    bool failed = blur() < 0;
    for (auto _ : state) {
      auto start = Clock::now();
      failed |= util->DrawRectGPU_MadT1_Sn(0, 0, kWidth, kHeight, 0, 0, 1, 1, 1, nullptr, nullptr, source, 0, 0) < 0;
      finish();
      copies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      failed |= blur() < 0;
      finish();
      blurs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("a pass failed");
    const double copy = Median(copies), blurred = Median(blurs);
    state.counters["ratio"] = copy > 0 ? blurred / copy : 0;
    state.counters["copy_ms"] = 1000 * copy;
    state.counters["velocity_blur_ms"] = 1000 * blurred;
  }
  if (velocity != nullptr) velocity->Release();
  if (source != nullptr) source->Release();
  if (util != nullptr) PPFX::CSingleTextureUtil::Release();
  if (kit != nullptr) kit->Release();
  context->ClearState();
  for (IUnknown* object : std::initializer_list<IUnknown*>{targetView, depthView, colourView, motionView, target, depth,
                                                           colour, motion, probe}) {
    if (object != nullptr) object->Release();
  }
  context->Release();
  device->Release();
}
BENCHMARK(BM_VelocityBlur8VsCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
