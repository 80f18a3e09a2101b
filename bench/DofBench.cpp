// The depth of field at 1280 x 720 (RGBA16F frame): the gather method (base 640 x 360, three levels of
// preset 0, the focus at 0 so that every level is filtered and composited) for the disc (shape 0)
// and the hexagonal bokeh (shape 4), against one full-size Resample copy of the same frame in the
// same run, on the software device with 1 and 8 device threads. Each iteration times both, the
// order alternating; reported are the medians and "dof_vs_copy", the frame's seconds over the
// copy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "BenchCommon.h"
#include "BenchDevice.h"
#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

// The device, the utility and the frame's render textures.
class DofRig {
 public:
  bool Open(unsigned threads) {
    texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) return false;
    d3d11sw::GetTestAids(m_device)->SetThreadCount(threads);
    // The kit device takes its back buffer from the bound target.
    D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET, 0, 0};
    if (m_device->CreateTexture2D(&desc, nullptr, &m_back) != S_OK) return false;
    if (m_device->CreateRenderTargetView(m_back, nullptr, &m_backView) != S_OK) return false;
    m_context->OMSetRenderTargets(1, &m_backView, nullptr);
    desc = {1, 1, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    if (m_device->CreateTexture2D(&desc, nullptr, &m_staging) != S_OK) return false;
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, m_context);
    if (kit == nullptr) return false;
    util = PPFX::CSingleTextureUtil::Acquire();
    return util != nullptr && util->InitializeDevice(kit) == S_OK;
  }
  ~DofRig() {
    dof.reset();
    m_textures.clear();
    if (util != nullptr) PPFX::CSingleTextureUtil::Release();
    if (kit != nullptr) kit->Release();
    if (m_context != nullptr) m_context->ClearState();
    if (m_staging != nullptr) m_staging->Release();
    if (m_backView != nullptr) m_backView->Release();
    if (m_back != nullptr) m_back->Release();
    if (m_context != nullptr) m_context->Release();
    if (m_device != nullptr) m_device->Release();
  }

  PPFX::CRenderTexture* Make(const uint16_t* texels) {
    auto t = std::make_unique<PPFX::CRenderTexture>("bench");
    PPFX::RenderTextureDesc desc;
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    if (t->InitializeDevice(kit) != S_OK || t->Initialize(desc) != S_OK) return nullptr;
    if (texels != nullptr) {
      m_context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels, kWidth * 8, 0);
    }
    m_textures.push_back(std::move(t));
    return m_textures.back().get();
  }
  // Waits for the device by reading one texel back.
  void Finish(PPFX::CRenderTexture* t) {
    PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF);
    const D3D11_BOX box{0, 0, 0, 1, 1, 1};
    m_context->CopySubresourceRegion(m_staging, 0, 0, 0, 0, t->GetTexture()->GetD3DResource(), 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    m_context->Map(m_staging, 0, D3D11_MAP_READ, 0, &mapped);
    benchmark::DoNotOptimize(mapped.pData);
    m_context->Unmap(m_staging, 0);
  }

  PPFX::IGPUDevice* kit = nullptr;
  PPFX::CTextureUtil* util = nullptr;
  std::unique_ptr<PPFX::CDepthOfField> dof;

 private:
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  ID3D11Texture2D* m_staging = nullptr;
  ID3D11Texture2D* m_back = nullptr;
  ID3D11RenderTargetView* m_backView = nullptr;
  std::vector<std::unique_ptr<PPFX::CRenderTexture>> m_textures;
};

// The depth of field made from `param` on a 1280 x 720 frame of `texels`, applied to the whole
// frame, against one full-size Resample copy of it, the two interleaved. A lens is set when
// `setLens` is given (the scatter method draws nothing without one).
template <typename SetLens>
void RunDepthOfFieldVsCopy(benchmark::State& state, unsigned threads, const std::vector<uint16_t>& texels,
                           PPFX::DOF_INITPARAM param, SetLens setLens) {
  DofRig rig;
  if (!rig.Open(threads)) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  PPFX::CRenderTexture* frame = rig.Make(texels.data());
  PPFX::CRenderTexture* destination = rig.Make(nullptr);
  PPFX::CRenderTexture* copy = rig.Make(nullptr);
  if (frame == nullptr || destination == nullptr || copy == nullptr) {
    state.SkipWithError("no render textures");
    return;
  }
  rig.dof = std::make_unique<PPFX::CDepthOfField>("bench");
  if (rig.dof->Initialize(frame, &param) != S_OK) {
    state.SkipWithError("Initialize fails");
    return;
  }
  setLens(*rig.dof);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  auto dof = [&] { return rig.dof->ApplyDepthOfField(frame, nullptr, destination, true); };
  auto resample = [&] { return rig.util->Resample(frame, copy, 0, white); };
  if (dof() < 0 || resample() < 0) {
    state.SkipWithError("a pass fails");
    return;
  }

  const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(
      state,
      [&] {
        const bool ok = dof() >= 0;
        rig.Finish(destination);
        return ok;
      },
      [&] {
        const bool ok = resample() >= 0;
        rig.Finish(copy);
        return ok;
      });
  benchcommon::ReportRatio(state, times, "dof", "copy");
}

// Arguments: shape, device threads.
void BM_DepthOfFieldGatherVsCopy(benchmark::State& state) {
  const auto shape = static_cast<int32_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  PPFX::DOF_INITPARAM param;
  PPFX::InitializeDepthOfFieldInitParam(&param);
  param.m_uiBaseWidth = kWidth / 2;
  param.m_uiBaseHeight = kHeight / 2;
  param.m_nApertureFilterLevels = 3;
  param.m_iApertureLevelCombinationPreset = 0;
  param.m_eApertureFilterMode = shape;
  param.m_eLevelTextureFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  RunDepthOfFieldVsCopy(state, threads, benchdevice::MakeSourceTexels(kWidth, kHeight), param,
                        [](PPFX::CDepthOfField&) {});
}

BENCHMARK(BM_DepthOfFieldGatherVsCopy)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({4, 1})
    ->Args({4, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);

// The scatter method at base 320 x 180 on the same 1280 x 720 frame, against the same copy. The
// frame's colours are those of the gather benchmark; its blur factors run from -0.5 at the left
// edge to 0.9 at the right, under a 100-unit lens at f/1 on a 24-unit sensor focused at 2000, so
// that sprites of every scatter level up to about 18 base pixels are drawn in front and behind.
// Argument: device threads.
void BM_DepthOfFieldScatterVsCopy(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  std::vector<uint16_t> texels = benchdevice::MakeSourceTexels(kWidth, kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const float f = -0.5f + 1.4f * static_cast<float>(x) / static_cast<float>(kWidth - 1);
      texels[4 * (size_t(y) * kWidth + x) + 3] = benchdevice::FloatToHalfF16c(f);
    }
  }
  PPFX::DOF_INITPARAM param;
  PPFX::InitializeDepthOfFieldInitParam(&param);
  param.m_uiBaseWidth = 320;
  param.m_uiBaseHeight = 180;
  param.m_nApertureFilterLevels = 3;
  param.m_iApertureLevelCombinationPreset = 0;
  param.m_eLevelTextureFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  param.m_bScatterMethodMode = 1;
  param.m_iScatterQuality = 0;
  RunDepthOfFieldVsCopy(state, threads, texels, param, [](PPFX::CDepthOfField& dof) {
    const float tanHalfFov = static_cast<float>((24.0 / 100.0 - 24.0 / 2000.0) / 2.0);
    dof.SetLensParameters(0.1f, 100000.0f, tanHalfFov, 0.0f, 0.0f, 2000.0f, 24.0f, 1.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f,
                          0.0f, 0.0f, 0.0f);
  });
}

BENCHMARK(BM_DepthOfFieldScatterVsCopy)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace
