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
#include "KitRig.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

// The device, the utility and the frame's render textures (RGBA16F, the back buffer's format).
class DofRig : public benchcommon::KitRig {
 public:
  bool Open(benchmark::State& state, unsigned threads) {
    return KitRig::Open(state, threads, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, false);
  }
  PPFX::CRenderTexture* Make(const uint16_t* texels) {
    return MakeRenderTexture(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, texels, kWidth * 8);
  }
  // Waits for the device by reading one texel back, the render targets resolved first.
  void Finish(PPFX::CRenderTexture* t) {
    PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF);
    KitRig::Finish(t);
  }

  // A member of the derived rig, so released before the rig's textures and the kit.
  std::unique_ptr<PPFX::CDepthOfField> dof;
};

// The depth of field made from `param` on a 1280 x 720 frame of `texels`, applied to the whole
// frame, against one full-size Resample copy of it, the two interleaved. A lens is set when
// `setLens` is given (the scatter method draws nothing without one).
template <typename SetLens>
void RunDepthOfFieldVsCopy(benchmark::State& state, unsigned threads, const std::vector<uint16_t>& texels,
                           PPFX::DOF_INITPARAM param, SetLens setLens) {
  DofRig rig;
  if (!rig.Open(state, threads)) {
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
