// The post-effect object's render-scene camera, frame values, multisampling and depth conversion.
#include <cmath>
#include <cstring>
#include <numbers>

#include "GPUMath.h"
#include "GPUDepthOfField.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "ppfxLog.h"

// Stores the render scene's current and previous cameras and view matrices, the frame and viewport
// values, the multisample choice, and the factors that convert one depth space into another. The
// camera and view setters funnel into two store helpers and then raise m_bParametersChanged. The
// depth conversion calls RefreshParameters before it reads the camera, so it belongs after the
// setters whose values it should reflect. Setters that reach into the render buffer tolerate its
// absence, and some of them refuse to run inside a scene.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectCamera.cpp"

namespace PPFX {
namespace {

// Half of a 45 degree vertical field of view, so a camera given no usable angle still gets a
// finite projection.
constexpr float kDefaultTanHalfFov = 0.41421357f;  // tan(pi / 8)

void Identity(float* m) {
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

// Shared by the current and previous cameras so both get the same fallbacks: near 1, far 1000 and
// a 45 degree field of view. The vertical opening is kept both as a tangent and as an angle.
void CPostEffect::StorePerspective(CameraParameters* camera, float nearZ, float farZ, float tanHalfFovY,
                                   float offsetX, float offsetY) {
  camera->Near = nearZ <= 0.0f ? 1.0f : nearZ;
  camera->Far = farZ <= 0.0f ? 1000.0f : farZ;
  // A NaN tan fails the comparison as well and takes the fallback.
  camera->TanHalfFovY = tanHalfFovY > 0.0f ? tanHalfFovY : kDefaultTanHalfFov;
  // Derived from the tangent after its fallback, so the two always agree: a tangent of 1 gives pi
  // / 2.
  camera->FieldOfView = 2.0f * std::atan(camera->TanHalfFovY);
  camera->OffsetX = offsetX;
  camera->OffsetY = offsetY;
}

// Takes the full vertical angle in radians; half of it goes into the tangent, and an angle of 0
// gives tangent 0 and so the default. Both offsets are reset to zero, which undoes an earlier
// off-center call.
HRESULT CPostEffect::SetRenderScenePerspective(float nearZ, float farZ, float fovY) {
  StorePerspective(&m_Camera, nearZ, farZ, std::tan(fovY / 2.0f), 0.0f, 0.0f);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderScenePerspectiveOffCenter(float nearZ, float farZ, float tanHalfFovY, float offsetX,
                                                        float offsetY) {
  StorePerspective(&m_Camera, nearZ, farZ, tanHalfFovY, offsetX, offsetY);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderScenePrevPerspective(float nearZ, float farZ, float fovY) {
  StorePerspective(&m_PrevCamera, nearZ, farZ, std::tan(fovY / 2.0f), 0.0f, 0.0f);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderScenePrevPerspectiveOffCenter(float nearZ, float farZ, float tanHalfFovY, float offsetX,
                                                            float offsetY) {
  StorePerspective(&m_PrevCamera, nearZ, farZ, tanHalfFovY, offsetX, offsetY);
  m_bParametersChanged = 1;
  return S_OK;
}

// The result is that of the luminance scale alone. When that scale is refused, the camera and
// frame time have already been stored.
HRESULT CPostEffect::SetRenderSceneParameters(float nearZ, float farZ, float fovY, float frameTime,
                                              float luminanceScale) {
  SetRenderScenePerspective(nearZ, farZ, fovY);
  m_fFrameTime = frameTime;
  return SetRenderSceneLuminanceScale(luminanceScale);
}

// Fills a view matrix and its inverse from either one of the two. A null input makes both
// identity, with no handedness flip.
void CPostEffect::StoreViewMatrix(float* matrix, float* inverse, const float* given, bool isInverse,
                                  bool kitHandedness) {
  if (given == nullptr) {
    Identity(matrix);
    Identity(inverse);
    return;
  }
  if (isInverse) {
    GPUMath_MatrixInverse(matrix, given);
  } else {
    std::memcpy(matrix, given, sizeof(float) * 16);
  }
  // The flip has to come before the inversion below, so that the stored inverse belongs to the
  // flipped matrix.
  if (!kitHandedness) GPUMath_MatrixFlipZ(matrix, matrix);
  // Recomputed even when the caller supplied an inverse, because that one lacks the flip.
  GPUMath_MatrixInverse(inverse, matrix);
}

HRESULT CPostEffect::SetRenderSceneViewMatrix(const float* matrix, bool kitHandedness) {
  StoreViewMatrix(m_mtxView, m_mtxInverseView, matrix, false, kitHandedness);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderSceneInverseViewMatrix(const float* inverse, bool kitHandedness) {
  StoreViewMatrix(m_mtxView, m_mtxInverseView, inverse, true, kitHandedness);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderScenePrevViewMatrix(const float* matrix, bool kitHandedness) {
  StoreViewMatrix(m_mtxPrevView, m_mtxPrevInverseView, matrix, false, kitHandedness);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderScenePrevInverseViewMatrix(const float* inverse, bool kitHandedness) {
  StoreViewMatrix(m_mtxPrevView, m_mtxPrevInverseView, inverse, true, kitHandedness);
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetRenderSceneLuminanceScale(float scale) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // the old scale then stays.
  if (!(scale > 0.0f)) {
    PPFX_ERROR("CPostEffect::SetRenderSceneLuminanceScale(): SceneLuminanceScale mest be greater than zero.\n");
    return E_INVALIDARG;
  }
  m_fRenderSceneLuminanceScale = scale;
  return S_OK;
}

HRESULT CPostEffect::SetRenderSceneLuminanceScaleFactor(float factor) {
  if (!(factor > 0.0f)) return E_INVALIDARG;
  m_fRenderSceneLuminanceScaleFactor = factor;
  return S_OK;
}

// Scales apply to all entries of the render buffer. Any non-zero offset is refused before anything
// changes, and without a render buffer the call succeeds and does nothing.
HRESULT CPostEffect::SetRenderSceneViewportScale(float scaleX, float scaleY, float offsetX, float offsetY,
                                                 bool clear) {
  if (RefuseInScene("SetRenderSceneViewportScale")) return E_FAIL;
  if (offsetX != 0.0f || offsetY != 0.0f) {
    PPFX_ERROR(
        "CPostEffect::SetRenderSceneViewportScale(): Not supported. Both of fOffsetX and fOffsetY must be zero.\n");
    return E_NOTIMPL;
  }
  if (m_pRenderBuffer != nullptr) {
    m_pRenderBuffer->SetViewportScale(scaleX, scaleY, 0.0f, 0.0f, RENDERTEXTUREARRAY_INDEX_ALL);
    if (clear) m_pRenderBuffer->Clear(nullptr, 1.0f, 0);
  }
  return S_OK;
}

HRESULT CPostEffect::SetRenderSceneViewport(int32_t width, int32_t height, int32_t x, int32_t y, bool clear) {
  IGPUSurface* backBuffer = m_pBackBufferSurface;
  const float w = backBuffer != nullptr ? static_cast<float>(backBuffer->GetPixels().Width) : 0.0f;
  const float h = backBuffer != nullptr ? static_cast<float>(backBuffer->GetPixels().Height) : 0.0f;
  // Without a back-buffer size there is nothing to take fractions of: the full size.
  if (w <= 0.0f || h <= 0.0f) return SetRenderSceneViewportScale(0.0f, 0.0f, 0.0f, 0.0f, clear);
  // Pixels become fractions of the back buffer: 960 x 540 in 1920 x 1080 gives 0.5 and 0.5. A
  // non-zero x or y becomes a non-zero offset, which the callee answers with E_NOTIMPL.
  return SetRenderSceneViewportScale(width / w, height / h, x / w, y / h, clear);
}

HRESULT CPostEffect::SetTonemapViewportScale(float width, float height, float x, float y) {
  // Zero stands for full size here, while the offsets are stored as given.
  m_afTonemapViewportScale[0] = width == 0.0f ? 1.0f : width;
  m_afTonemapViewportScale[1] = height == 0.0f ? 1.0f : height;
  m_afTonemapViewportScale[2] = x;
  m_afTonemapViewportScale[3] = y;
  return S_OK;
}

HRESULT CPostEffect::SetRenderSceneHeightReverse_Gcm(bool) {
  if (RefuseInScene("SetRenderSceneHeightReverse_Gcm")) return E_FAIL;
  // This device never renders upside down.
  m_bRenderSceneHeightReverse = 0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthReversed(bool reversed, bool applyToViewports) {
  m_bDepthReversed = reversed ? 1 : 0;
  // The depth-of-field object keeps its own copy of the flag, so both must change together.
  if (m_pDepthOfField != nullptr) m_pDepthOfField->m_bDepthReversed = m_bDepthReversed;
  if (m_pRenderBuffer != nullptr) {
    // The viewport range is swapped to 1..0 only when both arguments are true; every other
    // combination puts back 0..1.
    const bool flip = reversed && applyToViewports;
    m_pRenderBuffer->SetViewportDepthRange(flip ? 1.0f : 0.0f, flip ? 0.0f : 1.0f, RENDERTEXTUREARRAY_INDEX_ALL);
  }
  return S_OK;
}

HRESULT CPostEffect::SetMultisampleMode(int32_t mode) {
  if (RefuseInScene("SetMultisampleMode")) return E_FAIL;
  // Holds the mode as requested, before any fallback below, so GetMultisampleMode(false) can
  // report 3 while the processing index is 0.
  m_eMultisampleMode = mode;
  if (m_Switches.RenderSceneExternal) {
    m_iMultisampleProcessingIndex = 0;
    // A success code other than S_OK: with an external render scene the mode is recorded but index
    // 0 is used.
    return 1;
  }
  const bool hasDepth = m_pRenderBuffer != nullptr && m_pRenderBuffer->m_apDepthTexture[0] != nullptr;
  bool multisampled = false;
  if (m_pRenderBuffer != nullptr && m_pRenderBuffer->GetRenderTexture(0) != nullptr) {
    const RenderTextureDesc& desc = m_pRenderBuffer->GetRenderTexture(0)->GetDesc();
    multisampled = desc.MultisampleCount != 0 || desc.MultisampleQuality != 0;
  }
  if (!hasDepth) {
    // Mode 3 falls back to 0 without a depth texture, whereas an explicit request for mode 1 is an
    // error.
    if (mode == 3) mode = 0;
    if (mode == 1) {
      PPFX_ERROR("CPostEffect::SetMultisampleMode(): Cannot set multisample mode to PFXMSM_SINGLESAMPLE.\n");
      return E_INVALIDARG;
    }
  }
  if (mode == 2 && !multisampled) {
    PPFX_ERROR("CPostEffect::SetMultisampleMode(): Cannot set multisample mode to PFXMSM_MULTISAMPLE.\n");
    return E_INVALIDARG;
  }
  // Modes 3 and 1 select index 1, modes 2 and 0 select index 0. The render buffer gets the same
  // index so its depth texture choice matches.
  m_iMultisampleProcessingIndex = mode == 3 ? 1 : mode == 2 ? 0 : mode;
  if (m_pRenderBuffer != nullptr) m_pRenderBuffer->m_iDepthTextureAlternate = m_iMultisampleProcessingIndex;
  return S_OK;
}

// For the buffer, answers 2 when the scene entry's surface at the current processing index is
// multisampled, otherwise 1, also when there is no buffer or surface.
int32_t CPostEffect::GetMultisampleMode(bool ofBuffer) const {
  if (!ofBuffer) return m_eMultisampleMode;
  if (m_pRenderBuffer == nullptr) return 1;
  IGPUSurface* surface =
      m_pRenderBuffer->GetAlternateSurface(m_iSceneEntryIndex, 0, m_iMultisampleProcessingIndex);
  if (surface == nullptr) return 1;
  const GPUPixelDesc& pixels = surface->GetPixels();
  return pixels.MultisampleType > 0 || pixels.MultisampleQuality != 0 ? 2 : 1;
}

// Builds a linear map y = s * x + o between depth spaces 0 to 3 by chaining the steps between
// neighbours; 6 stands for the current depth factor channel. out4 receives s and o, then the scale
// and offset of the reverse map.
HRESULT CPostEffect::GetDepthConvertFactors(float* out4, int32_t from, int32_t to, float inScale,
                                            float inOffset) {
  if (out4 == nullptr) return E_INVALIDARG;
  if (from == 6) from = m_eDepthFactorChannel;
  if (to == 6) to = m_eDepthFactorChannel;
  RefreshParameters();
  const float n = m_Camera.Near;
  const float f = m_Camera.Far;
  const float k = m_fDepthFactorReferenceDistance;
  const float* v = m_vDepthFactorConvertVector;
  const float g = m_bDepthOfFieldLens ? m_fDepthOfFieldDepthScale : 0.0f;
  float s = 1.0f;
  float o = 0.0f;
  if (from != to) {
    // The chain is always built upwards from the lower space and inverted at the end if the
    // request goes down.
    const int32_t lo = from < to ? from : to;
    const int32_t hi = from < to ? to : from;
    if (lo <= 0 && 0 < hi) {
      // Turns device depth into 1 - k / distance. With n = 1, f = 1000 and k = 10, s is 9.99 and o
      // is -9, so depth 0 gives -9 and depth 1 gives 0.99.
      s = (f - n) * k / (f * n);
      o = 1.0f - k / n;
    }
    if (lo <= 1 && 1 < hi) {
      s = s * v[0];
      o = o * v[0] + v[1];
    }
    if (lo <= 2 && 2 < hi) {
      s = s * v[2] * g;
      o = (o * v[2] + v[3]) * g;
    }
    if (to == lo) {
      // The offset must be computed first, since it needs the scale before it is replaced by its
      // reciprocal.
      o = -o / s;
      s = 1.0f / s;
    }
  }
  if (inScale != 1.0f || inOffset != 0.0f) {
    // The input holds x * inScale + inOffset, so that is undone ahead of the map. The offset again
    // goes first because it uses the undivided s.
    o = o - (inOffset / inScale) * s;
    s = s / inScale;
  }
  out4[0] = s;
  out4[1] = o;
  out4[2] = 1.0f / s;
  out4[3] = -o / s;
  // A step that collapses depth (no lens for space 3, k = 0) has no inverse: hand the passes the
  // identity rather than inf and NaN.
  if (s == 0.0f || !std::isfinite(out4[0]) || !std::isfinite(out4[1]) || !std::isfinite(out4[2]) ||
      !std::isfinite(out4[3])) {
    out4[0] = 1.0f;
    out4[1] = 0.0f;
    out4[2] = 1.0f;
    out4[3] = 0.0f;
  }
  return S_OK;
}

HRESULT CPostEffect::GetDepthFactorSourceConvertFactors(float* out4, bool fromDeviceDepth, bool fromSpace2,
                                                        int32_t to) {
  if (fromDeviceDepth) {
    // Scale -1 and offset 1 make the conversion read 1 - depth. In the example above this gives s
    // = -9.99 and o = 0.99, so a stored 0 lands on the far value 0.99.
    return m_bDepthReversed ? GetDepthConvertFactors(out4, 0, to, -1.0f, 1.0f)
                            : GetDepthConvertFactors(out4, 0, to, 1.0f, 0.0f);
  }
  if (fromSpace2) return GetDepthConvertFactors(out4, 2, to, 1.0f, 0.0f);
  const bool hasSource = m_pDepthFactorSource != nullptr;
  // The source's own scale and offset count only while a source is set; otherwise values are taken
  // as already in the current channel's space.
  return GetDepthConvertFactors(out4, m_eDepthFactorChannel, to, hasSource ? m_vDepthFactorConversion[0] : 1.0f,
                                hasSource ? m_vDepthFactorConversion[1] : 0.0f);
}

}  // namespace PPFX
