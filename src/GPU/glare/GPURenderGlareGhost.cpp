// Lens ghosts: two stages of eight mirrored, scaled and tinted copies of the bright image. The
// layouts come from two xorshift generators restarted from fixed seeds every frame, so the ghosts
// stay put from frame to frame while still looking irregular.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"

// Plans and draws the ghosts in two dependent stages: the first goes into entry 1 of the ghost
// generation, and the second reads that back as its input 0 and writes entry 0, which the
// composite adds. PlanGhost copies object state into a plain input, GlarePlanGhost turns it into
// scales, sizes, colours and source kinds, and GetGhostSource looks the kinds up as textures at
// draw time. The bloom has to run first, since its levels and second falloff base are read here.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareGhost.cpp"

namespace PPFX {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kSeed1[4] = {0x47db4eb0u, 0x8979c4d7u, 0xa533a50cu, 0x3c169c8au};
constexpr uint32_t kSeed2[4] = {0xe5bcaa48u, 0xe69e5299u, 0xf0e100c5u, 0xff994422u};

// The weight of bloom level lo + o: the level is clamped to the chain, and each missing level
// beyond the last dims it by 4.
struct LevelWeight {
  int32_t level;
  float factor;  // with the 4^ term
  float plain;  // without it
};
// The weight is one over the product of both falloff bases, each raised to the level, so neither
// base may be 0 once the level is above 0. With bases 2 and 1, level 3 weighs 0.125. With six
// levels and a wanted level 6, l is 5 and the factor is a quarter of plain. A wanted level below 0
// becomes 0 and is not dimmed.
LevelWeight WeightAt(const GlareGhostInput& in, int32_t offset) {
  const int32_t wanted = in.nLevelOffset + offset;
  const int32_t l = std::clamp(wanted, 0, std::max(in.nLevels - 1, 0));
  const float base = std::pow(in.fFalloffBase, static_cast<float>(l)) * std::pow(in.fSecondFalloffBase, static_cast<float>(l));
  const float plain = 1.0f / base;
  return {l, std::pow(4.0f, static_cast<float>(std::min(l - wanted, 0))) * plain, plain};
}

void Scale(float* colour4, float k) {
  for (int c = 0; c < 4; ++c) colour4[c] *= k;
}

}  // namespace

// Steps the four-word state in place and returns its new last word. A ghost takes one number, so a
// further call inside a loop would change the layout of the ghosts after it.
uint32_t GlareXorshift128(uint32_t* s) {
  const uint32_t t = s[0] ^ (s[0] << 11);
  s[0] = s[1];
  s[1] = s[2];
  s[2] = s[3];
  // The shift of t copies the sign bit; the shift of w does not.
  const uint32_t tShifted = static_cast<uint32_t>(static_cast<int32_t>(t) >> 8);
  s[3] = s[3] ^ (s[3] >> 19) ^ t ^ tShifted;
  return s[3];
}

// Fills both plans from the input alone. The memset matters for alpha: the table colours set three
// channels, so their fourth stays 0.
void GlarePlanGhost(const GlareGhostInput& in, GlareGhostStagePlan* stage1, GlareGhostStagePlan* stage2) {
  std::memset(stage1, 0, sizeof(*stage1));
  std::memset(stage2, 0, sizeof(*stage2));
  const float v = in.fSizeVariation;

  // Stage 1.
  static const float kScales1[8] = {-0.33f, -0.56f, -0.75f, -0.4f, -0.85f, -0.25f, -0.5f, -1.0f};
  static const float kColours1[8][3] = {{1.0f, 0.4f, 0.6f}, {0.3f, 1.0f, 0.6f}, {0.6f, 0.3f, 1.0f},
                                        {1.0f, 0.6f, 0.3f}, {0.3f, 1.0f, 0.7f}, {0.45f, 0.9f, 1.5f},
                                        {0.3f, 1.0f, 0.5f}, {3.5f, 2.5f, 5.0f}};
  uint32_t state[4];
  std::memcpy(state, kSeed1, sizeof(state));
  for (int i = 0; i < 8; ++i) {
    const uint32_t w = GlareXorshift128(state);
    const float u = static_cast<float>(w & 0x7fffffffu) * std::ldexp(1.0f, -31) * 2.0f - 1.0f;
    float r = u < 0.0f ? -std::sqrt(-u) : std::sqrt(u);
    // Halving the negative side lets ghosts grow more than they shrink: with v = 1 the size runs
    // from 2.5^-0.5 = 0.63 up to 2.5, and with v = 0 it is 1 throughout.
    if (r < 0.0f) r *= 0.5f;
    stage1->afGhost[i][0] = kScales1[i];
    stage1->afGhost[i][1] = std::pow(2.5f, v * r);
    for (int c = 0; c < 3; ++c) stage1->afColor[i][c] = kColours1[i][c] * 0.05f;
  }
  const LevelWeight at0 = WeightAt(in, 0), at1 = WeightAt(in, 1), at2 = WeightAt(in, 2);
  // The weight groups line up with the levels of the inputs: ghosts 0 to 2 with input 0, 3 and 4
  // with input 1, 5 and 6 with input 2. A change to an input's level calls for the same change to
  // its group.
  if (!in.bDistanceScale) {
    stage1->aInput[0] = {GlareGhostSourceKind::kLevel, at0.level};
    stage1->aInput[1] = {GlareGhostSourceKind::kLevel, at1.level};
    stage1->aInput[2] = {GlareGhostSourceKind::kLevel, at2.level};
    stage1->aInput[3] = {GlareGhostSourceKind::kLevel, at2.level};
    for (int i = 0; i < 3; ++i) Scale(stage1->afColor[i], at0.factor);
    for (int i = 3; i < 5; ++i) Scale(stage1->afColor[i], at1.factor);
    for (int i = 5; i < 7; ++i) Scale(stage1->afColor[i], at2.factor);
  } else {
    const GlareGhostSourceKind second =
        in.abDoubleSize[at1.level] ? GlareGhostSourceKind::kLevelDoubleSize : GlareGhostSourceKind::kLevel;
    stage1->aInput[0] = {GlareGhostSourceKind::kSourceEntry2, 0};
    stage1->aInput[1] = {second, at1.level};
    stage1->aInput[2] = {second, at1.level};
    stage1->aInput[3] = {GlareGhostSourceKind::kLevel, at2.level};
    // Plain weights here, without the dimming for missing levels. Ghosts 0 to 2 stay unweighted,
    // as input 0 is now the source itself and not a bloom level.
    for (int i = 3; i < 7; ++i) Scale(stage1->afColor[i], at1.plain);
  }
  Scale(stage1->afColor[7], at2.factor * 0.3333f);
  const float rho = in.fViewRotation;
  // The view rotation swings the scale of four ghosts. At rotation 0 ghost 1 keeps its scale,
  // since 0.25 + 0.75 = 1, while ghost 3 doubles from -0.4 to -0.8.
  stage1->afGhost[1][0] *= std::cos(-3.0f * rho) * 0.25f + 0.75f;
  stage1->afGhost[3][0] *= std::cos(0.7f * rho) * 0.5f + 1.5f;
  stage1->afGhost[4][0] *= std::cos(2.1f * rho - 0.2f) * 0.25f + 0.7f;
  stage1->afGhost[6][0] *= std::cos(0.4f - 1.4f * rho) * 0.3f + 0.7f;
  // With the present tables the lowest scale is ghost 7's -1, so this limit takes effect only if a
  // table value or a swing grows.
  for (auto& ghost : stage1->afGhost) ghost[0] = std::max(ghost[0], -1.0f);
  stage1->fDistanceScale = in.fDistanceScale * (v == 0.0f ? 1.0f : 2.0f);

  // Stage 2.
  static const float kScales2[8] = {1.0f, 0.2f, -0.3f, -1.0f, -7.0f, 4.0f, 2.0f, -1.6f};
  static const float kColours2[8][3] = {{0.15f, 0.375f, 1.5f},  {1.0f, 0.2f, 0.5f},    {0.6f, 1.8f, 1.6f},
                                        {1.44f, 0.72f, 4.08f},  {0.032f, 0.008f, 0.16f}, {0.014f, 0.002f, 0.02f},
                                        {0.001f, 0.004f, 0.02f}, {0.01f, 0.0005f, 0.002f}};
  std::memcpy(state, kSeed2, sizeof(state));
  for (int i = 0; i < 8; ++i) {
    const uint32_t w = GlareXorshift128(state);
    // Here u runs from 0 to half pi, so the squared sine runs from 0 to 1 and, for a positive v,
    // these ghosts only grow. 0x40000000 gives a quarter pi, a squared sine of 0.5 and, with v =
    // 1, a size of 1.414.
    const float u = static_cast<float>(w & 0x7fffffffu) * std::ldexp(1.0f, -31) * kPi * 0.5f;
    const float sine = std::sin(u);
    stage2->afGhost[i][0] = kScales2[i];
    stage2->afGhost[i][1] = std::pow(2.0f, v * sine * sine);
    for (int c = 0; c < 3; ++c) stage2->afColor[i][c] = kColours2[i][c] * in.fGhostLuminance;
  }
  stage2->aInput[0] = {GlareGhostSourceKind::kGhostEntry1, 0};
  stage2->aInput[2] = {GlareGhostSourceKind::kLevel, at0.level};
  const float k0 = at0.factor;
  const float gainBase = 1.414f * in.fGhostLevelGain;
  // The exponent is how far the chosen level really lies past the offset: 2 when the chain is long
  // enough, 1 when the clamp in WeightAt took one level off. The gain then drops from the square
  // of gainBase to gainBase itself.
  const float g = gainBase == 1.0f ? 1.0f : std::pow(gainBase, static_cast<float>(at2.level - in.nLevelOffset));
  const float k2g = at2.factor * g;
  float colour6Weight;
  if (in.bDistanceScale) {
    stage2->afGhost[4][0] = -1.0f;
    stage2->afGhost[5][0] = -3.0f;
    stage2->aInput[1] = {GlareGhostSourceKind::kLevel, at0.level};
    Scale(stage2->afColor[4], k0 * 8.0f);
    Scale(stage2->afColor[5], k0 * 2.0f);
    colour6Weight = k0;
  } else {
    stage2->aInput[1] = {GlareGhostSourceKind::kLevel, at2.level};
    Scale(stage2->afColor[4], k2g);
    Scale(stage2->afColor[5], k2g);
    colour6Weight = k2g;
  }
  Scale(stage2->afColor[6], k0);
  Scale(stage2->afColor[7], k0);

  if (in.bFlareGhost) {
    const float tiny = std::ldexp(1.0f, -24);
    const float* fc = in.afFlareColor;
    const float* gc = in.afFlareGhostColor;
    const float D = std::max(std::max({fc[0], fc[1], fc[2], fc[3]}) * in.fFlareIntensity, tiny);
    const float F = std::max(std::max({gc[0], gc[1], gc[2], gc[3]}) * in.fFlareGhostIntensity, tiny);
    const float ds = in.bDistanceScale ? 1.0f : 0.0f;
    // The bloom luminance is a divisor, so at 0 ghosts 4 to 6 keep what was planned above.
    // Otherwise their colours are overwritten, earlier weights included. With luminance 0.5 and F
    // = D = 1, a is 1 and b is 0.125.
    if (in.fBloomLuminance > 0.0f) {
      const float a = F * D * 0.5f / in.fBloomLuminance;
      const float A[4] = {0.1299f * a, 0.09806f * a, 0.6682f * a, 0.0f};
      const float b = 0.5f / in.fBloomLuminance * 0.125f;
      const float B[4] = {0.267f * b, 0.128f * b, 0.586f * b, 0.0f};
      stage2->aInput[1] = {GlareGhostSourceKind::kBloomResult, 0};
      stage2->afGhost[4][0] = -1.0f;
      stage2->afGhost[5][0] = -1.8f;
      stage2->afGhost[6][0] = -1.8f;
      stage2->afGhost[5][3] = 0.98f;
      stage2->afGhost[6][3] = 0.98f;
      for (int c = 0; c < 4; ++c) {
        stage2->afColor[4][c] = (ds != 0.0f ? 2.0f : 0.5f) * B[c];
        stage2->afColor[5][c] = (ds != 0.0f ? 1.6f : 0.4f) * A[c];
        stage2->afColor[6][c] = (ds != 0.0f ? 2.0f : 1.0f) * A[c] * k0;
      }
      stage2->afColor[5][2] *= 1.5f;
      Scale(stage2->afColor[5], colour6Weight);
    }
    stage2->aInput[2] = {GlareGhostSourceKind::kFlareResult, 0};
    stage2->afGhost[7][0] = -1.0f;
    // F already holds the brightest channel of gc, so that channel counts twice: with gc at 2, an
    // intensity of 1 and distance scaling, the colour is 2 * 2 * 0.5 = 2.
    for (int c = 0; c < 4; ++c) stage2->afColor[7][c] = gc[c] * F * 0.5f * (ds != 0.0f ? 1.0f : 0.5f);
  }
}

// Without an active definition the values taken from it become 0 and distance scaling is off. The
// per-frame members have to be set by then, the second falloff base by the bloom.
void CRenderGlare::PlanGhost(GlareGhostStagePlan* stage1, GlareGhostStagePlan* stage2) const {
  GlareGhostInput in{};
  const GLAREDEF* d = m_pActiveDef;
  in.fSizeVariation = m_fGhostSizeVariation;
  in.fViewRotation = m_fViewRotation;
  in.bDistanceScale = d != nullptr && d->bGhostDistanceScale != 0;
  in.fDistanceScale = d != nullptr ? d->fGhostDistanceScale : 0.0f;
  in.nLevels = std::min(m_nBloomLevels, GLARE_MAX_BLOOM_LEVELS);
  in.nLevelOffset = m_iLevelOffset;
  in.fFalloffBase = m_fBloomFalloffBase;
  in.fSecondFalloffBase = m_fBloomSecondFalloffBase;
  for (int32_t i = 0; i < in.nLevels && m_pLevels != nullptr; ++i) in.abDoubleSize[i] = m_pLevels[i].pDoubleSize != nullptr;
  in.fGhostLuminance = GetBaseGlareLuminance() * (d != nullptr ? d->fGhostLuminance : 0.0f);
  in.fGhostLevelGain = d != nullptr ? d->fGhostLevelGain : 0.0f;
  in.bFlareGhost = IsAnamorphicFlareActive();
  in.fBloomLuminance = d != nullptr ? d->fBloomLuminance : 0.0f;
  std::memcpy(in.afFlareColor, m_afFlareColor, sizeof(in.afFlareColor));
  in.fFlareIntensity = m_fFlareIntensity;
  std::memcpy(in.afFlareGhostColor, m_afFlareGhostColor, sizeof(in.afFlareGhostColor));
  in.fFlareGhostIntensity = m_fFlareGhostIntensity;
  GlarePlanGhost(in, stage1, stage2);
}

// Gives null for a source that does not exist, such as a level out of range or kNone. The
// double-size kind is planned only for a level where PlanGhost found such a texture.
CRenderTexture* CRenderGlare::GetGhostSource(const GlareGhostSource& source) const {
  const bool level = source.level >= 0 && source.level < m_nBloomLevels && m_pLevels != nullptr;
  switch (source.kind) {
    case GlareGhostSourceKind::kSourceEntry2:
      return m_pGlareSource->GetRenderTexture(2);
    case GlareGhostSourceKind::kLevel:
      return level ? m_pLevels[source.level].pEntry0 : nullptr;
    case GlareGhostSourceKind::kLevelDoubleSize:
      return level ? m_pLevels[source.level].pDoubleSize : nullptr;
    case GlareGhostSourceKind::kGhostEntry1:
      return m_pGhostGeneration != nullptr ? m_pGhostGeneration->GetRenderTexture(1) : nullptr;
    case GlareGhostSourceKind::kBloomResult:
      return m_pBloomResult;
    case GlareGhostSourceKind::kFlareResult:
      return m_pAnamorphicFlareResult;
    case GlareGhostSourceKind::kNone:
      break;
  }
  return nullptr;
}

HRESULT CRenderGlare::GenerateGlare_Ghost(CTextureUtil* util) {
  if (!IsGhostActive()) return S_OK;
  CRenderTexture* entry0 = m_pGhostGeneration->GetRenderTexture(0);
  CRenderTexture* entry1 = m_pGhostGeneration->GetRenderTexture(1);
  if (entry0 == nullptr || entry1 == nullptr) return S_OK;
  GlareGhostStagePlan stage1, stage2;
  PlanGhost(&stage1, &stage2);
  const uint32_t filter = static_cast<uint32_t>(m_aiDownsampleFilter[1]);
  HRESULT hr = util->GlareGhost_PointSymmetryDistScale(
      GetGhostSource(stage1.aInput[0]), GetGhostSource(stage1.aInput[1]), GetGhostSource(stage1.aInput[2]),
      GetGhostSource(stage1.aInput[3]), m_pGPUTextureTrimCircle, entry1, &stage1.afGhost[0][0],
      stage1.fDistanceScale, &stage1.afColor[0][0], filter, 0);
  // Stage 2 reads entry 1, so it is not drawn from an image that stage 1 failed to write.
  if (hr < 0) return hr;
  hr = util->GlareGhost_PointSymmetry(GetGhostSource(stage2.aInput[0]), GetGhostSource(stage2.aInput[1]),
                                      GetGhostSource(stage2.aInput[2]), entry0, &stage2.afGhost[0][0], 0.0f,
                                      &stage2.afColor[0][0], filter, 0);
  CRenderTexture::ResolveCurrentRenderTargets(1);
  return hr < 0 ? hr : S_OK;
}

}  // namespace PPFX
