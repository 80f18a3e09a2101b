// The effect chain run once over the application's static scene image in place of a rendered
// scene: the image is drawn into the render buffer, then the frame is processed as usual.
#include <cfloat>

#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectStaticScene.cpp"

namespace PPFX {

namespace {

constexpr int32_t kNoDepthSpace = 7;
// The depth factor travels in the alpha channel of the scene.
constexpr int32_t kDepthFactorFromAlpha = 3;

}  // namespace

// The scene-rectangle draw reads the image's alpha either as it is (no depth space) or as depth
// stored in the named space with the given scale and offset, which the depth transform takes to
// device depth before the draw linearises it and maps it by the depth-factor conversion.
HRESULT CPostEffect::ApplyStaticSceneEffects(int32_t depthSpace, float depthScale, float depthOffset,
                                             bool unscaledLuminance, uint32_t applyFlags) {
  if (m_bInScene != 0) {
    PPFX_ERROR(
        "CPostEffect::ApplyStaticSceneEffects(): Cannot be called between BeginPostEffectScene() and "
        "EndPostEffectScene().\n");
    return E_FAIL;
  }
  // Refused before the scene is begun, so that the refusal leaves no scene open behind it.
  if (m_eDepthFactorSourceType != kDepthFactorFromAlpha) {
    PPFX_ERROR(
        "CPostEffect::ApplyStaticSceneEffects(): If ApplyStaticSceneEffects() is called, SetDepthFactorSource() "
        "must be PFXDFSRC_A.\n");
    return E_FAIL;
  }
  HRESULT hr = BeginPostEffectScene(0, nullptr, -FLT_MAX, 0, -1);
  if (FAILED(hr)) return hr;
  CScopedTextureUtil hold;
  CTextureUtil* util = hold.Get();
  IGPUTexture* scene = m_pGPUTexture_StaticSceneSourceTexture;
  const CRenderTexture* target = m_pRenderBuffer->GetRenderTexture(m_iCurrentTargetIndex);
  if (util != nullptr && scene != nullptr && target != nullptr) {
    util->SetDefaultStates(16, 1, 2);
    RefreshParameters();
    const float sceneLuminanceScale =
        m_Derived.ScaledEncoding != 0 ? m_fExposure * m_fRenderSceneLuminanceScaleFactor : m_fRenderSceneLuminanceScale;
    const float luminanceFactor = (m_Derived.ScaledEncoding == 0 || unscaledLuminance) ? 1.0f : sceneLuminanceScale;
    // The image's colour is scaled into scene units; its alpha keeps the depth the image carries.
    const float colour[4] = {1.0f, 1.0f, 1.0f, luminanceFactor != 0.0f ? 1.0f / luminanceFactor : 1.0f};
    float conversion[4];
    CopyDepthFactorConvertVector(conversion);
    float depthTransform[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    if (depthSpace != kNoDepthSpace) GetDepthConvertFactors(depthTransform, depthSpace, 0, depthScale, depthOffset);
    const int32_t savedMode = scene->GetSamplerStateMode();
    scene->SetSamplerStateMode_Filter(1);
    hr = util->DrawRectGPU_RenderSceneRect(
        0.0f, 0.0f, static_cast<float>(target->GetViewportWidth()), static_cast<float>(target->GetViewportHeight()),
        0.0f, 0.0f, 1.0f, 1.0f, scene, depthSpace == kNoDepthSpace ? 1 : 0, depthSpace, GetRenderSceneNear(),
        GetRenderSceneFar(), GetDepthFactorReferenceDistance(), luminanceFactor, 1.0f, colour, conversion, 0,
        depthTransform);
    scene->SetSamplerStateMode(savedMode);
    if (FAILED(hr)) {
      // The scene was begun here, so it is closed here too, without effects.
      EndPostEffectScene_Process(0x2, -1);
      return hr;
    }
  }
  hr = EndPostEffectScene_Process(applyFlags, -1);
  if (FAILED(hr)) {
    PPFX_ERROR("CPostEffect::EndPostEffectScene(): EndPostEffectScene_Process() failed (0x%x: %s).\n",
               static_cast<uint32_t>(hr), GetErrorCodeName(hr));
    return hr;
  }
  return S_OK;
}

}  // namespace PPFX
