// Release of everything Initialize made, and the device-loss form that keeps the device wrapper,
// the shared utilities' reference and each view's adaptation records for the next Initialize.
#include <d3d11.h>

#include "GPUDepthOfField.h"
#include "GPUGlareDef.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPURenderTexturePool.h"
#include "GPUResourceManage.h"
#include "GPUTextureLuminance.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectRelease.cpp"

namespace PPFX {

namespace {

int32_t ArrayCount(const void* elements) {
  if (elements == nullptr) return 0;
  return static_cast<int32_t>(reinterpret_cast<const uint64_t*>(elements)[-1]);
}

// Destroyed after the last frame, at process exit; its destructor frees the star-line array.
GLAREDEF s_UserGlareDef;

}  // namespace

GLAREDEF& CPostEffect::GetUserGlareDef() { return s_UserGlareDef; }

void CPostEffect::UnbindContext(ID3D11DeviceContext* context) {
  if (context == nullptr) return;
  ID3D11Buffer* buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  UINT strides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  UINT offsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  ID3D11SamplerState* samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
  ID3D11ShaderResourceView* views[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
  context->IASetInputLayout(nullptr);
  context->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
  context->IASetVertexBuffers(0, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, buffers, strides, offsets);
  context->VSSetSamplers(0, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, samplers);
  context->VSSetShaderResources(0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, views);
  context->PSSetSamplers(0, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, samplers);
  context->PSSetShaderResources(0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, views);
  context->GSSetSamplers(0, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, samplers);
  context->GSSetShaderResources(0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, views);
  context->OMSetRenderTargets(0, nullptr, nullptr);
  context->SOSetTargets(0, nullptr, nullptr);
}

void CPostEffect::UnbindForeignContext() {
  ID3D11DeviceContext* own = m_pGPUDevice->GetD3DMasterDeviceContext();
  ID3D11DeviceContext* drawing = m_pGPUDevice->GetD3DDeviceContext();
  if (drawing == own) return;
  // The kit's textures and targets stay bound on the host's context after the kit lets them go;
  // the host would then draw with (or into) released objects.
  UnbindContext(drawing);
  drawing->AddRef();  // the device drops its reference when the context is switched
  SetDeviceContext(nullptr);
  ID3D11DeviceContext* now = m_pGPUDevice->GetD3DDeviceContext();
  if (now != own) UnbindContext(now);
  SetDeviceContext(drawing);
  drawing->Release();
}

void CPostEffect::RestoreHostTargets() {
  // Without the host's back buffer there is nothing of the host's to bind: either the targets were
  // given back already (a release after a device loss) or they were never taken. Unbinding the
  // depth view here would take away the one the earlier release bound again.
  if (m_pGPUDevice == nullptr || m_pBackBufferSurface == nullptr) return;
  m_pGPUDevice->SetDepthStencilSurface(m_pDepthStencilSurface);
  m_pGPUDevice->SetRenderTarget(0, m_pBackBufferSurface);
  // The device binds a colour target with the depth view of that target's own framebuffer, and the
  // wrapped back buffer has none: the host's depth view is bound beside it here, or a host drawing
  // next would find its depth buffer gone and lose depth testing without a word.
  ID3D11DepthStencilView* depth =
      m_pDepthStencilSurface != nullptr ? m_pDepthStencilSurface->GetD3DDepthStencilView() : nullptr;
  ID3D11DeviceContext* context = m_pGPUDevice->GetD3DDeviceContext();
  if (depth == nullptr || context == nullptr || m_pBackBufferSurface->GetFramebufferDepthView() != nullptr) return;
  context->OMSetRenderTargets(m_pBackBufferSurface->GetFramebufferColorViewCount(),
                              m_pBackBufferSurface->GetFramebufferColorViews(), depth);
}

HRESULT CPostEffect::Uninitialize(IGPUDevice* device) {
  PPFX_INFO("==== CPostEffect::Uninitialize() ====\n");
  if (m_bInScene) {
    PPFX_ERROR("CPostEffect::Uninitialize(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n");
    return E_FAIL;
  }
  if (m_pLostDevice != nullptr) {
    if (device == m_pLostDevice) return S_OK;  // already released for this device
    device = nullptr;
  }
  const bool keep = m_pGPUDevice != nullptr && device != nullptr && m_pGPUDevice->IsSameDevice(device) >= 0;
  m_pLostDevice = keep ? device : nullptr;

  if (m_pGPUDevice != nullptr) {
    m_pGPUDevice->SetIndexBuffer(nullptr, 0);
    RestoreHostTargets();
    UnbindForeignContext();
    m_pGPUDevice->SetIndexBuffer(nullptr, 0);
    CRenderTexture::ResolveCurrentRenderTargets(0x1F);
  }

  // The wrappers are released with the maps: nothing else holds them, and the objects they wrap
  // keep the engine's own references.
  ReleaseHandleMaps();
  ReleaseRef(m_pGPUTexture_StaticSceneSourceTexture);

  ReleaseRef(m_pRenderGlare);
  ReleaseRef(m_pDepthOfField);
  ReleaseRef(m_pRenderBuffer);
  ReleaseRef(m_pGlareModulatorWork);
  ReleaseRef(m_pEffectColorAlphaDestinationWork);
  ReleaseRef(m_pMotionBlurInternalVelocityTexture);
  ReleaseRef(m_pAmbientOcclusion_NormalDepthTexture);
  ReleaseRef(m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical);
  ReleaseRef(m_pAmbientOcclusion_NormalDepthTexture_Reduced);
  ReleaseRef(m_pAmbientOcclusion_Result_Reduced);
  ReleaseRef(m_pAmbientOcclusion_Result_Reduced2);
  ReleaseRef(m_pAmbientOcclusion_Result_Reduced3);
  ReleaseRef(m_pAmbientOcclusion_Result_ReducedVertical);
  ReleaseRef(m_pAmbientOcclusion_Result);

  ReleasePerViewObjects();

  CTextureUtil* util = CSingleTextureUtil::GetInstance();
  // The pool goes with the utilities; without them nothing of it is left to give back.
  if (util != nullptr) {
    ReleasePooledTextures();
  } else {
    m_pFeedbackTonemapTexture = nullptr;
    m_pTonemapConvolutionTexture = nullptr;
  }

  for (int32_t i = 0; i < ArrayCount(m_pAutoExposureParam); ++i) {
    ReleaseRef(m_pAutoExposureParam[i].m_pQuerySceneLuminance);
  }
  for (int32_t i = 0; i < ArrayCount(m_pAutoFocusParam); ++i) ReleaseRef(m_pAutoFocusParam[i].m_pQuerySceneDepth);
  if (!keep) {
    FreeKitArray(m_pAutoExposureParam);
    FreeKitArray(m_pAutoFocusParam);
  }

  FreeKitArray(m_piFeedbackParity);


  if (m_bHoldsTextureUtil) {
    if (keep) {
      if (util != nullptr) util->ReleaseDeviceResources(m_pGPUDevice);
    } else {
      CSingleTextureUtil::Release();
      m_bHoldsTextureUtil = 0;
    }
  }

  RestoreHostTargets();

  for (CRenderTexture*& texture : m_pFrameTextures) texture = nullptr;
  m_pOutputSurface = nullptr;
  FreeKitArray(m_pBackBufferDesc);
  FreeKitArray(m_pDepthStencilDesc);
  ReleaseRef(m_pDepthStencilSurface);
  ReleaseRef(m_pBackBufferSurface);

  if (m_pGPUDevice != nullptr && CGPUResourceManage::GetRegisteredManagerCount() > 0) {
    // Every manager of this object is gone by now; what is left belongs to someone else or leaked.
    const int32_t live = CGPUResourceManage::ReportRegisteredManagers(2);
    PPFX_REPORT("CPostEffect::Uninitialize(): %d managers are still registered with the device.\n", live);
  }

  if (keep) {
    m_pGPUDevice->ReleaseDeviceBuffers();
  } else {
    ReleaseRef(m_pGPUDevice);
  }
  PPFX_INFO("==== CPostEffect::Uninitialize() succeeded. ====\n");
  return S_OK;
}

}  // namespace PPFX
