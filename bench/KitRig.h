// The software device with the kit device and the texture utility on it, as the pass benchmarks
// open them: a back buffer (and a depth buffer where asked) bound as the target the kit device
// takes, a one-texel probe for waiting on the device, the render textures a benchmark makes, and
// everything released in reverse.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "BenchCommon.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace benchcommon {

class KitRig {
 public:
  KitRig() = default;
  KitRig(const KitRig&) = delete;
  KitRig& operator=(const KitRig&) = delete;

  // The kit's kernels registered, the device on `threads` device threads (0: its own count), a
  // w x h back buffer of `format` (with a D24S8 depth buffer where `depth`) bound, a 1 x 1 probe of
  // `format`, then the kit device and the texture utility. False where anything is refused (the
  // benchmark is skipped already when no device could be made).
  bool Open(benchmark::State& state, UINT threads, UINT w, UINT h, DXGI_FORMAT format, bool depth) {
    texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
    if (!OpenDevice(state, &m_device, &m_context, threads)) return false;
    m_probe = MakeTexture(m_device, 1, 1, format, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    m_back = MakeTexture(m_device, w, h, format, D3D11_BIND_RENDER_TARGET);
    if (m_probe == nullptr || m_back == nullptr) return false;
    if (m_device->CreateRenderTargetView(m_back, nullptr, &m_backView) != S_OK) return false;
    if (depth) {
      m_depth = MakeTexture(m_device, w, h, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
      if (m_depth == nullptr || m_device->CreateDepthStencilView(m_depth, nullptr, &m_depthView) != S_OK) return false;
    }
    m_context->OMSetRenderTargets(1, &m_backView, m_depthView);
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, m_context);
    if (kit == nullptr) return false;
    util = PPFX::CSingleTextureUtil::Acquire();
    return util != nullptr && util->InitializeDevice(kit) == S_OK;
  }

  ~KitRig() {
    m_textures.clear();
    if (util != nullptr) PPFX::CSingleTextureUtil::Release();
    if (kit != nullptr) kit->Release();
    if (m_context != nullptr) m_context->ClearState();
    for (IUnknown* object : std::initializer_list<IUnknown*>{m_backView, m_depthView, m_back, m_depth, m_probe}) {
      if (object != nullptr) object->Release();
    }
    if (m_context != nullptr) m_context->Release();
    if (m_device != nullptr) m_device->Release();
  }

  // A w x h render texture of `format`, filled from `texels` (rows `pitch` bytes apart) where they
  // are given, released with the rig; null where the kit refuses it.
  PPFX::CRenderTexture* MakeRenderTexture(UINT w, UINT h, DXGI_FORMAT format, const void* texels, UINT pitch) {
    auto t = std::make_unique<PPFX::CRenderTexture>("bench");
    PPFX::RenderTextureDesc desc;
    desc.Width = w;
    desc.Height = h;
    desc.Format = format;
    if (t->InitializeDevice(kit) != S_OK || t->Initialize(desc) != S_OK) return nullptr;
    if (texels != nullptr) {
      m_context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels, pitch, 0);
    }
    m_textures.push_back(std::move(t));
    return m_textures.back().get();
  }

  // Waits for the device by reading one texel of `t` back.
  void Finish(PPFX::CRenderTexture* t) { WaitForTexel(m_context, m_probe, t->GetTexture()->GetD3DResource()); }

  PPFX::IGPUDevice* kit = nullptr;
  PPFX::CTextureUtil* util = nullptr;

 protected:
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;

 private:
  ID3D11Texture2D* m_probe = nullptr;
  ID3D11Texture2D* m_back = nullptr;
  ID3D11Texture2D* m_depth = nullptr;
  ID3D11RenderTargetView* m_backView = nullptr;
  ID3D11DepthStencilView* m_depthView = nullptr;
  std::vector<std::unique_ptr<PPFX::CRenderTexture>> m_textures;
};

}  // namespace benchcommon
