// The glare of a frame ("Standard" with the anamorphic flare and one light shaft: base 480 x 270
// from a 1920 x 1080 RGBA16F scene through the source downsample chain) and the tonemap of scene plus glare into a 1920 x 1080 RGBA8 target,
// each against one full-size RGBA16F Resample copy of the scene, with 1 and 8 device threads. The
// three take turns in every iteration, each ended by a one-texel read-back so that the device has
// finished; the ratios are medians over the copy's median. The star, flare, ghost and shaft steps
// are then run once more on their own after each frame, for their shares of the glare's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <initializer_list>
#include <vector>

#include "BenchCommon.h"
#include "GPUGlareDef.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

// Builds a stack of dependent objects (device, back buffer, kit device, texture utility, three
// render targets and a glare renderer), times passes on it, then takes it down in reverse. A
// missing link leaves later pointers null, so the measured block is skipped while the releases
// still run. Inside the loop one scene texture feeds the copy, the glare and the tonemap, and each
// timed span appends its seconds to its own vector. The counters are worked out from those vectors
// once the loop has ended.
#define PPFX_SOURCE_FILE "GlareBench.cpp"

namespace {

using benchcommon::Median;

constexpr UINT kWidth = 1920, kHeight = 1080;

// The kit device is set before the size and format. The caller owns the returned target and has to
// Release it; null comes back only when the allocation yields nothing.
PPFX::CRenderTexture* MakeTarget(PPFX::IGPUDevice* kit, UINT w, UINT h, DXGI_FORMAT format) {
  auto* t = PFX_NEW("bench") PPFX::CRenderTexture("bench");
  if (t == nullptr) return nullptr;
  t->InitializeDevice(kit);
  t->InitializeWith(0, w, h, format);
  return t;
}

void BM_GlareBloomAndTonemapVsResample(benchmark::State& state) {
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (!benchcommon::OpenDevice(state, &device, &context)) return;
  // The kit device takes the bound target as its back buffer.
  D3D11_TEXTURE2D_DESC backDesc = {};
  backDesc.Width = kWidth, backDesc.Height = kHeight, backDesc.MipLevels = 1, backDesc.ArraySize = 1;
  backDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM, backDesc.SampleDesc.Count = 1;
  backDesc.Usage = D3D11_USAGE_DEFAULT, backDesc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* backView = nullptr;
  device->CreateTexture2D(&backDesc, nullptr, &back);
  if (back != nullptr) device->CreateRenderTargetView(back, nullptr, &backView);
  context->OMSetRenderTargets(1, &backView, nullptr);
  PPFX::IGPUDevice* kit = PPFX::IGPUDevice::CreateDevice(nullptr, context);
  // Acquire is paired with the Release at the end, which is due even if InitializeDevice below
  // fails. Without a kit device util stays null, so that case also ends in "no texture utility".
  PPFX::CTextureUtil* util = kit != nullptr ? PPFX::CSingleTextureUtil::Acquire() : nullptr;
  PPFX::CRenderTexture* scene = nullptr;
  PPFX::CRenderTexture* copy = nullptr;
  PPFX::CRenderTexture* output = nullptr;
  PPFX::CRenderGlare* glare = nullptr;
  ID3D11Texture2D* probe = nullptr;
  if (util != nullptr && util->InitializeDevice(kit) == S_OK) {
    scene = MakeTarget(kit, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT);
    copy = MakeTarget(kit, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT);
    output = MakeTarget(kit, kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM);
    PPFX::GLARE_INITPARAM param;
    // The base is a quarter of the source on each side: 1920 / 4 = 480 and 1080 / 4 = 270.
    param.uiWidth = 480;
    param.uiHeight = 270;
    param.uiSourceWidth = kWidth;
    param.uiSourceHeight = kHeight;
    param.bSourceDownsampleChain = 1;
    param.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
    param.nMaxStarLines = 8;
    param.bLightShaft = 1;
    param.nLightShafts = 1;
    glare = PFX_NEW("bench") PPFX::CRenderGlare("bench");
    // Initialize has to succeed before InitializeDevice is tried. On failure glare stays non-null
    // for the release below, and the benchmark loop runs no iterations once SkipWithError has been
    // called.
    if (glare != nullptr && (glare->Initialize(param) != S_OK || glare->InitializeDevice(kit) != S_OK)) {
      state.SkipWithError("no glare");
    } else if (glare != nullptr) {
      const float white[4] = {1, 1, 1, 1}, vector[4] = {1, 1, 1, 0}, centre[2] = {0.5f, 0.5f};
      glare->m_bAnamorphicFlare = 1;
      glare->SetLightShaftSource(0, white, 1.0f, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f);
      glare->SetLightShaftMaskVector(0, vector);
      glare->SetLightShaftScreenPosition(0, centre);
      glare->m_nActiveLightShafts = 1;
    }
  } else {
    state.SkipWithError("no texture utility");
  }
  D3D11_TEXTURE2D_DESC probeDesc = {};
  probeDesc.Width = probeDesc.Height = probeDesc.MipLevels = probeDesc.ArraySize = 1;
  probeDesc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  probeDesc.SampleDesc.Count = 1;
  // A staging texture with CPU read access can be mapped; the render targets, in default memory,
  // cannot.
  probeDesc.Usage = D3D11_USAGE_STAGING;
  probeDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  device->CreateTexture2D(&probeDesc, nullptr, &probe);

  if (scene != nullptr && copy != nullptr && output != nullptr && glare != nullptr && scene->GetTexture() != nullptr &&
      probe != nullptr) {
    // Four half floats per texel, two bytes each, which makes the row pitch kWidth * 8 = 15360
    // bytes in the upload below.
    std::vector<uint16_t> texels(4 * kWidth * kHeight);
    for (size_t i = 0; i < texels.size(); ++i) {
      // Repeatable noise from 0 to 9.99, so that runs see the same scene and many values lie above
      // 1. For i = 1, 2654435761 % 1000 = 761, which gives 7.61.
      texels[i] = PPFX::FloatToHalf(static_cast<float>((i * 2654435761u) % 1000u) / 100.0f);
    }
    context->UpdateSubresource(scene->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kWidth * 8, 0);
    const auto finish = [&](PPFX::CRenderTexture* t) {
      PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
      benchcommon::WaitForTexel(context, probe, t->GetTexture()->GetD3DResource());
    };
    const float white[4] = {1, 1, 1, 1};
    using Clock = std::chrono::steady_clock;
    std::vector<double> copies, glares, tonemaps, stars, flares, ghosts, shafts;
    // Times one glare step by itself. The read-back is of the glare result whichever step ran, and
    // its cost is part of the measured time, so the shares need not add up to 1.
    const auto step = [&](std::vector<double>& times, auto&& run) {
      const auto begin = Clock::now();
      run();
      PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
      finish(glare->m_pGlareResult);
      times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    };
    bool failed = false;
    for (auto _ : state) {
      auto start = Clock::now();
      // Failures are negative results and accumulate in the flag, so a failing pass does not end
      // the loop; the error is raised after it.
      failed |= util->Resample(scene, copy, 0, white) < 0;
      finish(copy);
      copies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      failed |= glare->GenerateGlare(scene, 1.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f, 3, nullptr, 1.0f / 60, 0.0f, 0, 0,
                                     nullptr) < 0;
      finish(glare->m_pGlareResult);
      glares.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      // The steps are handed only the utility, not the scene, so they have to follow a
      // GenerateGlare call on the same object. Their times go to separate vectors, after the whole
      // glare's time has been stored.
      step(stars, [&] { glare->GenerateGlare_Star(util); });
      step(flares, [&] { glare->GenerateGlare_AnamorphicFlare(util); });
      step(ghosts, [&] { glare->GenerateGlare_Ghost(util); });
      step(shafts, [&] { glare->GenerateGlare_LightShafts(util); });
      // The clock restarts here to keep the four single steps out of the tonemap's time.
      start = Clock::now();
      failed |= glare->TonemapToSurface(output->GetSurface(), 1, 0, 0, 0, 0, scene, 1.0f, 1, 2.2f, 2, 8.0f, 1.0f,
                                        nullptr, -FLT_MAX, nullptr, nullptr, -1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1, 1,
                                        0, nullptr, 0, 0, 0.0f, nullptr) < 0;
      finish(output);
      tonemaps.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("a pass failed");
    // Each median is taken over its own vector before dividing, not over per-iteration ratios.
    // With medians of 0.010 s for the copy and 0.025 s for the glare, copy_ms is 10 and
    // glare_ratio 2.5. A zero base reports 0 instead of dividing.
    const double base = Median(copies);
    state.counters["copy_ms"] = 1000 * base;
    state.counters["glare_ratio"] = base > 0 ? Median(glares) / base : 0;
    state.counters["tonemap_ratio"] = base > 0 ? Median(tonemaps) / base : 0;
    const double whole = Median(glares);
    state.counters["star_share"] = whole > 0 ? Median(stars) / whole : 0;
    state.counters["flare_share"] = whole > 0 ? Median(flares) / whole : 0;
    state.counters["ghost_share"] = whole > 0 ? Median(ghosts) / whole : 0;
    state.counters["shaft_share"] = whole > 0 ? Median(shafts) / whole : 0;
  }
  // Users go before what they were initialised with: glare and targets, then the utility, then the
  // kit device.
  if (glare != nullptr) glare->Release();
  for (PPFX::CRenderTexture* t : {scene, copy, output}) {
    if (t != nullptr) t->Release();
  }
  if (util != nullptr) PPFX::CSingleTextureUtil::Release();
  if (kit != nullptr) kit->Release();
  // Unbinds whatever the context still holds, so that its references do not keep the back buffer
  // view alive past the releases below.
  context->ClearState();
  // The element type is spelled out because the three pointers have different types and could not
  // be deduced as one list.
  for (IUnknown* object : std::initializer_list<IUnknown*>{probe, backView, back}) {
    if (object != nullptr) object->Release();
  }
  context->Release();
  device->Release();
}
// The fixed count gives five samples per median; otherwise the library would choose the count
// itself. Its own time per iteration spans all the passes together, so the counters are the
// figures to compare.
BENCHMARK(BM_GlareBloomAndTonemapVsResample)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
