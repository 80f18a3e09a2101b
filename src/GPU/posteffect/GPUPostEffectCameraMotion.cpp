// The camera values that several passes of a frame share: the two projections, the camera change
// test and the pass limit of the camera motion blur, and the depth-factor falloff pair.
#include <algorithm>
#include <cmath>

#include "GPUMath.h"
#include "GPUPostEffectObject.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectCameraMotion.cpp"

namespace PPFX {

namespace {

// The frustum bounds at the near plane: left, right, bottom, top.
struct NearPlaneBounds {
  float Left;
  float Right;
  float Bottom;
  float Top;
};

NearPlaneBounds GetNearPlaneBounds(float tanHalfFovY, float offsetX, float offsetY, float nearZ, float aspect) {
  const float h = tanHalfFovY * nearZ;
  const float w = h * aspect;
  return {(offsetX - 1.0f) * w, (offsetX + 1.0f) * w, (offsetY - 1.0f) * h, (offsetY + 1.0f) * h};
}

}  // namespace

float CPostEffect::GetPictureAspectRatio() const {
  const float aspect = m_initParam.m_fAspectRatio;
  return aspect > 0.0f ? aspect : 1.0f;
}

void CPostEffect::GetCameraProjectionMatrices(float* current16, float* previous16) const {
  // Left-handed with depth 0 to 1: the kit's own convention, which the view-matrix setters
  // convert into. The previous camera differs only in its field of view and offset, so that a
  // change of the clip range alone never reads as camera motion.
  const float aspect = GetPictureAspectRatio();
  const CameraParameters* cameras[2] = {&m_Camera, &m_PrevCamera};
  float* outputs[2] = {current16, previous16};
  for (int i = 0; i < 2; ++i) {
    if (outputs[i] == nullptr) continue;
    const NearPlaneBounds b =
        GetNearPlaneBounds(cameras[i]->TanHalfFovY, cameras[i]->OffsetX, cameras[i]->OffsetY, m_Camera.Near, aspect);
    GPUMath_MatrixPerspectiveOffCenter(outputs[i], false, true, b.Left, b.Right, b.Bottom, b.Top, m_Camera.Near,
                                       m_Camera.Far);
  }
}

HRESULT CPostEffect::GetCameraChangeState(bool* movedBeyondThreshold, bool* moved, bool* projectionChanged,
                                          bool* rotationChanged, bool* anythingChanged) const {
  const float aspect = GetPictureAspectRatio();
  const float nearZ = m_Camera.Near;
  const NearPlaneBounds a = GetNearPlaneBounds(m_Camera.TanHalfFovY, m_Camera.OffsetX, m_Camera.OffsetY, nearZ, aspect);
  const NearPlaneBounds b =
      GetNearPlaneBounds(m_PrevCamera.TanHalfFovY, m_PrevCamera.OffsetX, m_PrevCamera.OffsetY, nearZ, aspect);
  const bool projection = a.Left != b.Left || a.Right != b.Right || a.Bottom != b.Bottom || a.Top != b.Top ||
                          std::isnan(m_Camera.Near) || std::isnan(m_Camera.Far);
  const float dx = m_mtxView[12] - m_mtxPrevView[12];
  const float dy = m_mtxView[13] - m_mtxPrevView[13];
  const float dz = m_mtxView[14] - m_mtxPrevView[14];
  const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
  bool rotation = false;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      rotation = rotation || m_mtxView[row * 4 + column] != m_mtxPrevView[row * 4 + column];
    }
  }
  const bool movedAtAll = r > 0.0f;
  if (movedBeyondThreshold != nullptr) *movedBeyondThreshold = r > m_MotionBlur.JumpDistance;
  if (moved != nullptr) *moved = movedAtAll;
  if (projectionChanged != nullptr) *projectionChanged = projection;
  if (rotationChanged != nullptr) *rotationChanged = rotation;
  if (anythingChanged != nullptr) *anythingChanged = movedAtAll || projection || rotation;
  return S_OK;
}

int32_t CPostEffect::GetMaxMotionBlurCameraRecurrences() const {
  const bool velocityMode = m_MotionBlur.Mode == 2;
  const bool applicationVelocity = m_MotionBlur.VelocityTexture != nullptr;
  const int32_t extra =
      velocityMode && !applicationVelocity && m_pMotionBlurInternalVelocityTexture == nullptr ? 1 : 0;
  if (velocityMode && !applicationVelocity && m_Switches.MotionBlurInternalVelocityTexture == 0) {
    PPFX_ERROR(
        "CPostEffect::GetMaxMotionBlurCameraRecurrences():\n\tFor using PFXMB_VELOCITYBASE at SetMotionBlurMode() "
        "and\n\tPFXVS_AUTOGEN or PFXVS_AUTOGEN_APPOVERWRITE at SetMotionBlurVelocitySource(),\n"
        "\tPFXINIT_MOTIONBLUR_INTERNALVELOCITYTEXTURE must be set at Initialize().\n");
  }
  const int32_t available = m_BufferPlan.WorkBuffers - extra;
  const int32_t requested = m_MotionBlur.RecurrenceLimit;
  if (available > 1) return requested;
  const int32_t cap = available == 1 ? 2 : 0;
  return requested < 0 ? cap : std::min(cap, requested);
}

float CPostEffect::GetDepthFactorFalloff(float* out2, float end, float start, bool keep) {
  RefreshParameters();
  float x = 1.0f;
  float y = 0.0f;
  const float nearZ = m_Camera.Near;
  const float farZ = m_Camera.Far;
  if (!keep) {
    // From the depth factor back to the device depth: the factor's inverse conversion, then the
    // factor's reference distance measured in device depth.
    const float reference = m_fDepthFactorReferenceDistance;
    const float k = (farZ - nearZ) * reference / (nearZ * farZ);
    x = m_vDepthFactorConvertVector[2] / k;
    y = m_vDepthFactorConvertVector[3] / k - (1.0f - reference / nearZ) / k;
  }
  const auto deviceDepth = [nearZ, farZ](float distance) {
    return (distance - nearZ) * farZ / ((farZ - nearZ) * distance);
  };
  const float a = deviceDepth(end);
  const float b = 1.0f / (deviceDepth(start) - a);
  const float pair[2] = {b * x, b * y - b * a};
  // A range of no length, or ends the camera cannot place, has no ramp: the pair is left as it
  // was rather than handing the passes infinities.
  if (!std::isfinite(pair[0]) || !std::isfinite(pair[1]) || !std::isfinite(b * a)) return 0.0f;
  if (out2 != nullptr) {
    out2[0] = pair[0];
    out2[1] = pair[1];
  }
  return b * a;
}

}  // namespace PPFX
