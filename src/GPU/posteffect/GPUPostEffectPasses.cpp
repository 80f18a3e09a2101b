// The post-effect object's settings of the optional scene passes.
#include <algorithm>
#include <cstring>

#include "GPUMath.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// Stores the host's settings for the optional scene passes in the post-effect object; nothing is
// drawn here, and the frame reads the members later. The enable setters pass ApplyFeatureEnable
// the initialisation switch, the wanted state, the flag to write and a message naming the PFXINIT
// flag that the feature needs. The parameter setters write members directly, clamping some values
// on the way in. Where an effect can read an application texture, one overload takes a
// CRenderTexture, and the other turns a raw handle into one through LookUpTextureHandle and then
// calls the first. Some setters also raise m_bParametersChanged.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectPasses.cpp"

namespace PPFX {
namespace {

// A null source leaves the stored values as they were, so a caller can pass null for a vector it
// does not want to change. The count is in floats, not bytes: a count of 4 copies 16 bytes.
void Copy(float* out, const float* in, size_t count) {
  if (in != nullptr) std::memcpy(out, in, sizeof(float) * count);
}

}  // namespace

// The change mark is raised before the outcome of ApplyFeatureEnable is known, so it is set even
// on a call that returns a failure or asks for the state already in force.
HRESULT CPostEffect::SetMotionBlurEnable(bool enable) {
  m_bParametersChanged = 1;
  return ApplyFeatureEnable(m_Switches.MotionBlur, enable, &m_MotionBlur.Enable,
                            "CPostEffect::SetMotionBlurEnable(): Initialize() with PFXINIT_MOTIONBLUR flag for motion "
                            "blur.\n");
}

HRESULT CPostEffect::SetAmbientOcclusionEnable(bool enable) {
  return ApplyFeatureEnable(m_Switches.AmbientOcclusion, enable, &m_AmbientOcclusion.Enable,
                            "CPostEffect::SetAmbientOcclusionEnable(): Initialize() with PFXINIT_AMBIENTOCCLUSION flag "
                            "for screen space ambient occlusion.\n");
}

// The quiet argument is only handed on to ApplyFeatureEnable; the enable setters without it rely
// on that function's default.
HRESULT CPostEffect::SetAntialiasEnable(bool enable, bool quiet) {
  return ApplyFeatureEnable(m_Switches.Antialias, enable, &m_bAntialiasEnable,
                            "CPostEffect::SetAntialiasEnable(): Initialize() with PFXINIT_ANTIALIAS flag for "
                            "post-process antialias.\n",
                            quiet);
}

HRESULT CPostEffect::SetTemporalAntialiasEnable(bool enable) {
  return ApplyFeatureEnable(m_Switches.AntialiasTemporal, enable, &m_bTemporalAntialiasEnable,
                            "CPostEffect::SetTemporalAntialiasEnable(): Initialize() with PFXINIT_ANTIALIAS_TEMPORAL "
                            "flag for temporal anti-alias.\n");
}

HRESULT CPostEffect::SetGaussianBlurEnable(bool enable) {
  return ApplyFeatureEnable(m_Switches.GaussianBlur, enable, &m_bGaussianBlurEnable,
                            "CPostEffect::SetGaussianBlurEnable(): Initialize() with PFXINIT_GAUSSIANBLUR flag for "
                            "feedback.\n");
}

HRESULT CPostEffect::SetSourcePixelValidationEnable(bool enable) {
  return ApplyFeatureEnable(m_Switches.SourcePixelValidation, enable, &m_bSourcePixelValidationEnable,
                            "CPostEffect::SetSourcePixelValidationEnable(): Initialize() with "
                            "PFXINIT_SOURCEPIXELVALIDATION flag for validating source.\n");
}

HRESULT CPostEffect::SetChromaticAberrationEnable(bool enable, bool quiet) {
  return ApplyFeatureEnable(m_Switches.ChromaticAberration, enable, &m_bChromaticAberrationEnable,
                            "CPostEffect::SetChromaticAberrationEnable(): Initialize() with "
                            "PFXINIT_CHROMATICABERRATION flag for chromatic aberration.\n",
                            quiet);
}

HRESULT CPostEffect::SetHeatShimmerParticleEnable(bool enable) {
  m_bParametersChanged = 1;
  return ApplyFeatureEnable(m_Switches.HeatShimmerParticle, enable, &m_bHeatShimmerParticleEnable,
                            "CPostEffect::SetHeatShimmerParticleEnable(): Initialize() with "
                            "PFXINIT_HEATSHIMMER_PARTICLE flag for heat shimmer particle.\n");
}

HRESULT CPostEffect::SetFeedbackEnable(bool enable) {
  return ApplyFeatureEnable(m_Switches.Feedback, enable, &m_bFeedbackEnable,
                            "CPostEffect::SetFeedbackEnable(): Initialize() with PFXINIT_FEEDBACK flag for feedback.\n");
}

HRESULT CPostEffect::SetMotionBlurMode(int32_t mode) {
  m_MotionBlur.Mode = mode;
  return S_OK;
}

// A negative sample limit is stored as it is, while any other is forced into 3 to 8: -1 stays -1,
// 0 becomes 3 and 12 becomes 8. The two amounts cannot go below 0 nor the tap threshold below 1,
// and the recurrence limit is taken unchecked.
HRESULT CPostEffect::SetMotionBlurParameters(float amount1, float amount2, int32_t sampleLimit,
                                             int32_t recurrenceLimit, float tapThreshold) {
  m_MotionBlur.Amount1 = std::max(amount1, 0.0f);
  m_MotionBlur.Amount2 = std::max(amount2, 0.0f);
  m_MotionBlur.SampleLimit = sampleLimit < 0 ? sampleLimit : std::clamp(sampleLimit, 3, 8);
  m_MotionBlur.RecurrenceLimit = recurrenceLimit;
  m_MotionBlur.TapThreshold = std::max(tapThreshold, 1.0f);
  return S_OK;
}

HRESULT CPostEffect::SetMotionBlurThresholds(float lengthThreshold, float jumpDistance, uint8_t option) {
  m_MotionBlur.LengthThreshold = std::max(lengthThreshold, 0.0f);
  m_MotionBlur.JumpDistance = std::max(jumpDistance, 0.0f);
  m_MotionBlur.ThresholdOption = option;
  return S_OK;
}

// Unlike the thresholds and depth parameters beside it, this pair raises the change mark.
HRESULT CPostEffect::SetMotionBlurFalloffDistance(float a, float b) {
  m_MotionBlur.Falloff[0] = a;
  m_MotionBlur.Falloff[1] = b;
  m_bParametersChanged = 1;
  return S_OK;
}

HRESULT CPostEffect::SetMotionBlurDepthParameters(float a, float b, float c) {
  m_MotionBlur.Depth[0] = a;
  m_MotionBlur.Depth[1] = b;
  m_MotionBlur.Depth[2] = c;
  return S_OK;
}

// Resolves the requested source before storing it. Source -2 leaves the choice to the object: it
// becomes 0 without a texture when the internal velocity texture was initialised, and otherwise 2
// with the caller's texture. Source 0 drops a texture that was passed along. The index and option
// are stored in every case, and the scale whenever it is not null.
HRESULT CPostEffect::SetMotionBlurVelocitySource(int32_t source, CRenderTexture* texture, int32_t index,
                                                 const float* scale2, uint8_t option) {
  // This test has to come first: without motion blur, even a request of -2 must end as -1 with no
  // texture rather than being resolved to 0 or 2.
  if (m_Switches.MotionBlur == 0) {
    source = -1;
    texture = nullptr;
  } else if (source == -2) {
    if (m_Switches.MotionBlurInternalVelocityTexture) {
      source = 0;
      texture = nullptr;
    } else {
      source = 2;
    }
  } else if (source == 0) {
    texture = nullptr;
  }
  m_MotionBlur.VelocitySource = source;
  m_MotionBlur.VelocityTexture = texture;
  m_MotionBlur.VelocityIndex = index;
  Copy(m_MotionBlur.VelocityScale, scale2, 2);
  m_MotionBlur.VelocityOption = option;
  return S_OK;
}

// Registers the handle only when the texture overload would keep the result. The condition mirrors
// that overload's rules, so a change to how sources are resolved there has to be repeated here.
HRESULT CPostEffect::SetMotionBlurVelocitySource(int32_t source, uint64_t handle, uint32_t width, uint32_t height,
                                                 DXGI_FORMAT format, int32_t index, const float* scale2,
                                                 uint8_t option) {
  // A source that keeps no texture (none, the internal texture, or no motion blur at all) has no
  // handle to register: the host may pass an empty one.
  const bool keepsTexture = m_Switches.MotionBlur != 0 && source != -1 && source != 0 &&
                            !(source == -2 && m_Switches.MotionBlurInternalVelocityTexture != 0);
  CRenderTexture* texture = nullptr;
  if (keepsTexture) {
    const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &texture);
    // Returning here leaves the earlier velocity source and all its settings in force, because no
    // member has been written yet.
    if (FAILED(hr)) return hr;
  }
  return SetMotionBlurVelocitySource(source, texture, index, scale2, option);
}

// The five scalars are replaced on each call, but a null vector4 keeps the earlier vector.
HRESULT CPostEffect::SetAmbientOcclusionParameters(int32_t mode, float p1, float p2, float p3, float p4, float p5,
                                                   const float* vector4) {
  m_AmbientOcclusion.Mode = mode;
  const float p[5] = {p1, p2, p3, p4, p5};
  Copy(m_AmbientOcclusion.P, p, 5);
  Copy(m_AmbientOcclusion.Vector, vector4, 4);
  return S_OK;
}

HRESULT CPostEffect::SetAmbientOcclusionBlurParameters(float b1, float b2, float b3, int32_t setting) {
  m_AmbientOcclusion.Blur[0] = b1;
  m_AmbientOcclusion.Blur[1] = b2;
  m_AmbientOcclusion.Blur[2] = b3;
  m_AmbientOcclusion.BlurSetting = setting;
  return S_OK;
}

// A null matrix resets the stored pair to identity, unlike the null vectors elsewhere, which keep
// the old values. The matrix and its inverse are written together so that they stay a matching
// pair.
HRESULT CPostEffect::SetAmbientOcclusionNormalSource(int32_t source, CRenderTexture* texture, int32_t encoding,
                                                     uint8_t yFlip, int32_t space, const float* matrix) {
  AmbientOcclusionParameters& ao = m_AmbientOcclusion;
  ao.NormalSource = source;
  ao.NormalTexture = texture;
  ao.NormalEncoding = encoding;
  ao.NormalYFlip = yFlip;
  ao.NormalSpace = space;
  if (matrix != nullptr) {
    CopyMatrixRecord(ao.NormalMatrix, matrix);
    GPUMath_MatrixInverse(ao.InverseNormalMatrix, matrix);
  } else {
    std::memset(ao.NormalMatrix, 0, sizeof(ao.NormalMatrix));
    // Elements 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
    ao.NormalMatrix[0] = ao.NormalMatrix[5] = ao.NormalMatrix[10] = ao.NormalMatrix[15] = 1.0f;
    // The identity is its own inverse, so a copy is enough.
    CopyMatrixRecord(ao.InverseNormalMatrix, ao.NormalMatrix);
  }
  return S_OK;
}

HRESULT CPostEffect::SetAmbientOcclusionNormalSource(int32_t source, uint64_t handle, uint32_t width, uint32_t height,
                                                     DXGI_FORMAT format, int32_t encoding, uint8_t yFlip,
                                                     int32_t space, const float* matrix) {
  // Source 0 makes the normals from depth: no application texture, so no handle to register.
  CRenderTexture* texture = nullptr;
  if (source != 0) {
    const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &texture);
    // A failed look-up leaves the earlier normal source untouched.
    if (FAILED(hr)) return hr;
  }
  return SetAmbientOcclusionNormalSource(source, texture, encoding, yFlip, space, matrix);
}

// Without the distance-falloff switch the requested pair is not kept: zeros are stored and 1 is
// returned, which FAILED() does not treat as an error. The warning appears only if the caller is
// not quiet and the distances would have had an effect for the current camera's near and far
// planes. The change mark is raised on both paths.
HRESULT CPostEffect::SetAntialiasFalloffDistance(float a, float b, bool quiet) {
  m_bParametersChanged = 1;
  if (m_Switches.AntialiasDistanceFalloff) {
    m_afAntialiasFalloff[0] = a;
    m_afAntialiasFalloff[1] = b;
    return S_OK;
  }
  if (!quiet && GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, a, b)) {
    PPFX_WARNING(
        "CPostEffect::SetAntialiasFalloffDistance(): Initialize() with PFXINIT_ANTIALIAS_DISTANCEFALLOFF flag for "
        "distance-falloff antialias.\n");
  }
  m_afAntialiasFalloff[0] = 0.0f;
  m_afAntialiasFalloff[1] = 0.0f;
  return 1;
}

// Only the first, fourth and fifth values are limited to 0 to 1, so 1.5 is stored as 1; the second
// and third pass through unchanged.
HRESULT CPostEffect::SetTemporalAntialiasParameters(float t1, float t2, float t3, float t4, float t5) {
  m_afTemporalAntialias[0] = std::clamp(t1, 0.0f, 1.0f);
  m_afTemporalAntialias[1] = t2;
  m_afTemporalAntialias[2] = t3;
  m_afTemporalAntialias[3] = std::clamp(t4, 0.0f, 1.0f);
  m_afTemporalAntialias[4] = std::clamp(t5, 0.0f, 1.0f);
  return S_OK;
}

HRESULT CPostEffect::SetTemporalAntialiasSharpness(float sharpness) {
  m_fTemporalAntialiasSharpness = std::clamp(sharpness, 0.0f, 1.0f);
  return S_OK;
}

HRESULT CPostEffect::SetTemporalAntialiasJitterMode(int32_t mode) {
  m_iTemporalAntialiasMode = mode;
  return S_OK;
}

HRESULT CPostEffect::SetTemporalAntialiasHistoryMode(uint8_t option) {
  m_bTemporalAntialiasHistory = option;
  return S_OK;
}

HRESULT CPostEffect::SetGaussianBlurParameters(const float* sigma4, float scale, uint8_t largeBlur, uint8_t flip) {
  Copy(m_afGaussianBlurSigma, sigma4, 4);
  m_fGaussianBlurScale = scale;
  m_bGaussianBlurLarge = largeBlur;
  m_bGaussianBlurFlip = flip;
  return S_OK;
}

// Accepts -1 to 3, where -1 asks for the default and is stored as 2. A value outside, such as 4,
// is refused and the earlier mode stays.
HRESULT CPostEffect::SetGaussianBlurMode(int32_t mode) {
  if (mode < -1 || mode > 3) return E_INVALIDARG;
  m_iGaussianBlurMode = mode == -1 ? 2 : mode;
  return S_OK;
}

// The colours and the limit are kept in the caller's units; the frame scales them to the picture's
// exposure when it runs the validation. The limit takes the fourth row, and a null vector keeps
// its row.
HRESULT CPostEffect::SetSourcePixelValidationParameters(float s1, float s2, const float* colour1,
                                                        const float* colour2, const float* colour3,
                                                        const float* limit) {
  m_afSourcePixelValidation[0] = s1;
  m_afSourcePixelValidation[1] = s2;
  Copy(m_avSourcePixelValidation[0], colour1, 4);
  Copy(m_avSourcePixelValidation[1], colour2, 4);
  Copy(m_avSourcePixelValidation[2], colour3, 4);
  Copy(m_avSourcePixelValidation[3], limit, 4);
  return S_OK;
}

// Fills pairs 0 to 2 of a table of five; SetChromaticAberrationParameters2 fills pairs 3 and 4.
// The pass reads the whole table, so the two setters together describe one effect.
HRESULT CPostEffect::SetChromaticAberrationParameters(int32_t mode, uint8_t copyOption, const float* pair1,
                                                      const float* pair2, const float* pair3) {
  m_iChromaticAberrationMode = mode;
  m_bChromaticAberrationCopy = copyOption;
  Copy(m_afChromaticAberrationPairs[0], pair1, 2);
  Copy(m_afChromaticAberrationPairs[1], pair2, 2);
  Copy(m_afChromaticAberrationPairs[2], pair3, 2);
  return S_OK;
}

HRESULT CPostEffect::SetChromaticAberrationParameters2(const float* pair4, const float* pair5, float c1, float c2,
                                                       float c3, uint8_t option) {
  Copy(m_afChromaticAberrationPairs[3], pair4, 2);
  Copy(m_afChromaticAberrationPairs[4], pair5, 2);
  m_afChromaticAberrationScalars[0] = c1;
  m_afChromaticAberrationScalars[1] = c2;
  m_afChromaticAberrationScalars[2] = c3;
  m_bChromaticAberrationScalarOption = option;
  return S_OK;
}

// The values are stored even when feedback was not initialised; the return value of 1 then tells
// the caller so without counting as a failure.
HRESULT CPostEffect::SetFeedbackParameters(float base, float weight, float timeConstant) {
  m_afFeedback[0] = base;
  m_afFeedback[1] = weight;
  m_afFeedback[2] = timeConstant;
  return m_Switches.Feedback ? S_OK : 1;
}

}  // namespace PPFX
