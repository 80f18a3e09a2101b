// The passes that open a frame: the source reduced to the working size, the depth factor written
// into the working scene's alpha, view normals and linear depth, ambient occlusion, the camera
// velocity and temporal anti-aliasing. Each reads its entries from the frame's buffer plan and
// draws through the shared texture utility, held only for the length of the call.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUMath.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectScenePasses.cpp"

namespace PPFX {

namespace {

constexpr int32_t kDepthFactorSourceDepthBuffer = 8;

}  // namespace

HRESULT CPostEffect::GetPassDepthSource(PassDepthSource* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = PassDepthSource{};
  if (m_eDepthFactorSourceType == kDepthFactorSourceDepthBuffer) {
    out->DepthTexture = true;
    const int32_t alternate = m_iMultisampleProcessingIndex;
    if (m_pRenderBuffer != nullptr && alternate >= 0 && alternate < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) {
      out->Texture = m_pRenderBuffer->m_apTextureDepthTexture[alternate];
    }
  } else if (m_pDepthFactorSource != nullptr) {
    out->Texture = m_pDepthFactorSource;
  } else {
    out->AlphaCase = true;
    out->Texture = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  }
  out->CastType = GetDepthCastType(out->Texture, out->DepthTexture, out->AlphaCase);
  // The device depth is read with the reversed-depth input when asked; the depth-factor source's
  // own scale and offset belong to its channel, never to the depth buffer.
  GetDepthFactorSourceConvertFactors(out->Conversion, out->DepthTexture, out->AlphaCase, 0);
  return out->Texture != nullptr ? S_OK : E_FAIL;
}

HRESULT CPostEffect::ApplyEffects_MakeCameraVelocity() {
  if (m_bCameraVelocityNeeded == 0 || m_bCameraVelocityMade != 0) return S_OK;
  float projection[16];
  float previousProjection[16];
  GetCameraProjectionMatrices(projection, previousProjection);

  PassDepthSource depth;
  const HRESULT found = GetPassDepthSource(&depth);
  if (found < 0) return found;
  float conversion[4];
  std::copy(depth.Conversion, depth.Conversion + 4, conversion);

  // The falloff ramp reads device depth; folded behind the source's own conversion it reads the
  // stored value directly.
  float falloff[2] = {0.0f, 0.0f};
  const float* falloffPair = nullptr;
  const bool falloffActive =
      m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
      GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1]);
  if (falloffActive && !depth.AlphaCase) {
    float ramp[2];
    GetDepthFactorFalloff(ramp, m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1], true);
    falloff[0] = ramp[0] * conversion[0];
    falloff[1] = ramp[0] * conversion[1] + ramp[1];
    falloffPair = falloff;
  }

  // -2 lets the utility choose the stored form from the target's format; an application input
  // comes in the form its index names.
  int32_t mode = -2;
  if (m_MotionBlur.VelocitySource == 1) mode = m_MotionBlur.VelocityIndex;
  if (m_MotionBlur.VelocitySource == 2) mode = -1;

  CScopedTextureUtil util;
  if (util.Get() == nullptr) return E_FAIL;
  // The utility takes camera poses (rows 0-2 the rotation, row 3 the position): the inverses of
  // the stored view matrices.
  int32_t index = m_Velocity.TextureIndex;
  const HRESULT made = util.Get()->MakeCameraVelocity(
      depth.Texture, m_Velocity.Target, m_Velocity.ApplicationInput, m_mtxInverseView, m_mtxPrevInverseView, projection,
      previousProjection, depth.CastType, conversion, falloffPair, mode, m_Velocity.Scale,
      m_CameraMotionBlur.VelocityBlurLength, false, &index);
  if (made < 0) return made;
  m_Velocity.TextureIndex = index;
  m_bCameraVelocityMade = 1;
  return S_OK;
}

}  // namespace PPFX
