// One whole post-effect frame (ApplyEffects) at 1280 x 720 with the bridge's flags and the
// defaults Initialize sets, from a prepared half-float scene handed over as the effect source,
// against one full-screen copy of that scene by the texture utility; and the same frame against
// itself without glare, whose difference is the glare's share. Each step ends with a one-texel
// read-back so that the device has finished; the steps are interleaved. Recording only.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <vector>

#include "BenchCommon.h"
#include "BenchDevice.h"
#include "GPUInterfaceDevice.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr UINT kWidth = 1280, kHeight = 720;
constexpr uint32_t kBridgeFlags = 0x18a6800e;

// The device with its back buffer, an initialised post-effect object and the scene it is handed.
class FrameRig {
 public:
  bool Open(unsigned threads) {
    texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) return false;
    d3d11sw::GetTestAids(m_device)->SetThreadCount(threads);
    m_back = benchcommon::MakeTexture(m_device, kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM,
                                      D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    m_depth = benchcommon::MakeTexture(m_device, kWidth, kHeight, DXGI_FORMAT_D24_UNORM_S8_UINT,
                                       D3D11_BIND_DEPTH_STENCIL);
    m_staging = benchcommon::MakeTexture(m_device, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_USAGE_STAGING,
                                         D3D11_CPU_ACCESS_READ);
    const std::vector<uint16_t> texels = benchdevice::MakeSourceTexels(kWidth, kHeight);
    m_scene = benchcommon::MakeTexture(m_device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                       D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, texels.data(), kWidth * 8);
    if (m_back == nullptr || m_depth == nullptr || m_staging == nullptr || m_scene == nullptr) return false;
    if (m_device->CreateRenderTargetView(m_back, nullptr, &m_backView) != S_OK) return false;
    if (m_device->CreateDepthStencilView(m_depth, nullptr, &m_depthView) != S_OK) return false;
    if (m_device->CreateShaderResourceView(m_scene, nullptr, &m_sceneView) != S_OK) return false;
    m_context->OMSetRenderTargets(1, &m_backView, m_depthView);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight), 0.0f, 1.0f};
    m_context->RSSetViewports(1, &viewport);
    const PPFX::CPostEffect::DeviceParam param{m_context, 1, nullptr};
    if (effect.Initialize(&param, 3, 3, kBridgeFlags, nullptr) != S_OK) return false;
    return effect.SetEffectSource(reinterpret_cast<uint64_t>(m_sceneView), kWidth, kHeight,
                                  DXGI_FORMAT_R16G16B16A16_FLOAT, 0) == S_OK;
  }
  ~FrameRig() {
    effect.Uninitialize(nullptr);
    if (m_context != nullptr) m_context->ClearState();
    for (IUnknown* object : std::initializer_list<IUnknown*>{m_sceneView, m_depthView, m_backView, m_scene, m_staging,
                                                             m_depth, m_back, m_context, m_device}) {
      if (object != nullptr) object->Release();
    }
  }

  // Waits for the device by reading one texel of the back buffer.
  void Finish() { benchcommon::WaitForTexel(m_context, m_staging, m_back); }

  bool Frame(float glareStrength) {
    effect.SetGlareParameters(glareStrength, 0.0f, 1, 1.0f);
    const bool ok = effect.ApplyEffects(0) == S_OK;
    Finish();
    return ok;
  }

  // The utility's one-tap copy of the scene into the work entry: the cheapest full-screen pass.
  bool Copy() {
    PPFX::CScopedTextureUtil hold;
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    PPFX::CRenderTexture* work = effect.m_pRenderBuffer->GetRenderTexture(effect.m_iWorkEntryIndex);
    const bool ok = hold.Get() != nullptr && hold.Get()->Resample(effect.m_pEffectSource, work, 0, white) == S_OK;
    PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF);
    Finish();
    return ok;
  }

  PPFX::CPostEffect effect;

 private:
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  ID3D11Texture2D* m_back = nullptr;
  ID3D11Texture2D* m_depth = nullptr;
  ID3D11Texture2D* m_staging = nullptr;
  ID3D11Texture2D* m_scene = nullptr;
  ID3D11RenderTargetView* m_backView = nullptr;
  ID3D11DepthStencilView* m_depthView = nullptr;
  ID3D11ShaderResourceView* m_sceneView = nullptr;
};

// Argument: device threads.
void BM_PostEffectFrameVsCopy(benchmark::State& state) {
  FrameRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(0)))) {
    state.SkipWithError("no software device or post-effect object");
    return;
  }
  const float strength = rig.effect.m_fGlareStrength;
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleaved(state, [&] { return rig.Frame(strength); }, [&] { return rig.Copy(); });
  benchcommon::ReportRatio(state, times, "frame", "copy");
}
BENCHMARK(BM_PostEffectFrameVsCopy)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// The frame with the default glare against the frame without it.
void BM_PostEffectFrameGlareShare(benchmark::State& state) {
  FrameRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(0)))) {
    state.SkipWithError("no software device or post-effect object");
    return;
  }
  const float strength = rig.effect.m_fGlareStrength;
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleaved(state, [&] { return rig.Frame(strength); }, [&] { return rig.Frame(0.0f); });
  benchcommon::ReportRatio(state, times, "frame", "without_glare");
  const double whole = benchcommon::Median(times.first);
  state.counters["glare_share"] = whole > 0 ? 1.0 - benchcommon::Median(times.second) / whole : 0;
}
BENCHMARK(BM_PostEffectFrameGlareShare)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace
