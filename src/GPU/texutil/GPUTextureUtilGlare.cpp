// Glare support (ghosts, light-shaft mask, corona, channel modulation), the weighted composites
// that glare stages and filters draw through, the luminance-analysis passes with their occlusion
// queries, the normal-and-linear-depth pass, the effect-mask composite and the water passes.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilGlare.cpp"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceQuery.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

namespace {

// Sizes the arrays in CompositeSamplerModes and the scaled weights in CompositeWeightedTextures.
// Neither checks an index itself: ValidComposite has to refuse n above this limit first.
// CompositeDrawable passes its own literal 16 to the table walk, which does not follow a change
// made here.
constexpr uint32_t kMaxComposite = 16;
constexpr int32_t kFilterBilinear = 0;
constexpr int32_t kFilterPoint = 1;
constexpr int32_t kAddressClamp = 1;
constexpr int32_t kDepthFuncAlways = 8;
// This value and the point-sampled one below must stay adjacent, in this order:
// CompositeColorAndAlphaEffectsMask adds 1 to the bilinear mode to reach the point mode, 4 + 1 =
// 5.
constexpr int32_t kModeBilinearClamp = 4;
constexpr int32_t kModePointClamp = 5;
constexpr int32_t kModeBilinearBorder = 2;
// The ghosts drawn by one pass. The vector layouts below also use literal 8, 11, 16 and 19, worked
// out from this count, so changing it means changing those offsets and the programs that read
// them.
constexpr uint32_t kGhosts = 8;
// The weights AnalyzeIntensity falls back on when the caller gives none. They sum to 1, 0.29891 +
// 0.58661 + 0.11448, so a white pixel keeps a luminance of 1, and alpha adds nothing.
constexpr float kLuminanceWeights[4] = {0.29891f, 0.58661f, 0.11448f, 0.0f};

// Compares the sizes only, not the viewports' origins: two equal sizes mean one source texel for
// each destination pixel, which is what lets the callers choose point sampling.
bool SameViewport(const CRenderTexture* a, const CRenderTexture* b) {
  return a->GetViewportWidth() == b->GetViewportWidth() && a->GetViewportHeight() == b->GetViewportHeight();
}

// The source rectangle of a wrapper: the render texture's viewport in texture coordinates.
void SourceExtent(const CRenderTexture* source, float* u, float* v) {
  *u = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  *v = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
}

// Binds the destination to slot 0 and takes the depth-stencil surface away. The depth surface is
// dropped only after the bind succeeded, so on failure it is left as it was and the caller gets
// the bind's error.
HRESULT BindDestination(CRenderTexture* destination, uint32_t flags = 0) {
  const HRESULT bound = destination->SetRenderTarget(0, flags, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  return bound;
}

// The sampler modes of the sources of a texture-count composite: each read point-sampled when it
// maps 1:1 onto the destination, bilinear otherwise, clamped; put back by Restore on every path.
class CompositeSamplerModes {
 public:
  // Reads each mode before changing it, so that Restore can write it back whole although only the
  // filter and the address are altered. Neither n nor the pointers are checked here, so
  // ValidComposite must have accepted them. There is no destructor: each exit after construction
  // has to call Restore itself.
  CompositeSamplerModes(uint32_t n, CRenderTexture* const* sources, const CRenderTexture* destination) : m_n(n) {
    for (uint32_t j = 0; j < n; ++j) {
      m_textures[j] = sources[j]->GetTexture();
      m_modes[j] = m_textures[j]->GetSamplerStateMode();
      m_textures[j]->SetSamplerStateMode_Filter(SameViewport(sources[j], destination) ? kFilterPoint : kFilterBilinear);
      m_textures[j]->SetSamplerStateMode_Address(kAddressClamp);
    }
  }
  // In reverse, so that a texture given twice ends with the mode it had before.
  void Restore() {
    // Traced for one texture given as sources 0 and 1: m_modes[0] holds the caller's mode and
    // m_modes[1] the mode set for source 0. Going down from 1 to 0 writes the changed mode first
    // and the caller's mode last; going up would leave the changed one in place.
    for (uint32_t j = m_n; j-- > 0;) m_textures[j]->SetSamplerStateMode(m_modes[j]);
  }

 private:
  uint32_t m_n;
  IGPUTexture* m_textures[kMaxComposite] = {};
  int32_t m_modes[kMaxComposite] = {};
};

// The checks shared by the two composites: a destination and n (1..16) sources that all hold a
// texture.
bool ValidComposite(CRenderTexture* destination, uint32_t n, CRenderTexture* const* sources) {
  // The range of n is tested before the loop indexes anything. The same texture may appear twice
  // among the sources; only a source that is also the destination is refused.
  if (destination == nullptr || sources == nullptr || n < 1 || n > kMaxComposite) return false;
  for (uint32_t j = 0; j < n; ++j) {
    if (sources[j] == nullptr || sources[j]->GetTexture() == nullptr) return false;
    // The one pass reads every source while it draws into the destination.
    if (SameTexture(sources[j]->GetTexture(), destination->GetTexture())) return false;
  }
  return true;
}

// Whether the composite's pass has a program for n textures in pair m: asked before the
// destination is bound, so that a refused pair leaves the caller's target bound.
bool CompositeDrawable(const CTextureUtil& util, GPUTexUtilTableRead read, uint32_t n, uint32_t m) {
  // The walk needs somewhere to put its count, but only its return value matters here. A missing
  // effect is tested first, so the table is not walked without one, and callers turn both cases
  // into E_NOTIMPL.
  uint32_t count = 0;
  return util.m_shaderSet.m_pEffect != nullptr &&
         GPUTexUtil_WalkTechniqueTable(util.m_shaderSet, util.GetDevice(), read, n, 16, m, &count) != 0;
}

}  // namespace

// ---- Ghosts ----

namespace {

// The ghost sources' sampler modes: bilinear with border addressing while drawing, so that a
// mirrored coordinate outside the image reads black instead of the edge.
class GhostSamplerModes {
 public:
  // Holds at most five textures, the four sources and the trim of the larger ghost pass. Null
  // entries are skipped, because GlareGhost_PointSymmetry lets its second and third source be
  // absent. The textures are borrowed, not owned, and must outlive this object.
  GhostSamplerModes(IGPUTexture* const* textures, uint32_t n) : m_n(n) {
    for (uint32_t j = 0; j < n; ++j) {
      m_textures[j] = textures[j];
      if (m_textures[j] == nullptr) continue;
      m_modes[j] = m_textures[j]->GetSamplerStateMode();
      m_textures[j]->SetSamplerStateMode(kModeBilinearBorder);
    }
  }
  // Restores on scope exit, so a ghost pass needs no call on its return path. The order is
  // reversed because callers may give one render texture for several sources, and the mode saved
  // first is the one to end with.
  ~GhostSamplerModes() {
    for (uint32_t j = m_n; j-- > 0;) {
      if (m_textures[j] != nullptr) m_textures[j]->SetSamplerStateMode(m_modes[j]);
    }
  }

 private:
  uint32_t m_n;
  IGPUTexture* m_textures[5] = {};
  int32_t m_modes[5] = {};
};

// 1/k, with a large finite factor for k = 0 (a ghost shrunk to the centre).
float InverseGhostFactor(float k) { return k == 0.0f ? 1000.0f : 1.0f / k; }

}  // namespace

// Draws eight ghosts in one quad from four sources and a trim texture. Each ghost takes four
// floats: a size factor, a distance scale and an x and y offset. The order is to validate, choose
// the technique, bind, upload, then draw, so that a refused call leaves the caller's target bound.
// No BindingKeeper is used here, so nothing in this method puts the earlier binding back once the
// bind has succeeded.
HRESULT CTextureUtil::GlareGhost_PointSymmetryDistScale(CRenderTexture* source, CRenderTexture* second,
                                                        CRenderTexture* third, CRenderTexture* fourth,
                                                        IGPUTexture* trim, CRenderTexture* destination,
                                                        const float* ghosts8x4, float jitter,
                                                        const float* colours8x4, uint32_t m, uint32_t flags) {
  CRenderTexture* const sources[4] = {source, second, third, fourth};
  for (CRenderTexture* t : sources) {
    if (t == nullptr || t->GetTexture() == nullptr) return E_INVALIDARG;
  }
  if (trim == nullptr || destination == nullptr || ghosts8x4 == nullptr || colours8x4 == nullptr) return E_INVALIDARG;
  // m indexes the technique arrays below, which hold one handle for each pair, so it has to be in
  // range before either lookup.
  if (m >= TEXSHADERSET_PAIRS) return E_INVALIDARG;
  // The ghosts' scales and offsets and the jitter move texture coordinates, the colours weigh the
  // taps: each finite, within a coordinate's reach and of a gain that leaves a unit picture finite.
  // A ghost's second value is its distance scale, read only as 1 or not 1.
  if (!AllFinite({jitter}) || !WithinReach({jitter}) || !GainDrawable({WeightGain(colours8x4, 8)})) {
    return E_INVALIDARG;
  }
  for (int i = 0; i < 8; ++i) {
    const float* ghost = ghosts8x4 + 4 * i;
    if (!AllFinite({ghost[0], ghost[2], ghost[3]}) || !WithinReach({ghost[0], ghost[2], ghost[3]})) {
      return E_INVALIDARG;
    }
  }
  // The one pass reads the four sources and the trim texture while it draws into the destination.
  for (const CRenderTexture* t : sources) {
    if (SameTexture(t->GetTexture(), destination->GetTexture())) return E_INVALIDARG;
  }
  if (SameTexture(trim, destination->GetTexture())) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  bool plain = true;
  for (uint32_t i = 0; i < kGhosts; ++i) {
    // The comparison is exact: a single ghost with a distance scale of 0.99 is enough to ask for
    // the distance-scale technique for all eight.
    if (!(ghosts8x4[4 * i + 1] == 1.0f)) plain = false;
  }
  // A handle of 0 means the technique is absent. The plain technique is then tried even if some
  // distance scale is not 1, and those scales have no effect on the choice any more. plain is set
  // back to true along with it, because the loop below must then put the jitter where the plain
  // program's vectors expect it.
  uint32_t technique = plain ? 0 : m_shaderSet.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[m];
  if (technique == 0) {
    technique = m_shaderSet.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8[m];
    plain = true;
  }
  // Without a technique the draw would run whatever an earlier pass selected.
  if (technique == 0) return E_NOTIMPL;
  // A failed bind would leave another target bound, whose pixels the ghosts would overwrite.
  const HRESULT bound = destination->SetRenderTarget(0, 1, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  effect->SetTechnique(technique);

  // The extent and, further down, the aspect come from the first source alone. The quad carries
  // one set of coordinates, so the other sources should share its layout.
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const float* R = GetTextureUtilRandomOffsets();
  float* vectors = GetScratchVectors();
  // The scratch vectors are a shared buffer that may hold another pass's values. Clearing all
  // sixteen leaves z and w at 0, and leaves vectors 8 to 15 at 0 when the distance-scale technique
  // is used, since its jitter goes into the other array.
  std::memset(vectors, 0, 16 * 4 * sizeof(float));
  for (uint32_t i = 0; i < kGhosts; ++i) {
    // Vectors 0 to 7 all hold the centre of the source rectangle, the point the ghosts are
    // mirrored about: for u = v = 1 that is (0.5, 0.5). Vectors 8 to 15 hold one jitter offset for
    // each ghost.
    vectors[4 * i] = u * 0.5f;
    vectors[4 * i + 1] = v * 0.5f;
    if (plain) {
      vectors[4 * (8 + i)] = R[4 * i] * jitter;
      vectors[4 * (8 + i) + 1] = R[4 * i + 1] * jitter;
    }
  }
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetV16"), vectors, 16);
  float scalers[kGhosts * 4];
  for (uint32_t i = 0; i < kGhosts; ++i) {
    // Coordinates scale by the inverse of the ghost's size: a factor of 2 uploads 0.5, -1 uploads
    // -1 and so flips the image, and 0 uploads 1000 instead of infinity.
    scalers[4 * i] = InverseGhostFactor(ghosts8x4[4 * i]);
    scalers[4 * i + 1] = 0.0f;
    scalers[4 * i + 2] = ghosts8x4[4 * i + 2];
    scalers[4 * i + 3] = ghosts8x4[4 * i + 3];
  }
  effect->SetVectorArray(ParameterHandle("afParam_TexCoordScaler8"), scalers, kGhosts);
  const float aspect = static_cast<float>(source->GetViewportWidth()) / static_cast<float>(source->GetViewportHeight());
  const float J = aspect > 1.0f ? u / aspect : u;
  const float I = aspect > 1.0f ? v : aspect * v;
  // Nineteen vectors in three blocks: 0 to 7 hold the distance scales in x, 8 to 10 the square's
  // mapping copied in below, and 11 to 18 the jitter. The blocks must not overlap, so the 8 and
  // the 11 move together if the ghost count changes.
  float p32[19 * 4] = {};
  for (uint32_t i = 0; i < kGhosts; ++i) {
    p32[4 * i] = ghosts8x4[4 * i + 1];
    p32[4 * (11 + i)] = R[4 * i] * jitter;
    p32[4 * (11 + i) + 1] = R[4 * i + 1] * jitter;
  }
  // For u = v = 1 and aspect 2, so J = 0.5 and I = 1, the three vectors are (4, 2, -2, -1), (0.25,
  // 0.5, 0.5, 0.5) and (0, 0, 1, 1). The first takes a coordinate to -1..1 across the square: x =
  // 0.5 gives 4 * 0.5 - 2 = 0, and x = 0.75 gives 1.
  const float square[12] = {2.0f / J, 2.0f / I, -1.0f / J, -1.0f / I, J * 0.5f, I * 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, u, v};
  std::memcpy(p32 + 4 * 8, square, sizeof(square));
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetP32"), p32, 19);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colours8x4, kGhosts);
  IGPUTexture* const textures[5] = {source->GetTexture(), second->GetTexture(), third->GetTexture(),
                                    fourth->GetTexture(), trim};
  for (uint32_t e = 0; e < 5; ++e) effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[e], textures[e]);
  // This must be a named local: it then lives until the draw in the return statement is done. An
  // unnamed temporary would be destroyed at the end of its own line and put the old modes back
  // before anything is drawn.
  const GhostSamplerModes modes(textures, 5);
  return DrawRect2D_Tex2D1(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                           static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, flags | kDrawQuad);
}

// The variant without trim texture, distance scale or fallback technique. Only the first source is
// required; the second and third may be null. It shares the ghost layout of four floats with the
// method above and also leaves the destination bound when it succeeds.
HRESULT CTextureUtil::GlareGhost_PointSymmetry(CRenderTexture* source, CRenderTexture* second, CRenderTexture* third,
                                               CRenderTexture* destination, const float* ghosts8x4, float jitter,
                                               const float* colours8x4, uint32_t m, uint32_t flags) {
  if (source == nullptr || source->GetTexture() == nullptr || destination == nullptr || ghosts8x4 == nullptr ||
      colours8x4 == nullptr || m >= TEXSHADERSET_PAIRS) {
    return E_INVALIDARG;
  }
  // The ghosts' scales and offsets and the jitter move texture coordinates, the colours weigh the
  // taps: each finite, within a coordinate's reach and of a gain that leaves a unit picture finite.
  // A ghost's second value is its distance scale, read only as 1 or not 1.
  if (!AllFinite({jitter}) || !WithinReach({jitter}) || !GainDrawable({WeightGain(colours8x4, 8)})) {
    return E_INVALIDARG;
  }
  for (int i = 0; i < 8; ++i) {
    const float* ghost = ghosts8x4 + 4 * i;
    if (!AllFinite({ghost[0], ghost[2], ghost[3]}) || !WithinReach({ghost[0], ghost[2], ghost[3]})) {
      return E_INVALIDARG;
    }
  }
  for (const CRenderTexture* t : {source, second, third}) {
    // Absent sources are skipped, since they are allowed here and have no texture to compare with
    // the destination.
    if (t != nullptr && SameTexture(t->GetTexture(), destination->GetTexture())) return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  // The effect is tested in the same expression, so a missing effect and a missing technique both
  // end in E_NOTIMPL before the target is changed.
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_GlareGhost_PointSymmetryT3_S8[m] : 0;
  if (technique == 0) return E_NOTIMPL;
  const HRESULT bound = destination->SetRenderTarget(0, 1, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  effect->SetTechnique(technique);

  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const float* R = GetTextureUtilRandomOffsets();
  float* vectors = GetScratchVectors();
  std::memset(vectors, 0, 16 * 4 * sizeof(float));
  for (uint32_t i = 0; i < kGhosts; ++i) {
    vectors[4 * i] = u * 0.5f;
    vectors[4 * i + 1] = v * 0.5f;
    // The random offsets are taken in reverse, unlike in the distance-scale method: ghost 0 gets
    // the eighth entry, R[28] and R[29], and ghost 7 the first, R[0] and R[1].
    vectors[4 * (8 + i)] = R[4 * (7 - i)] * jitter;
    vectors[4 * (8 + i) + 1] = R[4 * (7 - i) + 1] * jitter;
  }
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetV16"), vectors, 16);
  float scalers[kGhosts * 4];
  for (uint32_t i = 0; i < kGhosts; ++i) {
    scalers[4 * i] = InverseGhostFactor(ghosts8x4[4 * i]);
    scalers[4 * i + 1] = 0.0f;
    scalers[4 * i + 2] = ghosts8x4[4 * i + 2];
    scalers[4 * i + 3] = ghosts8x4[4 * i + 3];
  }
  effect->SetVectorArray(ParameterHandle("afParam_TexCoordScaler8"), scalers, kGhosts);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colours8x4, kGhosts);
  // An absent source still sets its sampler element, to null, so that the element does not keep
  // the texture an earlier pass put there.
  IGPUTexture* const textures[3] = {source->GetTexture(), second != nullptr ? second->GetTexture() : nullptr,
                                    third != nullptr ? third->GetTexture() : nullptr};
  for (uint32_t e = 0; e < 3; ++e) effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[e], textures[e]);
  const GhostSamplerModes modes(textures, 3);
  return DrawRect2D_Tex2D1(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                           static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, flags | kDrawQuad);
}

// ---- Light-shaft mask and corona ----

HRESULT CTextureUtil::DrawRectGPU_LightShaftMask(float x, float y, float width, float height, float left, float top,
                                                 float right, float bottom, IGPUTexture* source, float w0, float p1,
                                                 float p2, float p3, float p4, const float* position2,
                                                 const float* colour3, float fov, float f, uint32_t flags) {
  // Draws the mask with three coordinate rectangles: the source's own, one for the film grain, and
  // one for the rays, whose origin lies on the light. The caller must have bound the target. The
  // sampler modes are used as found, so filtering is the caller's concern.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, w0, p1, p2, p3, p4, fov, f}) ||
      !AllFinite(position2, 2) || !AllFinite(colour3, 3) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // height divides width just below, so a height of 0 has no aspect and is refused.
  if (position2 == nullptr || colour3 == nullptr || source == nullptr || height == 0.0f) return E_INVALIDARG;
  // The light's position and the lens's extent place the third rectangle (the rays' coordinates):
  // the drawing core must be able to place it as it places the others.
  const float A = width / height;
  // fov is an angle in radians. The rays' rectangle grows with f and with the tangent of half the
  // angle. At a fraction t across the width its coordinate is 2HA(t - position2[0]), which is 0
  // exactly at the light. With H = 1, A = 2 and the light at (0.5, 0.5), rays is (-2, -1, 2, 1).
  const float H = f * 0.125f * std::tan(fov * 0.5f);
  const float rays[4] = {-2.0f * H * A * position2[0], -2.0f * H * position2[1], 2.0f * H * A * (1.0f - position2[0]),
                         2.0f * H * (1.0f - position2[1])};
  if (!WithinReach(position2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {0.0f, 0.0f, 4.0f * A, 4.0f, rays[0], rays[1], rays[2], rays[3]})) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  // The SM3 technique is preferred and the other one is the fallback. If both handles are 0 the
  // draw is refused, since no technique would have been selected for it.
  uint32_t technique = effect != nullptr ? m_shaderSet.tech_LightShaftMask_SM3 : 0;
  if (technique == 0 && effect != nullptr) technique = m_shaderSet.tech_LightShaftMask;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], m_pGPUTextureFilmGrain);
  // The factors go up in reverse order, p3 first and w0 last. p1 is used twice: here and as the
  // multiplier of the three colour components in remap.
  const float perspective[4] = {p3, p2, p1, w0};
  const float remap[4] = {colour3[0] * p1, colour3[1] * p1, colour3[2] * p1, 0.0f};
  const float lens[4] = {256.0f, p4, position2[0] + position2[1], 0.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  effect->SetVector(ParameterHandle("fParam_BrightPassRemapFactor"), remap);
  effect->SetVector(ParameterHandle("vParam_LensDistortion"), lens);
  // The grain rectangle spans 4 units down and 4A across, so that a unit covers as many pixels
  // both ways. At 1920 x 1080 it is about 7.11 x 4, and 1920 / 7.11 and 1080 / 4 are both 270
  // pixels.
  return DrawRect2D_Tex2D3(x, y, width, height, left, top, right, bottom, 0.0f, 0.0f, 4.0f * A, 4.0f, rays[0], rays[1],
                           rays[2], rays[3], flags);
}

// Draws the mask over the whole viewport of the destination. The device is reset only after the
// arguments have passed, and the source's sampler mode is saved before its filter is changed and
// written back both when the bind fails and after the draw.
HRESULT CTextureUtil::LightShaftMask(CRenderTexture* destination, CRenderTexture* source, float w0, float p1, float p2,
                                     float p3, float p4, const float* position2, const float* colour3, float fov,
                                     float f, bool reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (destination == nullptr || source == nullptr || source->GetTexture() == nullptr || position2 == nullptr ||
      colour3 == nullptr || SameTexture(source->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();
  IGPUTexture* texture = source->GetTexture();
  const int32_t saved = texture->GetSamplerStateMode();
  texture->SetSamplerStateMode_Filter(SameViewport(source, destination) ? kFilterPoint : kFilterBilinear);
  // Created before the bind, because it has to see the binding that the caller had. Each exit
  // after this point goes through Settle, which is given the result that decides what becomes of
  // that binding.
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) {
    texture->SetSamplerStateMode(saved);
    return keeper.Settle(bound);
  }
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const HRESULT drawn = DrawRectGPU_LightShaftMask(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                                                   static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u,
                                                   v, texture, w0, p1, p2, p3, p4, position2, colour3, fov, f, 0);
  texture->SetSamplerStateMode(saved);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::DrawRectGPU_Corona(float x, float y, float width, float height, float left, float top,
                                         float right, float bottom, IGPUTexture* source, float c0, float c1, float c2,
                                         float K, const float* colour4, const float* position2, float fov,
                                         uint32_t flags) {
  // Draws the ring with two coordinate rectangles, the source's own and one centred on the light's
  // screen position. The target must already be bound. K is a divisor and height sets the aspect,
  // so 0 is refused for both.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, c0, c1, c2, K, fov}) || !AllFinite(colour4, 4) ||
      !AllFinite(position2, 2) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (colour4 == nullptr || position2 == nullptr || source == nullptr || height == 0.0f || K == 0.0f) {
    return E_INVALIDARG;
  }
  // The ring's coordinates about the screen position grow as 1 / K; the kernel squares them for the
  // radius, so a K so small that a square overflows would draw NaN.
  const float C = 3.1415927f / K * std::tan(fov * 0.5f);
  // As with the light shafts, the second rectangle is 0 at the position and grows with the
  // distance from it; multiplying x by the aspect keeps the ring round. With C = 1, A = 1 and the
  // position at (0.5, 0.5) the corners are (-1, -1, 1, 1). Halving K doubles them, which draws the
  // ring at half the size.
  const float A = width / height;
  const float corners[4] = {-2.0f * C * A * position2[0], -2.0f * C * position2[1], 2.0f * C * A * (1.0f - position2[0]),
                            2.0f * C * (1.0f - position2[1])};
  for (const float v : corners) {
    // The product is tested rather than the corner: a corner of 1e20 is a finite float, but its
    // square is beyond the largest one, about 3.4e38.
    if (!std::isfinite(v * v)) return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_Corona : 0;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  if (m_pGPUTextureSpectrum != nullptr) m_pGPUTextureSpectrum->SetSamplerStateMode(15);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], m_pGPUTextureSpectrum);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[2], m_pGPUTextureFilmGrain);
  // Only the first of the three vectors comes from the caller. The other two are fixed gains of
  // 1.5 and 1 on the colour with an alpha of 0.
  const float modulate[12] = {colour4[0], colour4[1], colour4[2], colour4[3], 1.5f, 1.5f, 1.5f, 0.0f,
                              1.0f,       1.0f,       1.0f,       0.0f};
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), modulate, 3);
  const float perspective[4] = {c0, c1, c2, 0.0f};
  const float lens[4] = {2.0f, 4.0f, 0.0f, 1.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  effect->SetVector(ParameterHandle("vParam_LensDistortion"), lens);
  return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, corners[0], corners[1], corners[2],
                           corners[3], flags);
}

// Draws the corona over the whole viewport of the destination. The null pointers and a K of 0 are
// refused here as well as in the drawing member, because by the time that member runs the device
// has been reset and the target changed.
HRESULT CTextureUtil::Corona(CRenderTexture* destination, CRenderTexture* source, float c0, float c1, float c2, float K,
                             const float* colour4, const float* position2, float fov, bool reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (destination == nullptr || source == nullptr || source->GetTexture() == nullptr || colour4 == nullptr ||
      position2 == nullptr || K == 0.0f || SameTexture(source->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const HRESULT drawn = DrawRectGPU_Corona(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                                           static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v,
                                           source->GetTexture(), c0, c1, c2, K, colour4, position2, fov, 0);
  return keeper.Settle(drawn);
}

// ---- Weighted composites ----

HRESULT CTextureUtil::CompositeWeightedTextures(CRenderTexture* destination, uint32_t n,
                                                CRenderTexture* const* sources, const float* weights4, float scale,
                                                float gamma, uint32_t m, bool reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!ValidComposite(destination, n, sources) || std::isnan(gamma)) return E_INVALIDARG;
  // A gamma of 1 changes nothing and one of 0 or less has no use as an exponent, so both take the
  // plain weighted sum. The table asked here has to match the program the drawing member picks, or
  // the check says nothing about the draw. A NaN would fail both comparisons, which is why it is
  // refused above.
  const bool plain = gamma == 1.0f || gamma <= 0.0f;
  if (!CompositeDrawable(
          *this, plain ? &TEXSHADERSET::GetHandle_tech_MadTn : &TEXSHADERSET::GetHandle_tech_MadLumGammaTn, n, m)) {
    return E_NOTIMPL;
  }
  if (reset) ResetDeviceStates();
  // A scale other than 1 is folded into the weights, so that one pass does both.
  float scaled[4 * kMaxComposite];
  const float* weights = weights4;
  // Traced with scale 2: a weight of 0.5 becomes 1. Without weights each component, alpha
  // included, becomes 2, as if the weights had been 1. With a scale of 1 the caller's pointer goes
  // on unchanged, null included. weights4 holds four floats for each source, so 4 * n are read.
  if (!(scale == 1.0f)) {
    for (uint32_t j = 0; j < 4 * n; ++j) scaled[j] = weights4 != nullptr ? weights4[j] * scale : scale;
    weights = scaled;
  }
  // Set up before the bind and put back by hand on both ways out: after a failed bind and after
  // the draw, whatever its result.
  CompositeSamplerModes modes(n, sources, destination);
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) {
    modes.Restore();
    return keeper.Settle(bound);
  }
  float u = 0.0f, v = 0.0f;
  // The one rectangle given to the drawing member is the first source's; the sources themselves go
  // along as render textures.
  SourceExtent(sources[0], &u, &v);
  const HRESULT drawn = DrawRectGPU_MadLumGammaTn(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                                                  static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u,
                                                  v, gamma, n, sources, weights, m, 0);
  modes.Restore();
  return keeper.Settle(drawn);
}

// Two sources through the general method, which does all the checking, a null source included.
// weights4, if given, must hold eight floats, four for each source in order.
HRESULT CTextureUtil::CompositeWeightedTextures(CRenderTexture* destination, CRenderTexture* source0,
                                                CRenderTexture* source1, const float* weights4, float scale,
                                                float gamma, uint32_t m, bool reset) {
  CRenderTexture* const sources[2] = {source0, source1};
  return CompositeWeightedTextures(destination, 2, sources, weights4, scale, gamma, m, reset);
}

// As the overload for two sources, with three: weights4, if given, must hold twelve floats.
HRESULT CTextureUtil::CompositeWeightedTextures(CRenderTexture* destination, CRenderTexture* source0,
                                                CRenderTexture* source1, CRenderTexture* source2,
                                                const float* weights4, float scale, float gamma, uint32_t m,
                                                bool reset) {
  CRenderTexture* const sources[3] = {source0, source1, source2};
  return CompositeWeightedTextures(destination, 3, sources, weights4, scale, gamma, m, reset);
}

// Composites by taking the largest weighted source instead of the sum. It keeps the same order as
// CompositeWeightedTextures: check, ask for the program, reset, set the modes, bind, draw,
// restore. color4 is required, and weights is passed on as it comes.
HRESULT CTextureUtil::MaxColorLumGamma(CRenderTexture* destination, uint32_t n, CRenderTexture* const* sources,
                                       const float* color4, const float* weights, float gamma, uint32_t m,
                                       bool reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (!ValidComposite(destination, n, sources) || color4 == nullptr || std::isnan(gamma)) return E_INVALIDARG;
  const bool plain = gamma == 1.0f || gamma <= 0.0f;
  // The maximum of one source is that source, so n = 1 needs no maximum program and asks for the
  // weighted one, whatever gamma is. For two or more, gamma decides between the plain maximum and
  // the one with a luminance gamma.
  const GPUTexUtilTableRead read = n == 1  ? &TEXSHADERSET::GetHandle_tech_MadTn
                                   : plain ? &TEXSHADERSET::GetHandle_tech_MaxColorTn
                                           : &TEXSHADERSET::GetHandle_tech_MaxColorLumGammaTn;
  if (!CompositeDrawable(*this, read, n, m)) return E_NOTIMPL;
  if (reset) ResetDeviceStates();
  CompositeSamplerModes modes(n, sources, destination);
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) {
    modes.Restore();
    return keeper.Settle(bound);
  }
  float u = 0.0f, v = 0.0f;
  SourceExtent(sources[0], &u, &v);
  const HRESULT drawn = DrawRectGPU_MaxColorLumGammaTn(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, gamma, n, sources, color4, weights, m, 0);
  modes.Restore();
  return keeper.Settle(drawn);
}

// ---- Channel modulation ----

HRESULT CTextureUtil::DrawRectGPU_ColorModulateByChannel(float x, float y, float width, float height, float l0,
                                                         float t0, float r0, float b0, float l1, float t1, float r1,
                                                         float b1, IGPUTexture* first, IGPUTexture* second,
                                                         int32_t channel, uint32_t flags) {
  if (!AllFinite({x, y, width, height, l0, t0, r0, b0, l1, t1, r1, b1}) ||
      !Placeable(GetDevice(), x, y, width, height, {l0, t0, r0, b0, l1, t1, r1, b1})) {
    return E_INVALIDARG;
  }
  // Channels count from 1 to 5 while the technique array counts from 0, so channel 1 uses entry 0
  // and channel 5 entry 4. A channel of 0 would index before the array.
  if (channel < 1 || channel > 5) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_ColorModulateByChannel[channel - 1] : 0;
  // Without the technique the draw would run whatever an earlier pass selected.
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], first);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], second);
  return DrawRect2D_Tex2D2(x, y, width, height, l0, t0, r0, b0, l1, t1, r1, b1, flags);
}

// Multiplies one picture by a channel of another over the destination's whole viewport. Arguments
// that the drawing member would refuse, such as a channel outside 1 to 5, are refused here before
// the reset and the bind.
HRESULT CTextureUtil::ColorModulateByChannel(CRenderTexture* destination, CRenderTexture* first,
                                             CRenderTexture* second, int32_t channel, bool reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (destination == nullptr || first == nullptr || second == nullptr || channel < 1 || channel > 5) {
    return E_INVALIDARG;
  }
  // Without a texture the pass would sample what an earlier pass left bound.
  if (first->GetTexture() == nullptr || second->GetTexture() == nullptr) return E_INVALIDARG;
  if (SameTexture(first->GetTexture(), destination->GetTexture()) ||
      SameTexture(second->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
  // Each source gets its own extent, because the two may have viewports of different sizes: both
  // are stretched over the same destination.
  SourceExtent(first, &u0, &v0);
  SourceExtent(second, &u1, &v1);
  const HRESULT drawn = DrawRectGPU_ColorModulateByChannel(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u0, v0, 0.0f, 0.0f, u1, v1,
      first->GetTexture(), second->GetTexture(), channel, 0);
  return keeper.Settle(drawn);
}

// ---- Luminance analysis ----

HRESULT CTextureUtil::DrawRectGPU_AnalyzeIntensity(bool measure, IGPUTexture* source, const float* modulate4,
                                                   uint32_t flags) {
  // The source's colour is weighed by the modulation: a gain.
  if (!AllFinite(modulate4, 4) || !GainDrawable({WeightGain(modulate4, 1)})) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (modulate4 == nullptr || m_pGPUTextureAnalyzer == nullptr) return E_INVALIDARG;
  // measure chooses between the two analysis techniques; both callers in this file pass false and
  // so use the test variant. Without an effect the handle is 0 and the pass is refused before any
  // sampler mode is touched.
  const uint32_t technique =
      effect != nullptr ? (measure ? m_shaderSet.tech_AnalyzeIntensity : m_shaderSet.tech_AnalyzeIntensityTest) : 0;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], m_pGPUTextureAnalyzer);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), modulate4, 1);
  // Each pixel must read its own analyser texel exactly.
  m_pGPUTextureAnalyzer->SetSamplerStateMode_Filter(kFilterPoint);
  // The source is read at its corner (0, 0): bilinear or wrapping reads would blend in the texels
  // beyond it, so it is read point-sampled and clamped, its mode written back afterwards.
  const int32_t sourceMode = source != nullptr ? source->GetSamplerStateMode() : 0;
  if (source != nullptr) source->SetSamplerStateMode(kModePointClamp);
  // The rectangle is as large as the analyser texture, with its coordinates running from 0 to 1,
  // so each pixel meets one texel: a 64 x 64 analyser would cover 4096 pixels. The source's
  // rectangle is empty, all zeros, so that the whole draw reads the one value at the source's
  // corner. The picture must therefore have been reduced to that texel beforehand.
  const HRESULT drawn = DrawRect2D_Tex2D2(0.0f, 0.0f, static_cast<float>(m_pGPUTextureAnalyzer->GetDesc().Width),
                                          static_cast<float>(m_pGPUTextureAnalyzer->GetDesc().Height), 0.0f, 0.0f,
                                          0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, flags);
  if (source != nullptr) source->SetSamplerStateMode(sourceMode);
  // The analyser's filter is set to bilinear outright, not to a saved value, so other users of the
  // texture find it bilinear after a pass.
  m_pGPUTextureAnalyzer->SetSamplerStateMode_Filter(kFilterBilinear);
  return drawn;
}

// Runs one counting pass for each query. count also chooses what is measured: 1 gives luminance, 2
// luminance and alpha, 3 red, green and blue, 4 those and alpha. The results are not read here;
// the caller collects them from the queries, in that same order.
HRESULT CTextureUtil::AnalyzeIntensity(IGPUTexture* source, IGPUQueryOcclusion* const* queries, uint32_t count,
                                       const float* weights4) {
  if (source == nullptr || queries == nullptr || count < 1 || count > 4 || m_pTextureMeasurement == nullptr) {
    return E_INVALIDARG;
  }
  // The passes draw into the measurement target: it cannot be what they count. Weights the passes
  // would refuse are refused before the target is bound.
  if (SameTexture(source, m_pTextureMeasurement->GetTexture())) return E_INVALIDARG;
  if (!AllFinite(weights4, 4) || !GainDrawable({WeightGain(weights4, 1)})) return E_INVALIDARG;
  for (uint32_t i = 0; i < count; ++i) {
    if (queries[i] == nullptr) return E_INVALIDARG;
  }
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  // Slot 0 holds the measurement target and the other seven are null, so that no target of an
  // earlier pass stays bound beside it.
  CRenderTexture* targets[8] = {m_pTextureMeasurement};
  const HRESULT bound = CRenderTexture::SetRenderTargets(8, targets, m_pGPUDepthMeasurement, nullptr, 0, nullptr,
                                                         1.0f, 0, 0, 0);
  if (bound < 0) return bound;
  device->ApplyRenderState_DepthTestEnable(1);
  // An occlusion query counts the pixels that pass the depth test. With a test that passes
  // whatever the buffer holds, earlier depth values cannot hide a pixel, and the count depends
  // only on what the pass itself lets through.
  device->ApplyRenderState_DepthFunc(kDepthFuncAlways);
  const float* L = weights4 != nullptr ? weights4 : kLuminanceWeights;
  const float red[4] = {1, 0, 0, 0}, green[4] = {0, 1, 0, 0}, blue[4] = {0, 0, 1, 0}, alpha[4] = {0, 0, 0, 1};
  // Row count - 1 holds exactly count vectors and the rest of the row is null. The loop stops at
  // count, so it does not reach a null one: count = 2 reads row 1, entries 0 and 1.
  const float* const passes[4][4] = {{L}, {L, alpha}, {red, green, blue}, {red, green, blue, alpha}};
  HRESULT failure = S_OK;
  for (uint32_t i = 0; i < count; ++i) {
    // The query is ended even when its draw failed, so that it is not left open, and the later
    // passes still run. Of several failures the last one is returned; a success does not clear an
    // earlier failure.
    const HRESULT begun = queries[i]->Begin();
    const HRESULT drawn = DrawRectGPU_AnalyzeIntensity(false, source, passes[count - 1][i], 0);
    const HRESULT ended = queries[i]->End();
    for (HRESULT result : {begun, drawn, ended}) {
      if (result < 0) failure = result;
    }
  }
  device->ApplyRenderState_AlphaTestEnable(0);
  device->ApplyRenderState_DepthTestEnable(0);
  // The measurement target stays bound on the device; the table forgets it so that no later
  // resolve copies the counting passes' pixels anywhere.
  for (uint32_t slot = 0; slot < RENDERTEXTURE_SLOT_COUNT; ++slot) {
    // All slots are cleared, not only slot 0, and their levels go back to 0, so the table
    // describes no target at all until the next bind fills it.
    CurrentRenderTextureTable.apRenderTexture[slot] = nullptr;
    CurrentRenderTextureTable.aiLevel[slot] = 0;
  }
  CurrentRenderTextureTable.pDepthTexture = nullptr;
  return failure;
}

// One counting draw without a query and without a depth surface. A caller that wants a count must
// have its own query open around the call. The modulation is required here, with no luminance
// fallback, and the measurement target stays bound afterwards.
HRESULT CTextureUtil::AnalyzeIntensityPass(IGPUTexture* source, const float* modulate4, uint32_t flags) {
  if (source == nullptr || modulate4 == nullptr || m_pTextureMeasurement == nullptr) return E_INVALIDARG;
  if (SameTexture(source, m_pTextureMeasurement->GetTexture())) return E_INVALIDARG;
  if (!AllFinite(modulate4, 4) || !GainDrawable({WeightGain(modulate4, 1)})) return E_INVALIDARG;
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  CRenderTexture* targets[8] = {m_pTextureMeasurement};
  const HRESULT bound = CRenderTexture::SetRenderTargets(8, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0);
  if (bound < 0) return bound;
  const HRESULT drawn = DrawRectGPU_AnalyzeIntensity(false, source, modulate4, flags);
  device->ApplyRenderState_AlphaTestEnable(0);
  return drawn;
}

// ---- Normal and linear depth ----

HRESULT CTextureUtil::DrawRectGPU_GenerateNormalAndLinearDepth(
    float x, float y, float width, float height, float dl, float dt, float dr, float db, float nl, float nt, float nr,
    float nb, int32_t depthChannel, int32_t normalMode, float a, float b, const float* castScaleOffset2,
    const float* sizeDivisor2, IGPUTexture* depth, const void* /*ignored*/, IGPUTexture* normal, const float* m1,
    const float* m2, uint32_t flags) {
  if (!AllFinite({x, y, width, height, dl, dt, dr, db, nl, nt, nr, nb, a, b}) || !AllFinite(castScaleOffset2, 2) ||
      !AllFinite(sizeDivisor2, 2) || !AllFinite(m1, 16) || !AllFinite(m2, 16) ||
      !Placeable(GetDevice(), x, y, width, height, {dl, dt, dr, db, nl, nt, nr, nb})) {
    return E_INVALIDARG;
  }
  // Both values index the technique table: five depth channels by three normal modes. Mode 0 takes
  // no normals, mode 1 reads them from a texture and mode 2 needs the two matrices, which is what
  // the checks below enforce.
  if (depthChannel < 0 || depthChannel > 4 || normalMode < 0 || normalMode > 2) return E_INVALIDARG;
  if (castScaleOffset2 == nullptr || sizeDivisor2 == nullptr || depth == nullptr) return E_INVALIDARG;
  if ((normalMode == 1 && normal == nullptr) || (normalMode == 2 && (m1 == nullptr || m2 == nullptr))) {
    return E_INVALIDARG;
  }
  // The view's pixels per unit divide the rectangle's size: a divisor of 0 has no view.
  if (!std::isfinite(width / sizeDivisor2[0]) || !std::isfinite(height / sizeDivisor2[1])) return E_INVALIDARG;
  // The linear depth n f / (f - d (f - n)) multiplies the planes: their product must be finite.
  if (!PlanesDrawable(a, b)) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_GenerateNormalDepth[depthChannel][normalMode] : 0;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // The last two components are the pixels for one unit of the view: a width of 1280 with a
  // divisor of 4 gives 320. The first two are the planes: with n = 1 and f = 100 the formula above
  // gives 1 at d = 0, about 1.98 at d = 0.5 and 100 at d = 1.
  const float perspective[4] = {a, b, width / sizeDivisor2[0], height / sizeDivisor2[1]};
  const float cast[4] = {castScaleOffset2[0], castScaleOffset2[1], 0.0f, 0.0f};
  const float modulate[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  effect->SetVector(ParameterHandle("fParam_DepthCastScaleOffset"), cast);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), modulate, 1);
  // The matrices are uploaded whenever both are given, whatever the mode. They come from two
  // separate pointers and are copied into one block of 32 floats, because the array upload reads
  // them one after the other.
  if (m1 != nullptr && m2 != nullptr) {
    float matrices[32];
    std::memcpy(matrices, m1, 16 * sizeof(float));
    std::memcpy(matrices + 16, m2, 16 * sizeof(float));
    effect->SetMatrixArray(ParameterHandle("am44_TransformMatrix"), matrices, 2);
  }
  // Point sampling where the texture maps 1:1 onto the rectangle, so that depth edges stay sharp.
  const auto modeFor = [&](IGPUTexture* t) {
    // Compares the texture's full size with the rectangle, not a viewport, and requires equality:
    // a 1280 x 720 depth texture on a 1280 x 720 rectangle is read by points, a 640 x 360 one
    // bilinear. A mirrored rectangle has a negative size, matches no texture and is read bilinear.
    const bool same = static_cast<float>(t->GetDesc().Width) == width && static_cast<float>(t->GetDesc().Height) == height;
    return same ? kModePointClamp : kModeBilinearClamp;
  };
  const int32_t depthMode = depth->GetSamplerStateMode();
  depth->SetSamplerStateMode(modeFor(depth));
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], depth);
  int32_t normalModeSaved = 0;
  if (normal != nullptr) {
    normalModeSaved = normal->GetSamplerStateMode();
    normal->SetSamplerStateMode(modeFor(normal));
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], normal);
  }
  // The normals' rectangle is passed only when a normal mode is in use. Mode 0 draws with the
  // depth rectangle alone.
  const HRESULT drawn = normalMode != 0
                            ? DrawRect2D_Tex2D2(x, y, width, height, dl, dt, dr, db, nl, nt, nr, nb, flags)
                            : DrawRect2D_Tex2D1(x, y, width, height, dl, dt, dr, db, flags);
  // Restored in the reverse of the order they were saved in: should depth and normal be the same
  // texture, the mode saved for normal is already the changed one, and the depth mode written last
  // is the caller's.
  if (normal != nullptr) normal->SetSamplerStateMode(normalModeSaved);
  depth->SetSamplerStateMode(depthMode);
  return drawn;
}

// ---- Effect-mask composite ----

HRESULT CTextureUtil::DrawRectGPU_CompositeColorAndAlphaEffectsMask(
    float x, float y, float width, float height, const float* rects16, IGPUTexture* colour, bool hasAlpha,
    IGPUTexture* alpha, IGPUTexture* third, int32_t colourChannel, int32_t alphaChannel, IGPUTexture* mask1,
    IGPUTexture* mask2, IGPUTexture* mask3, float factor, float alphaScale, uint32_t flags) {
  if (!AllFinite({x, y, width, height, factor, alphaScale}) || !AllFinite(rects16, 16) ||
      !Placeable(GetDevice(), x, y, width, height)) {
    return E_INVALIDARG;
  }
  // The four source rectangles, placed as the drawing core will place them.
  if (rects16 != nullptr) {
    const float* r = rects16;
    if (!Placeable(
            GetDevice(), x, y, width, height,
            {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]})) {
      return E_INVALIDARG;
    }
  }
  // Channels run from 0 to 4, 0 meaning that no channel was chosen. They index the technique table
  // further down, so both must be in range first.
  if (colourChannel < 0 || colourChannel > 4 || alphaChannel < 0 || alphaChannel > 4) return E_INVALIDARG;
  if (rects16 == nullptr || colour == nullptr || (hasAlpha && alpha == nullptr)) return E_INVALIDARG;
  // From here on, absent inputs become constant textures, so that the elements the program reads
  // are not left to an earlier pass. mask1 and third become zero, mask2 and mask3 one, which
  // leaves a product unchanged. third also becomes zero when there is no alpha picture or the
  // factor is 0.
  if (!hasAlpha) alphaChannel = 0;
  if (!hasAlpha || factor == 0.0f) third = m_pGPUTextureZero;
  if (third == nullptr) third = m_pGPUTextureZero;
  if (mask1 == nullptr) mask1 = m_pGPUTextureZero;
  if (mask2 == nullptr) mask2 = m_pGPUTextureOne;
  if (mask3 == nullptr) mask3 = m_pGPUTextureOne;
  // Channel 0 shares the program of channel 4. Column 0 is kept for draws without alpha. So colour
  // channel 2 without alpha uses entry [1][0], and both channels 0 with alpha use entry [3][4].
  const int32_t row = colourChannel == 0 ? 4 : colourChannel;
  const int32_t column = !hasAlpha ? 0 : (alphaChannel == 0 ? 4 : alphaChannel);
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_CompositeColorAndAlphaEffectsMask[row - 1][column] : 0;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // The order of these six is fixed by the sampler elements, and the wrapper below lists its
  // textures in the same order. Without alpha, element 3 is set to null.
  IGPUTexture* const elements[6] = {colour, mask1, mask2, hasAlpha ? alpha : nullptr, third, mask3};
  for (uint32_t e = 0; e < 6; ++e) effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[e], elements[e]);
  float* staged = GetScratchVectors();
  staged[0] = alphaScale;
  staged[1] = 0.0f;
  staged[2] = 0.0f;
  staged[3] = factor;
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), staged, 1);
  const float* r = rects16;
  return DrawRect2D_Tex2D4(x, y, width, height, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
                           r[11], r[12], r[13], r[14], r[15], flags);
}

// Composites colour, an optional alpha picture and the masks into output, or into the bound
// target. With bind false, output serves only for the sizes. Inputs that cannot matter are dropped
// first, then the device is changed: binding, viewport, sampler modes, blend. The sampler modes
// are put back in any case, the blend mode only after a failed draw, so that blendMode stays set
// on success.
HRESULT CTextureUtil::CompositeColorAndAlphaEffectsMask(IGPUSurface* output, bool bind, float width, float height,
                                                        float x, float y, CRenderTexture* colour, CRenderTexture* alpha,
                                                        CRenderTexture* third, int32_t colourChannel,
                                                        int32_t alphaChannel, CRenderTexture* mask1,
                                                        CRenderTexture* mask2, CRenderTexture* mask3, float factor,
                                                        float alphaScale, int32_t blendMode, bool reset,
                                                        uint32_t flags) {
  if (colourChannel < 0 || colourChannel > 4 || alphaChannel < 0 || alphaChannel > 4) return E_INVALIDARG;
  if (colour == nullptr || colour->GetTexture() == nullptr) return E_INVALIDARG;
  // An alpha result without a texture is refused by the drawing member too; here it must be
  // refused before the viewport is clipped and the blend mode set.
  if (alpha != nullptr && alpha->GetTexture() == nullptr) return E_INVALIDARG;
  // A rectangle that is not a number has no clipped viewport: its edges would reach the integer
  // conversion below as NaN.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return E_INVALIDARG;
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  // No input may be what the composite draws into (the output, or the target bound when there is
  // none to bind): refused before the output is bound.
  const auto textureOf = [](const CRenderTexture* t) { return t != nullptr ? t->GetTexture() : nullptr; };
  const std::initializer_list<const IGPUBaseTexture*> inputs = {textureOf(colour), textureOf(alpha),
                                                                textureOf(third),  textureOf(mask1),
                                                                textureOf(mask2),  textureOf(mask3)};
  // Two different tests: with an output to bind, the inputs are compared with that surface;
  // otherwise with what the device has bound at this moment.
  if ((bind && output != nullptr) ? ReadsSurface(output, inputs) : ReadsBoundTarget(device, inputs)) {
    return E_INVALIDARG;
  }
  // Brings the arguments to one form: without alpha there is no factor, alpha channel or third
  // picture, and a factor of 0 makes third pointless. Below, a mask whose channel is 0 is dropped,
  // so that the constants take its place and its sampler mode is left alone.
  if (alpha == nullptr) {
    factor = 0.0f;
    alphaChannel = 0;
    third = nullptr;
  } else if (factor == 0.0f) {
    third = nullptr;
  }
  if (colourChannel == 0) mask2 = nullptr;
  if (alphaChannel == 0) mask3 = nullptr;
  if (colourChannel == 0 && alphaChannel == 0) mask1 = nullptr;
  if (reset) ResetDeviceStates();
  // A refused draw puts back the binding, the viewport and the blend mode it found.
  BindingKeeper keeper(device);
  const int32_t blendFound = device->GetRenderStateMode_Blend();
  if (bind) {
    device->SetDepthStencilSurface(nullptr);
    if (output != nullptr) device->SetRenderTarget(0, output);
  }
  // A width or height of 0 stands for the whole output and can only be filled in when there is
  // one. This must come before the clipping and the 1:1 test, which both use the final size.
  if (output != nullptr) {
    if (width == 0.0f) width = static_cast<float>(output->GetDesc().LevelWidth);
    if (height == 0.0f) height = static_cast<float>(output->GetDesc().LevelHeight);
  }
  GPUViewport viewport{};
  // Read after the output was bound, since the clipping has to use the viewport in force for the
  // target that is drawn into.
  device->GetViewport(&viewport);
  const float vw = static_cast<float>(viewport.Width), vh = static_cast<float>(viewport.Height);
  // min and max let a mirrored rectangle through: x = 300 with a width of -200 covers 100 to 300.
  // The clamp then cuts to the viewport: with a viewport 1280 wide, x = -100 and a width of 400
  // give left = 0 and right = 300. A rectangle wholly outside ends with both edges equal and a
  // width of 0.
  const float left = std::clamp(std::min(x, x + width), 0.0f, vw), right = std::clamp(std::max(x, x + width), 0.0f, vw);
  const float top = std::clamp(std::min(y, y + height), 0.0f, vh), bottom = std::clamp(std::max(y, y + height), 0.0f, vh);
  const GPUViewport clipped{static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                            static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top), 0.0f, 1.0f};
  device->SetViewport(&clipped);

  // The six elements, a missing texture replaced as the drawing member replaces it.
  CRenderTexture* const renderTextures[6] = {colour, mask1, mask2, alpha, third, mask3};
  IGPUTexture* const replacements[6] = {nullptr, m_pGPUTextureZero, m_pGPUTextureOne, nullptr, m_pGPUTextureZero,
                                        m_pGPUTextureOne};
  IGPUTexture* textures[6] = {};
  int32_t modes[6] = {};
  for (uint32_t e = 0; e < 6; ++e) {
    CRenderTexture* t = renderTextures[e];
    textures[e] = t != nullptr ? t->GetTexture() : replacements[e];
    if (textures[e] == nullptr) continue;
    // Modes are saved for the constant textures too, as they are shared with other passes. One of
    // them may fill two elements, mask2 and mask3 for example, in which case the second save
    // already sees the changed mode.
    modes[e] = textures[e]->GetSamplerStateMode();
    // A constant texture has one value all over, so it counts as 1:1 and is read by points. For
    // the others the viewport is compared with the signed size, so a mirrored rectangle reads
    // bilinear.
    const bool oneToOne = t == nullptr || (static_cast<float>(t->GetViewportWidth()) == width &&
                                           static_cast<float>(t->GetViewportHeight()) == height);
    textures[e]->SetSamplerStateMode(kModeBilinearClamp + (oneToOne ? 1 : 0));
  }
  device->SetRenderStateMode_Blend(blendMode);

  // Four rectangles serve six elements: only colour and the three masks have one. Left and top
  // stay 0. A dropped mask keeps an empty rectangle and reads one corner of its constant texture,
  // where the value is the same as elsewhere.
  float rects[16] = {};
  CRenderTexture* const sets[4] = {colour, mask1, mask2, mask3};
  for (uint32_t k = 0; k < 4; ++k) {
    if (sets[k] != nullptr) SourceExtent(sets[k], &rects[4 * k + 2], &rects[4 * k + 3]);
  }
  // The rectangle keeps its full size and is moved by the clipped corner, because positions now
  // count from the new viewport. For x = -100 and left = 0 it is drawn at -100, 400 wide, and the
  // viewport cuts off the first 100 pixels; the picture is cropped, not squeezed.
  const HRESULT drawn = DrawRectGPU_CompositeColorAndAlphaEffectsMask(
      x - left, y - top, width, height, rects, colour->GetTexture(), alpha != nullptr,
      alpha != nullptr ? alpha->GetTexture() : nullptr, third != nullptr ? third->GetTexture() : nullptr, colourChannel,
      alphaChannel, mask1 != nullptr ? mask1->GetTexture() : nullptr, mask2 != nullptr ? mask2->GetTexture() : nullptr,
      mask3 != nullptr ? mask3->GetTexture() : nullptr, factor, alphaScale, flags);
  // In reverse, so that a texture filling several elements gets the mode of its first save last,
  // which is the one it had on entry.
  for (uint32_t e = 6; e-- > 0;) {
    if (textures[e] != nullptr) textures[e]->SetSamplerStateMode(modes[e]);
  }
  // The blend mode is put back here by hand, before the keeper deals with the result.
  if (drawn < 0) device->SetRenderStateMode_Blend(blendFound);
  return keeper.Settle(drawn);
}

// ---- Water height and normal map ----

namespace {

// The height textures are read bilinear and clamped while the water passes draw, so that the taps
// beyond the edge repeat the edge instead of reading black (a flat field stays flat); their modes
// are written back afterwards.
class ClampedModes {
 public:
  // Either pointer may be null: GenerateNormalMap reads a single texture and passes null for the
  // second. The textures are borrowed and must outlive the object.
  ClampedModes(IGPUTexture* a, IGPUTexture* b) : m_textures{a, b} {
    for (int j = 0; j < 2; ++j) {
      if (m_textures[j] == nullptr) continue;
      m_modes[j] = m_textures[j]->GetSamplerStateMode();
      m_textures[j]->SetSamplerStateMode(kModeBilinearClamp);
    }
  }
  // Runs when the caller's scope ends, which is after the draw. In reverse, for the case that both
  // pointers are the same texture.
  ~ClampedModes() {
    for (int j = 2; j-- > 0;) {
      if (m_textures[j] != nullptr) m_textures[j]->SetSamplerStateMode(m_modes[j]);
    }
  }

 private:
  IGPUTexture* m_textures[2];
  int32_t m_modes[2] = {};
};

}  // namespace

// One step of the water surface: the pass reads the current heights at a cross of five taps and
// the previous heights, and writes the next field. The caller keeps the three targets and
// exchanges their roles between steps. The checks come before the bind, so a refused step changes
// no target.
HRESULT CTextureUtil::UpdateWaterHeight(CRenderTexture* height, CRenderTexture* previous, CRenderTexture* destination,
                                        const float* scaleOffset2, const float* inverse2, float spacing, float value,
                                        float /*ignored*/, uint32_t flags) {
  // A spacing of 0 gives a wave speed of 0, whose inverse the pass uploads; an infinite one gives
  // infinite tap offsets.
  if (!(spacing > 0.0f) || !std::isfinite(spacing)) return E_INVALIDARG;
  // The heights go through the scale and offset and back through its inverse, and the value adds
  // to them: each of a gain that leaves a unit height finite.
  if (!GainDrawable({ScaleOffsetGain(scaleOffset2, 1)}) || !GainDrawable({ScaleOffsetGain(inverse2, 1)}) ||
      !GainDrawable({std::fabs(static_cast<double>(value))})) {
    return E_INVALIDARG;
  }
  // Without an inverse the pass inverts the height scale itself, which a scale of 0 cannot give.
  if (scaleOffset2 != nullptr && inverse2 == nullptr && scaleOffset2[0] == 0.0f) return E_INVALIDARG;
  if (height == nullptr || previous == nullptr || destination == nullptr || height->GetTexture() == nullptr) {
    return E_INVALIDARG;
  }
  // The pass reads both heights while it writes the destination.
  if (SameTexture(height->GetTexture(), destination->GetTexture()) ||
      SameTexture(previous->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_shaderSet.tech_UpdateWaterHeight == 0) return E_NOTIMPL;
  // Taken after the technique check and before the bind, so that a missing technique needs nothing
  // undone and a failure from here on hands its result to Settle.
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  effect->SetTechnique(m_shaderSet.tech_UpdateWaterHeight);
  // The taps lie spacing texels away: with 256 texels, a spacing of 2 and an origin of 0, h is 2 /
  // 256 = 0.0078125. The five offsets are left, right, up, down and, last, the centre itself.
  const float h = spacing * height->GetTexelWidth() + height->GetViewportOriginU();
  const float v = spacing * height->GetTexelHeight() + height->GetViewportOriginV();
  const float offsets[5 * 4] = {-h, 0, 0, 0, h, 0, 0, 0, 0, -v, 0, 0, 0, v, 0, 0, 0, 0, 0, 0};
  UploadTexCoordOffsets(5, offsets, 8, 8);
  // A spacing of 5 gives w = 0.5, and the factors 1 / w and (w - 1) / w uploaded below are 2 and
  // -1. From a spacing of 10 on, w is 1 and they are 1 and 0. The two sum to 1 for each w. w must
  // not be 0, hence the check that spacing is positive.
  const float w = std::clamp(spacing * 0.1f, 0.0f, 1.0f);
  const float A = scaleOffset2 != nullptr ? scaleOffset2[0] : 1.0f;
  const float B = scaleOffset2 != nullptr ? scaleOffset2[1] : 0.0f;
  float* staged = GetScratchColorOffsets();
  // The second vector holds the height scale and offset and their inverse. If h is stored as h * A
  // + B, then the inverse is 1 / A and -B / A: with A = 2 and B = 1 a height of 3 is stored as 7,
  // and 7 * 0.5 - 0.5 gives 3 again. Without a scale and offset A is 1 and B is 0.
  const float vectors[8] = {value, 0.0f, 1.0f / w, (w - 1.0f) / w, A, B, inverse2 != nullptr ? inverse2[0] : 1.0f / A,
                            inverse2 != nullptr ? inverse2[1] : -B / A};
  std::memcpy(staged, vectors, sizeof(vectors));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), staged, 2);
  // Element 0 is the current height field and element 1 the previous one. Swapping them would run
  // the step from the wrong field. The draw carries a single rectangle, taken from height, so
  // previous should have the same layout.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], height->GetTexture());
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], previous->GetTexture());
  float u = 0.0f, vv = 0.0f;
  SourceExtent(height, &u, &vv);
  const ClampedModes modes(height->GetTexture(), previous->GetTexture());
  const float targetW = static_cast<float>(destination->GetViewportWidth());
  const float targetH = static_cast<float>(destination->GetViewportHeight());
  const HRESULT drawn = DrawRect2D_Tex2D1(0.0f, 0.0f, targetW, targetH, 0.0f, 0.0f, u, vv, flags);
  // Only a failed draw is given to the keeper here; a success returns the draw's own result
  // without settling.
  return drawn < 0 ? keeper.Settle(drawn) : drawn;
}

// Turns a height field into a normal map with the same cross of five taps, always one texel apart
// here. p, q and r go to the program as they are, so they need only be finite. Like the height
// step, it checks everything before it binds the destination.
HRESULT CTextureUtil::GenerateNormalMap(CRenderTexture* height, CRenderTexture* destination, float p, float q, float r,
                                        uint32_t flags) {
  if (height == nullptr || destination == nullptr || height->GetTexture() == nullptr) return E_INVALIDARG;
  if (!AllFinite({p, q, r})) return E_INVALIDARG;
  // The pass reads the heights while it writes the destination.
  if (SameTexture(height->GetTexture(), destination->GetTexture())) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_shaderSet.tech_GenerateNormalMap == 0) return E_NOTIMPL;
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  effect->SetTechnique(m_shaderSet.tech_GenerateNormalMap);
  // One texel in each direction, so that the pass can take the slope from the difference between
  // opposite neighbours. The clamped sampling set up below makes a tap beyond the border repeat
  // the border's height.
  const float s = height->GetTexelWidth() + height->GetViewportOriginU();
  const float t = height->GetTexelHeight() + height->GetViewportOriginV();
  const float offsets[5 * 4] = {-s, 0, 0, 0, s, 0, 0, 0, 0, -t, 0, 0, 0, t, 0, 0, 0, 0, 0, 0};
  UploadTexCoordOffsets(5, offsets, 8, 8);
  float* staged = GetScratchColorOffsets();
  const float vector[4] = {p, q, r, 0.0f};
  std::memcpy(staged, vector, sizeof(vector));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), staged, 1);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], height->GetTexture());
  float u = 0.0f, v = 0.0f;
  SourceExtent(height, &u, &v);
  // Must be alive during the draw below. The second texture is null because this pass reads only
  // the heights.
  const ClampedModes modes(height->GetTexture(), nullptr);
  const float targetW = static_cast<float>(destination->GetViewportWidth());
  const float targetH = static_cast<float>(destination->GetViewportHeight());
  const HRESULT drawn = DrawRect2D_Tex2D1(0.0f, 0.0f, targetW, targetH, 0.0f, 0.0f, u, v, flags);
  return drawn < 0 ? keeper.Settle(drawn) : drawn;
}

}  // namespace PPFX
