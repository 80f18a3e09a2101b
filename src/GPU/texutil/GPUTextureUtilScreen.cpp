// Screen passes: temporal anti-aliasing, the separable median, source-pixel validation, the static
// scene rectangle, the gradient mask and the dilation of scattered colour, each a drawing member that works on any
// bound target and (but the scene rectangle) a wrapper that binds a render texture.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"
#include <algorithm>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathKernels.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

namespace {

constexpr int32_t kModeBilinearClamp = 4;
constexpr int32_t kModePointClamp = 5;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// Rings one to three hold 6, 12 and 18 points: 1 + 6 + 12 + 18 = 37. The count sizes the arrays,
// the check and the upload alike, so it changes only together with the ring number 3 in
// DilateScatteredColor.
constexpr uint32_t kDilationTaps = 37;  // three hexagonal rings around the centre
constexpr uint32_t kGradientTaps = 4;   // the 2 x 2 footprint of a half-size mask texel

// Wrapper source rectangle: the viewport of the render texture in texture coordinates.
void SourceExtent(const CRenderTexture* source, float* u, float* v) {
  *u = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  *v = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
}

// Binds the render texture to target 0 and only then drops the depth buffer; if the binding fails,
// that second step is not reached. The callers take a negative result as failure and do not draw.
HRESULT BindDestination(CRenderTexture* destination) {
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  return bound;
}

// Sets a texture's sampler mode for one draw and writes the old one back when it goes.
class ScopedSamplerMode {
 public:
  // A null texture makes the whole guard idle, which lets an optional input such as depth be
  // guarded without a test at the call. The old mode has to be read before the new one is written,
  // or the destructor would write back the temporary mode.
  ScopedSamplerMode(IGPUTexture* texture, int32_t mode) : m_texture(texture) {
    if (m_texture == nullptr) return;
    m_saved = m_texture->GetSamplerStateMode();
    m_texture->SetSamplerStateMode(mode);
  }
  ~ScopedSamplerMode() {
    if (m_texture != nullptr) m_texture->SetSamplerStateMode(m_saved);
  }
  ScopedSamplerMode(const ScopedSamplerMode&) = delete;
  ScopedSamplerMode& operator=(const ScopedSamplerMode&) = delete;

 private:
  IGPUTexture* m_texture;
  int32_t m_saved = 0;
};

}  // namespace

// ---- Temporal anti-aliasing ----

HRESULT CTextureUtil::DrawRectGPU_TemporalAntialias(
    float x, float y, float width, float height, float left, float top, float right, float bottom, float left1,
    float top1, float right1, float bottom1, float left2, float top2, float right2, float bottom2,
    IGPUTexture* current, IGPUTexture* velocity, IGPUTexture* history, IGPUTexture* depth, const float* currentTexel2,
    const float* depthTexel2, const float* velocityTexel2, float frameRatio, float tonemapScale, uint8_t dynamicPixel,
    float nearZ, float farZ, int32_t signedJitter, const float* jitter2, int32_t depthChannel,
    const float* depthCastScaleOffset2, const float* depthRange2, float clampValue, float weightA, float weightB,
    float a1, float a2, float b1, float b2, float historyScale, const float* tintA4, const float* tintB4,
    uint32_t flags) {
  if (!AllFinite({x,          y,       width,   height, left,   top,     right,      bottom,       left1, top1,
                  right1,     bottom1, left2,   top2,   right2, bottom2, frameRatio, tonemapScale, nearZ, farZ,
                  clampValue, weightA, weightB, a1,     a2,     b1,      b2,         historyScale}) ||
      !AllFinite(currentTexel2, 2) || !AllFinite(depthTexel2, 2) || !AllFinite(velocityTexel2, 2) ||
      !AllFinite(jitter2, 2) || !AllFinite(depthCastScaleOffset2, 2) || !AllFinite(depthRange2, 2) ||
      !AllFinite(tintA4, 4) || !AllFinite(tintB4, 4) ||
      !Placeable(GetDevice(), x, y, width, height,
                 {left, top, right, bottom, left1, top1, right1, bottom1, left2, top2, right2, bottom2})) {
    return E_INVALIDARG;
  }
  // A channel outside the table would select a form past its end.
  if (depthChannel < -1 || depthChannel > 4) return E_INVALIDARG;
  // depth is not among the refused pointers: it may be null, and then the form chosen below is 0
  // or 1, never one of the channel forms.
  if (current == nullptr || velocity == nullptr || history == nullptr || currentTexel2 == nullptr ||
      depthTexel2 == nullptr || velocityTexel2 == nullptr || jitter2 == nullptr || depthCastScaleOffset2 == nullptr ||
      depthRange2 == nullptr || tintA4 == nullptr || tintB4 == nullptr) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  // Index into the technique tables: 0 when dynamicPixel is zero, 1 when there is no depth or the
  // channel is -1, otherwise 2 plus the channel. Channels 0 to 4 give 2 to 6, for example 3 gives
  // 5, so both tables need seven entries.
  uint32_t form = 0;
  if (dynamicPixel != 0) form = (depth == nullptr || depthChannel == -1) ? 1 : 2 + static_cast<uint32_t>(depthChannel);
  const uint32_t technique =
      tonemapScale > 0.0f ? m_shaderSet.tech_TemporalAntialias_Tonemap[form] : m_shaderSet.tech_TemporalAntialias[form];
  // Drawing with whatever technique was selected before would be a silent wrong picture.
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);

  const float* c = currentTexel2;
  const float* j = jitter2;
  // Read as scale and offset, 2 and -1 take the range 0..1 to -1..1, while 1 and 0 leave it alone.
  // With signedJitter set and a jitter of {0.25, 0.5}, the first vector below becomes {0.5, 1,
  // -0.25, -0.5}.
  const float q[4] = {signedJitter != 0 ? 2.0f : 1.0f, signedJitter != 0 ? 2.0f : 1.0f,
                      signedJitter != 0 ? -1.0f : 0.0f, signedJitter != 0 ? -1.0f : 0.0f};
  // The ratio of the texel sizes corrects the horizontal part for the picture's shape: texels of
  // 1/1920 by 1/1080 give 0.5625, so with right at 1 and a jitter of 2, a is 1.125. The vertical
  // part has no such factor.
  const float a = (c[0] / c[1]) * right * j[0];
  const float b = bottom * j[1];
  const float offsets[8][4] = {
      {q[0] * j[0], q[1] * j[1], q[2] * j[0], q[3] * j[1]},
      {-a * q[0], -b * q[1], -a * q[2], -b * q[3]},
      {a1 * c[1], a2 * c[1], weightA, frameRatio},
      {b1, b2, weightB, 1.0f / frameRatio},
      {depthTexel2[0], depthTexel2[1], depthRange2[0], depthRange2[1]},
      {clampValue, 0.0f, 0.001f, 0.0f},
      {velocityTexel2[0] * 0.0f, velocityTexel2[1] * 0.0f, c[0], c[1]},
      {10.0f, 20.0f, 4.0f, 0.0f}};
  // The scratch array is refilled with the modulate vectors further down, so the eight offsets
  // have to be handed to the effect before that copy overwrites the first three of them.
  float* vectors = GetScratchVectors();
  std::memcpy(vectors, offsets, sizeof(offsets));
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), vectors, 8);
  const float castScaleOffset[4] = {depthCastScaleOffset2[0], depthCastScaleOffset2[1], 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_DepthCastScaleOffset"), castScaleOffset);
  const float perspective[4] = {nearZ, farZ, historyScale, 0.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  const float modulate[3][4] = {{tintA4[0], tintA4[1], tintA4[2], tintA4[3]},
                                {tintB4[0], tintB4[1], tintB4[2], tintB4[3]},
                                {tonemapScale, 0.0f, 0.0f, 0.0f}};
  std::memcpy(vectors, modulate, sizeof(modulate));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), vectors, 3);

  // The slots do not follow the parameter order: history sits in 1 and velocity in 2. The
  // rectangles do not follow the slots either; the wrapper gives the second rectangle the
  // velocity's extent and the third the depth's.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], current);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], history);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[2], velocity);
  // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[3], depth);
  // The same texture may come twice (no depth image given as the current one); the guards unwind
  // in reverse order, so the first saved mode is the one written back last.
  const ScopedSamplerMode currentMode(current, kModePointClamp);
  // The history is filtered only when dynamicPixel is set; with it at zero the texel is taken as
  // stored.
  const ScopedSamplerMode historyMode(history, dynamicPixel != 0 ? kModeBilinearClamp : kModePointClamp);
  const ScopedSamplerMode velocityMode(velocity, kModePointClamp);
  const ScopedSamplerMode depthMode(depth, kModePointClamp);
  const HRESULT drawn = DrawRect2D_Tex2D3(x, y, width, height, left, top, right, bottom, left1, top1, right1, bottom1,
                                          left2, top2, right2, bottom2, flags);
  // The history is the next pass's target (the result is copied back into it).
  ReleasePassTextures(1, 3);
  return drawn;
}

// Takes one of three ways: a plain copy of the current picture, a two-texture weighted sum when
// there is no velocity, or the full pass. The other inputs are checked only when the chosen way
// needs them, so a copy works without history, velocity or tints.
HRESULT CTextureUtil::TemporalAntialias(CRenderTexture* destination, CRenderTexture* current,
                                        CRenderTexture* velocity, CRenderTexture* history, CRenderTexture* depth,
                                        float frameRatio, float tonemapScale, uint32_t dynamicPixel, float nearZ,
                                        float farZ, int32_t signedJitter, const float* jitter2, int32_t depthChannel,
                                        const float* depthCastScaleOffset2, const float* depthRange2,
                                        float clampValue, float weightA, float weightB, float a1, float a2, float b1,
                                        float b2, float historyScale, const float* tintA4, const float* tintB4,
                                        uint8_t reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (destination == nullptr || current == nullptr) return E_INVALIDARG;
  if (reset != 0) ResetDeviceStates();
  // With both weights at 1 or more the current picture is copied and the history is not read. For
  // weights 1 and 0.9 the smaller is 0.9, so blending goes on.
  if (std::min(weightA, weightB) >= 1.0f) {
    return ResampleCore(current, destination, nullptr, 0, kWhite, 0, false, false, 0.0f, 0.0f, 1, 0.0f, 1.0f,
                        nullptr, nullptr);
  }
  // tintA4 is needed by the weighted sum as well as by the full pass; tintB4, the jitter and the
  // depth vectors are needed by the full pass only and are refused there, in the drawing member.
  if (history == nullptr || tintA4 == nullptr) return E_INVALIDARG;
  if (velocity == nullptr) {
    // History weight for one channel: the tint t is pulled towards 1 by weightA, then multiplied
    // by the remaining share and the scale. With weightA 0.25 and scale 1, t 0.5 gives (0.5 + 0.5
    // * 0.25) * 0.75 = 0.46875, and t 1 gives 0.75, which adds up to 1 with the current picture.
    const auto k = [&](float t) { return (t + (1.0f - t) * weightA) * (1.0f - weightA) * historyScale; };
    // Alpha comes from the current picture alone: its weight there is 1 and the history's is 0.
    const float weights[2][4] = {{weightA, weightA, weightA, 1.0f}, {k(tintA4[0]), k(tintA4[1]), k(tintA4[2]), 0.0f}};
    CRenderTexture* sources[2] = {current, history};
    return CompositeWeightedTextures(destination, 2, sources, &weights[0][0], 1.0f, 1.0f, 0, false);
  }
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  // Without a depth image the third rectangle and its texel size are taken from the current
  // picture, so the drawing member still gets usable numbers; the texture itself is passed as
  // null, which keeps the channel forms out.
  CRenderTexture* depthSource = depth != nullptr ? depth : current;
  float cu, cv, vu, vv, du, dv;
  SourceExtent(current, &cu, &cv);
  SourceExtent(velocity, &vu, &vv);
  SourceExtent(depthSource, &du, &dv);
  const float currentTexel[2] = {current->GetTexelWidth(), current->GetTexelHeight()};
  const float depthTexel[2] = {depthSource->GetTexelWidth(), depthSource->GetTexelHeight()};
  const float velocityTexel[2] = {velocity->GetTexelWidth(), velocity->GetTexelHeight()};
  const HRESULT drawn = DrawRectGPU_TemporalAntialias(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, cu, cv, 0.0f, 0.0f, vu, vv, 0.0f, 0.0f, du,
      dv, current->GetTexture(), velocity->GetTexture(), history->GetTexture(),
      depth != nullptr ? depth->GetTexture() : nullptr, currentTexel, depthTexel, velocityTexel, frameRatio,
      tonemapScale, static_cast<uint8_t>(dynamicPixel & 0xffu), nearZ, farZ, signedJitter, jitter2, depthChannel,
      depthCastScaleOffset2, depthRange2, clampValue, weightA, weightB, a1, a2, b1, b2, historyScale, tintA4, tintB4,
      0);
  return keeper.Settle(drawn);
}

// ---- Median and validation ----

HRESULT CTextureUtil::DrawRectGPU_MedianFilter_Separable3x3(float x, float y, float width, float height, float left,
                                                            float top, float right, float bottom, IGPUTexture* source,
                                                            const float* texel2, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(texel2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (source == nullptr || texel2 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_shaderSet.tech_MedianFilter_Separablex3x3 == 0) return E_NOTIMPL;
  effect->SetTechnique(m_shaderSet.tech_MedianFilter_Separablex3x3);
  float* vectors = GetScratchVectors();
  vectors[0] = texel2[0];
  vectors[1] = texel2[1];
  vectors[2] = 0.0f;
  vectors[3] = 0.0f;
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), vectors, 1);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  // A median must pick a value that is really in the picture, and linear filtering would feed it
  // blends. The guard outlives the call in the return statement, so the draw runs in point mode
  // and the old mode comes back whether it succeeds or fails.
  const ScopedSamplerMode mode(source, kModePointClamp);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// Draws over the destination's whole viewport. A source without a texture passes the check here
// and is refused by the drawing member, after the target was bound, so that result must go through
// Settle as well.
HRESULT CTextureUtil::MedianFilter_Separable3x3(CRenderTexture* source, CRenderTexture* destination, uint8_t reset) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  if (reset != 0) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  float u, v;
  SourceExtent(source, &u, &v);
  const float texel[2] = {source->GetTexelWidth(), source->GetTexelHeight()};
  const HRESULT drawn = DrawRectGPU_MedianFilter_Separable3x3(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, source->GetTexture(), texel, 0);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::DrawRectGPU_ValidatePixel(float x, float y, float width, float height, float left, float top,
                                                float right, float bottom, IGPUTexture* source, float s, float t,
                                                const float* v0, const float* v1, const float* v2, const float* v3,
                                                uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, s, t}) || !AllFinite(v0, 4) || !AllFinite(v1, 4) ||
      !AllFinite(v2, 4) || !AllFinite(v3, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (source == nullptr || v0 == nullptr || v1 == nullptr || v2 == nullptr || v3 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_shaderSet.tech_ValidatePixelEx == 0) return E_NOTIMPL;
  effect->SetTechnique(m_shaderSet.tech_ValidatePixelEx);
  float* vectors = GetScratchVectors();
  std::memcpy(vectors + 0, v0, 4 * sizeof(float));
  std::memcpy(vectors + 4, v1, 4 * sizeof(float));
  std::memcpy(vectors + 8, v2, 4 * sizeof(float));
  std::memcpy(vectors + 12, v3, 4 * sizeof(float));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), vectors, 4);
  const float remap[4] = {s, t, 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_BrightPassRemapFactor"), remap);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  const ScopedSamplerMode mode(source, kModePointClamp);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// Same course as the median wrapper. The four vectors are checked only in the drawing member, so a
// null one costs a target change, and a reset if asked for, before it is refused.
HRESULT CTextureUtil::ValidatePixel(CRenderTexture* source, CRenderTexture* destination, float s, float t,
                                    const float* v0, const float* v1, const float* v2, const float* v3,
                                    uint8_t reset) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  if (reset != 0) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  float u, v;
  SourceExtent(source, &u, &v);
  // The reset byte doubles as the draw flags; its low bits reach the effect's Begin only.
  const HRESULT drawn = DrawRectGPU_ValidatePixel(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                                                  static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u,
                                                  v, source->GetTexture(), s, t, v0, v1, v2, v3, reset);
  return keeper.Settle(drawn);
}

// ---- Scene rectangle and scattered-colour dilation ----

HRESULT CTextureUtil::DrawRectGPU_RenderSceneRect(float x, float y, float width, float height, float left, float top,
                                                  float right, float bottom, IGPUTexture* scene, uint8_t direct,
                                                  int32_t /*ignored*/, float nearZ, float farZ, float focusDistance,
                                                  float brightness, float output, const float* color4,
                                                  const float* dofScaleOffset4, uint32_t flags,
                                                  const float* depthTransform4) {
  // The output value only selects the curve (any value but 1), so it is not asked to be finite.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, nearZ, farZ, focusDistance, brightness}) ||
      !AllFinite(color4, 4) || !AllFinite(dofScaleOffset4, 4) || !AllFinite(depthTransform4, 4) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // The gain tests below read color4 and dofScaleOffset4, so null has to be refused first.
  // depthTransform4 may be null and has a default further down.
  if (color4 == nullptr || dofScaleOffset4 == nullptr) return E_INVALIDARG;
  // The scene's colour is scaled by the brightness and the colour; its linear depth (between the
  // planes) is mapped by the factor's scale and offset: gains that must leave a unit picture and
  // the planes' distances finite.
  if (!GainDrawable({std::fabs(static_cast<double>(brightness)), WeightGain(color4, 1)}) ||
      !PlanesDrawable(nearZ, farZ) ||
      !GainDrawable({std::fmax(std::fabs(static_cast<double>(nearZ)), std::fabs(static_cast<double>(farZ))),
                     ScaleOffsetGain(dofScaleOffset4, 1)})) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  // A NaN selector is not 1 either, so it takes the curve.
  const bool reinhard = !(output == 1.0f);
  uint32_t technique;
  // direct and the curve choose one of four techniques independently: direct 0 with output 1 takes
  // the linear-depth one without the curve, direct 1 with output 2 the plain one with it.
  if (direct != 0) {
    technique = reinhard ? m_shaderSet.tech_RenderSceneRect_OutReinhard : m_shaderSet.tech_RenderSceneRect;
  } else {
    technique = reinhard ? m_shaderSet.tech_RenderSceneRect_InLinearDepth_OutReinhard
                         : m_shaderSet.tech_RenderSceneRect_InLinearDepth;
  }
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], scene);
  float* vectors = GetScratchVectors();
  const float modulate[2][4] = {{brightness, brightness, brightness, brightness},
                                {color4[0], color4[1], color4[2], color4[3]}};
  std::memcpy(vectors, modulate, sizeof(modulate));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), vectors, 2);
  effect->SetVector(ParameterHandle("fParam_DepthOfFieldFactorScaleOffset"), dofScaleOffset4);
  // The temporal pass writes this same parameter with its history scale in z, so the whole vector
  // is set here and z returns to 0.
  const float perspective[4] = {nearZ, farZ, 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  effect->SetFloat(ParameterHandle("fParam_FocusDistance"), focusDistance);
  // Read as scale and offset, 1 and 0 leave a depth d at d * 1 + 0 = d. The default is uploaded,
  // not skipped, because the temporal pass writes this parameter too and its values could still be
  // in place.
  static constexpr float kIdentity[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_DepthCastScaleOffset"),
                    depthTransform4 != nullptr ? depthTransform4 : kIdentity);
  // Unlike the median and the validation, this pass sets no sampler mode: the scene is read in the
  // mode its texture has.
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DrawRectGPU_DilateScatteredColor(float x, float y, float width, float height, float left,
                                                       float top, float right, float bottom, const float* offsets4,
                                                       IGPUTexture* texture, uint32_t flags) {
  // The array must hold 37 taps of four floats, 148 in all; its length isn't passed, so a shorter
  // one would be read past its end.
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(offsets4, 4 * kDilationTaps) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (offsets4 == nullptr || !WithinReach(offsets4, 4 * kDilationTaps)) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_shaderSet.tech_DilateScatteredColorT1_S37 == 0) return E_NOTIMPL;
  effect->SetTechnique(m_shaderSet.tech_DilateScatteredColorT1_S37);
  UploadTexCoordOffsets(kDilationTaps, offsets4, kDilationTaps, 8);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DilateScatteredColor(CRenderTexture* source, CRenderTexture* destination,
                                           const float* dilationScale2, const float* window4) {
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr || dilationScale2 == nullptr ||
      window4 == nullptr) {
    return E_INVALIDARG;
  }
  float u, v;
  SourceExtent(source, &u, &v);
  // window4 holds the size factors in its first two entries and the start in the last two. With u
  // at 1, origin 0 and a window of {0.5, 0.5, 0.25, 0.25}, du is 0.5 and left 0.25, so the draw
  // reads from 0.25 to 0.75.
  const float du = u * window4[0] - source->GetViewportOriginU();
  const float dv = v * window4[1] - source->GetViewportOriginV();
  const float left = u * window4[2];
  const float top = v * window4[3];
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  IGPUTexture* texture = source->GetTexture();
  // Saved after the binding has succeeded, so the early return above has nothing to put back. A
  // return added between here and the restore below would leave the texture with the changed
  // filter.
  const int32_t saved = texture->GetSamplerStateMode();
  texture->SetSamplerStateMode_Filter(0);
  const float dw = static_cast<float>(destination->GetViewportWidth());
  const float dh = static_cast<float>(destination->GetViewportHeight());
  HRESULT drawn;
  // With both scales zero the 37 taps would fall on one spot, so a single tap at offset zero is
  // drawn. One nonzero scale is enough for the ring path. A NaN also differs from zero and goes
  // that way; it makes the offsets NaN, and the drawing member refuses them.
  if (dilationScale2[0] != 0.0f || dilationScale2[1] != 0.0f) {
    float ring[2 * kDilationTaps];
    // The pattern comes as packed x, y pairs, two floats a tap, while the upload takes four; the
    // loop spreads them, and the zero start value of offsets fills z and w.
    GPUMath_BuildHexRingSamplePattern(3, ring, 1.0f);
    float offsets[4 * kDilationTaps] = {};
    for (uint32_t i = 0; i < kDilationTaps; ++i) {
      // The offsets scale with the window, so the spread keeps its size relative to the part
      // shown: a ring position of 1 with a dilation of 0.01 and du 0.5 moves the tap by 0.005.
      offsets[4 * i] = ring[2 * i] * dilationScale2[0] * du;
      offsets[4 * i + 1] = ring[2 * i + 1] * dilationScale2[1] * dv;
    }
    drawn = DrawRectGPU_DilateScatteredColor(0.0f, 0.0f, dw, dh, left, top, left + du, top + dv, offsets, texture, 0);
  } else {
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    drawn = DrawRectGPU_MadT1_Sn(0.0f, 0.0f, dw, dh, left, top, left + du, top + dv, 1, zero, nullptr, texture, 0, 0);
  }
  texture->SetSamplerStateMode(saved);
  return keeper.Settle(drawn);
}

// ---- Gradient mask ----

HRESULT CTextureUtil::DrawRectGPU_GradientMask(float x, float y, float width, float height, float left, float top,
                                               float right, float bottom, float k, float p, float q, const float* u4,
                                               const float* w4, float r, float s, const float* offsets4,
                                               IGPUTexture* texture, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, k, p, q, r, s}) || !AllFinite(u4, 4) ||
      !AllFinite(w4, 4) || !AllFinite(offsets4, 4 * kGradientTaps) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // A missing offsets4 is accepted, unlike u4 and w4, which are copied below.
  if (u4 == nullptr || w4 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_shaderSet.tech_GradientMaskT1_S4 == 0) return E_NOTIMPL;
  effect->SetTechnique(m_shaderSet.tech_GradientMaskT1_S4);
  // No offsets means four taps at the centre: skipping the upload would leave the previous pass's
  // taps in place and the mask would read the wrong texels.
  UploadTexCoordOffsets(kGradientTaps, offsets4, kGradientTaps, 8);
  float* vectors = GetScratchVectors();
  // The fourth vector's z and w keep whatever the staging array held: the kernel reads x and y only.
  const float first[4] = {k, 1.0f / k, p, q};
  std::memcpy(vectors + 0, first, sizeof(first));
  std::memcpy(vectors + 4, u4, 4 * sizeof(float));
  std::memcpy(vectors + 8, w4, 4 * sizeof(float));
  vectors[12] = r;
  vectors[13] = s;
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), vectors, 4);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], texture);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::GradientMask(CRenderTexture* source, CRenderTexture* destination, float k, float p, float q,
                                   const float* u4, const float* w4, float r, float s) {
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr || u4 == nullptr ||
      w4 == nullptr) {
    return E_INVALIDARG;
  }
  IGPUTexture* texture = source->GetTexture();
  const float sw = static_cast<float>(source->GetViewportWidth());
  const float sh = static_cast<float>(source->GetViewportHeight());
  const float dw = static_cast<float>(destination->GetViewportWidth());
  const float dh = static_cast<float>(destination->GetViewportHeight());
  // The builder's tap count is not used, and the draw uploads four taps in any case; the zero
  // start puts a tap the builder did not write at the centre.
  float taps[4 * kGradientTaps] = {};
  // Two taps a side make 2 x 2 = 4, the count the array and the technique are built for; a larger
  // limit could overrun the 16 floats. The scale arguments are fixed at 0.5 for the half-size
  // mask, whatever the destination measures.
  GPUMath_BuildResampleTapOffsets(texture->GetDesc().Width, texture->GetDesc().Height, sw, sh, dw, dh, taps, 2, true,
                                  0.5f, 0.5f, 0, 0.0f);
  float u, v;
  SourceExtent(source, &u, &v);
  const int32_t saved = texture->GetSamplerStateMode();
  texture->SetSamplerStateMode_Filter(1);
  BindingKeeper keeper(GetDevice());
  // A failed binding doesn't return here as in the other wrappers: the sampler mode is already
  // changed, so both outcomes run on to the restore below, and drawn carries the failure to
  // Settle.
  HRESULT drawn = BindDestination(destination);
  if (drawn >= 0) {
    drawn = DrawRectGPU_GradientMask(0.0f, 0.0f, dw, dh, 0.0f, 0.0f, u, v, k, p, q, u4, w4, r, s, taps, texture, 0);
  }
  texture->SetSamplerStateMode(saved);
  return keeper.Settle(drawn);
}

}  // namespace PPFX
