// The depth of field's scatter-mode attach (CreateDeviceResources: quad buffers, eclipse texture,
// six optical bokeh images and the 4 x 4 polygon lookup chain, all built on the CPU) against
// building one 128 x 128 RGBA8 mip chain with GPUTexUtil_Build2DMipmaps in the same run, on the
// software device. Each iteration times both, the order alternating; reported are the medians and
// "attach_vs_mips", the attach's seconds over the mip chain's.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchCommon.h"
#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 180;

class ScatterRig {
 public:
  bool Open() {
    texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) return false;
    m_back = benchcommon::MakeTexture(m_device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                      D3D11_BIND_RENDER_TARGET);
    if (m_back == nullptr || m_device->CreateRenderTargetView(m_back, nullptr, &m_backView) != S_OK) return false;
    m_context->OMSetRenderTargets(1, &m_backView, nullptr);
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, m_context);
    if (kit == nullptr) return false;
    util = PPFX::CSingleTextureUtil::Acquire();
    if (util == nullptr || util->InitializeDevice(kit) != S_OK) return false;
    frame = std::make_unique<PPFX::CRenderTexture>("bench");
    PPFX::RenderTextureDesc desc;
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    return frame->InitializeDevice(kit) == S_OK && frame->Initialize(desc) == S_OK;
  }
  ~ScatterRig() {
    dof.reset();
    frame.reset();
    if (mips != nullptr) mips->Release();
    if (util != nullptr) PPFX::CSingleTextureUtil::Release();
    if (kit != nullptr) kit->Release();
    if (m_context != nullptr) m_context->ClearState();
    if (m_backView != nullptr) m_backView->Release();
    if (m_back != nullptr) m_back->Release();
    if (m_context != nullptr) m_context->Release();
    if (m_device != nullptr) m_device->Release();
  }

  PPFX::IGPUDevice* kit = nullptr;
  PPFX::CTextureUtil* util = nullptr;
  std::unique_ptr<PPFX::CRenderTexture> frame;
  std::unique_ptr<PPFX::CDepthOfField> dof;
  PPFX::IGPUTexture* mips = nullptr;

 private:
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  ID3D11Texture2D* m_back = nullptr;
  ID3D11RenderTargetView* m_backView = nullptr;
};

void BM_DepthOfFieldScatterAttachVsMipChain(benchmark::State& state) {
  ScatterRig rig;
  if (!rig.Open()) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  PPFX::DOF_INITPARAM param;
  PPFX::InitializeDepthOfFieldInitParam(&param);
  param.m_uiBaseWidth = kWidth;
  param.m_uiBaseHeight = kHeight;
  param.m_nApertureFilterLevels = 3;
  param.m_bScatterMethodMode = 1;
  param.m_eLevelTextureFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  rig.dof = std::make_unique<PPFX::CDepthOfField>("bench");
  if (rig.dof->Initialize(rig.frame.get(), &param) != S_OK) {
    state.SkipWithError("Initialize fails");
    return;
  }
  if (rig.kit->CreateTexture(128, 128, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, PPFX::GPUMULTISAMPLE_NONE, 0, &rig.mips,
                             0) != S_OK) {
    state.SkipWithError("no mip-chain texture");
    return;
  }
  std::vector<uint8_t> pixels(128 * 128 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  auto attach = [&] { return rig.dof->CreateDeviceResources(); };
  auto chain = [&] { return PPFX::GPUTexUtil_Build2DMipmaps(rig.mips, pixels.data(), 1.0f, 0, 0, nullptr); };

  const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(
      state, [&] { return attach() >= 0; }, [&] { return chain() >= 0; });
  benchcommon::ReportRatio(state, times, "attach", "mips");
}

BENCHMARK(BM_DepthOfFieldScatterAttachVsMipChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace
