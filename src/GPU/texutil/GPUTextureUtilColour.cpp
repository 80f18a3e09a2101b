// The colour and lens passes: bright pass, constant colour fills, lens distortion with image-sensor
// noise, chromatic aberration by per-tap transforms, the feedback blend and the post anti-alias,
// with their render-texture wrappers and the lens-projection maths they share.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilColour.cpp"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPUPostEffect.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "GPUTextureUtilColour.h"

namespace PPFX {

namespace {

constexpr float kPi = 3.14159274f;
// The exponent of the cube roots in CalcLensProjection. pow with a fractional exponent gives NaN
// for a negative base, so the bases there have to be zero or more.
constexpr float kThird = 0.333333343f;

// The image-sensor noise generator, shared by every lens pass of the process.
uint32_t s_auiLensNoiseState[4] = {kNoiseFirstStates[0], kNoiseFirstStates[1], kNoiseFirstStates[2],
                                   kNoiseFirstStates[3]};

// Zero counts as positive here, unlike in Sign3 below: a grain rectangle must always get a
// direction, and a sign of 0 would collapse its width or height to nothing.
float SignOf(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

// One step of a noise generator's four states.
void AdvanceNoise(uint32_t* states) {
  // A linear congruential step modulo 2^32, which relies on the defined wrap-around of unsigned
  // arithmetic. The odd increment and a multiplier that is 1 modulo 4 give each state the full
  // period of 2^32 steps, so changing either number can shorten it. The four states never mix, so
  // their first values must differ for them to run apart.
  for (int j = 0; j < 4; ++j) states[j] = states[j] * 1566083941u + 16777217u;
}

}  // namespace

// The noise rectangle of the film-grain texture for the states: a random origin in [-1, 1] and a
// random mirroring, so that consecutive frames show unrelated grain.
void CalcGrainRect(const uint32_t* states, float aspect, float scale, float grainWidth, float grainHeight,
                   float* rect4) {
  float k[4];
  // The upper 18 bits give 0 to 262143, which the division and the shift bring to [-1, 1]: a state
  // of 0 gives -1 and one with all bits set gives 1. The lower bits are dropped because they
  // repeat soonest in a generator of this kind.
  for (int j = 0; j < 4; ++j) k[j] = static_cast<float>(states[j] >> 14) / 262143.0f * 2.0f - 1.0f;
  rect4[0] = k[0];
  rect4[1] = k[1];
  // The far edges lie 2048 over the scaled grain size away from the origin, to either side by the
  // sign of the third and fourth numbers. A 256 x 256 grain with an aspect of 1.5 and a scale of 2
  // gives a width of 2048 * 1.5 / 512 = 6 and a height of 4, so a larger scale repeats the grain
  // less often and shows it coarser.
  rect4[2] = k[0] + SignOf(k[2]) * 2048.0f * aspect / (grainWidth * scale);
  rect4[3] = k[1] + SignOf(k[3]) * 2048.0f / (grainHeight * scale);
}

// Adapts the field of view and the amount to the thresholds d, e and f, then turns the angle into
// one measured along the chosen axis with the matching half extents of the image plane, and last
// applies the zoom. An axis outside 0 to 2 leaves the angle and both extents at 0, which a caller
// that divides by them must rule out first. The result is 0 in every case.
int32_t CalcLensProjection(float fov, float aspect, float amount, float d, float e, float f, float g, int32_t axis,
                           float zoom, float* fovOut, float* extentX, float* extentY, float* amountOut) {
  // A d outside (0, pi] switches the adaptation off, and the field of view and amount go on as
  // given.
  if (d > 0.0f && d <= kPi) {
    if (fov >= d) {
      // From d up to f the amount grows by a cube root, and from f on it stays whole. With d =
      // 0.5, f = 1.5 and fov = 0.625 the ratio is 0.125 and the amount is halved. f > fov >= d
      // keeps the divisor positive.
      if (f > fov) amount = amount * std::pow((fov - d) / (f - d), kThird);
    } else {
      // Below d the amount changes sign, which turns the later power of the lens factor into its
      // reciprocal. It runs from minus the full amount at e to 0 at d: with e = 0.5, d = 1 and fov
      // = 0.75 it is half the amount, negated. This line must come before fov is replaced, since
      // it needs the caller's angle.
      amount = fov > e ? amount * (fov - d) / (d - e) : -amount;
      const float l = std::clamp(1.0f - (fov - e) / d, 0.0f, 1.0f);
      // The replacement angle depends on l, which is 1 at or below e and shrinks as fov rises. A g
      // that makes the tangent negative turns fov into NaN, which the finite check of
      // DrawRectGPU_LensDistortion refuses for its lens forms.
      fov = std::atan(std::pow(std::tan(l * g), kThird));
    }
  }
  // Taken after the adaptation above, so axes 1 and 2 widen the adapted angle and not the
  // caller's.
  const float t = std::tan(fov / 2.0f);
  float angle = 0.0f, ex = 0.0f, ey = 0.0f;
  if (axis == 0) {
    // The plane's unit is half the picture's height here: the angle is used as it is and the width
    // reaches out to the aspect.
    angle = fov;
    ex = aspect;
    ey = 1.0f;
  } else if (axis == 1) {
    // The unit is half the width: the angle is widened by the aspect and the height shrinks to 1 /
    // aspect, 0.75 for a 4:3 picture.
    angle = 2.0f * std::atan(t * aspect);
    ex = 1.0f;
    ey = 1.0f / aspect;
  } else if (axis == 2) {
    // The unit is half the diagonal, so the corners lie at radius 1. For 4:3, k is 5/3 and the
    // extents are 0.8 and 0.6, whose squares add up to 1.
    const float k = std::sqrt(aspect * aspect + 1.0f);
    angle = 2.0f * std::atan(t * k);
    ex = aspect / k;
    ey = 1.0f / k;
  }
  // The tangent is multiplied by the zoom while the extents are divided by it, so their product,
  // which fixes the angle at the picture's edge, stays the same. The zoom must therefore not be 0.
  if (fovOut != nullptr) *fovOut = 2.0f * std::atan(std::tan(angle / 2.0f) * zoom);
  if (extentX != nullptr) {
    *extentX = ex / zoom;
    // extentY is written only together with extentX; a call that passes no extentX leaves it
    // untouched.
    if (extentY != nullptr) *extentY = ey / zoom;
  }
  if (amountOut != nullptr) *amountOut = amount;
  return 0;
}

// Moves one texture coordinate through the lens on the CPU: onto the image plane, along its radius
// by a factor raised to the amount, and back. With an amount of 1 the two directions undo each
// other as long as the angle stays below the clamp. out2 may be the same array as uv2, because
// both inputs are read before either output is written. The axis must be 0 to 2, or the way back
// divides by 0.
float* TransformTexCoordByLensDistortion(float* out2, uint8_t inverse, const float* uv2, float fov, float aspect,
                                         float amount, float d, float e, float f, float g, int32_t axis, float zoom) {
  float F = 0.0f, ex = 0.0f, ey = 0.0f, A = 0.0f;
  CalcLensProjection(fov, aspect, amount, d, e, f, g, axis, zoom, &F, &ex, &ey, &A);
  float X = ex * (2.0f * uv2[0] - 1.0f);
  float Y = ey * (2.0f * uv2[1] - 1.0f);
  const float r2 = X * X + Y * Y;
  const float r = r2 == 0.0f || r2 == 1.0f ? r2 : std::sqrt(r2);
  // Both factors divide by r, so the centre is handled apart; it comes back as (0.5, 0.5).
  if (r <= 0.0f) {
    X = 0.0f;
    Y = 0.0f;
  } else {
    float factor;
    if (inverse != 0) {
      // The clamp lies just below pi / 2, where the tangent would jump to large negative values
      // and throw the point to the opposite side of the picture.
      const float a = std::min(r * F / 2.0f, 1.5707947f);
      factor = std::tan(a) / (std::tan(F / 2.0f) * r);
    } else {
      // The forward and the inverse factor are both 1 at r = 1, so that radius stays fixed. With F
      // = pi / 2 and r = 0.5 this one gives about 1.18 and pushes the point outward, while the
      // inverse gives about 0.83 and pulls it inward.
      factor = std::atan(std::tan(F / 2.0f) * r) * (2.0f / F) / r;
    }
    // The amount is an exponent: 0 leaves the point where it is, 1 applies the factor in full, and
    // a negative amount applies its reciprocal.
    const float k = std::pow(factor, A);
    X *= k;
    Y *= k;
  }
  out2[0] = X / (2.0f * ex) + 0.5f;
  out2[1] = Y / (2.0f * ey) + 0.5f;
  return out2;
}

// ---- Bright pass ----

HRESULT CTextureUtil::DrawRectGPU_BrightPass(float x, float y, float width, float height, float left, float top,
                                             float right, float bottom, IGPUTexture* source, float a, float b,
                                             float r, int32_t type, float s, const float* vignetteRect4, float p0,
                                             float p1, float p2, float p3, uint32_t m, uint32_t flags) {
  // The draw picks a technique by type, vignette variant and m, loads the effect's parameters and
  // draws with one or two sets of texture coordinates. All refusals stand above SetTechnique, so
  // that a refused call leaves the effect as it was.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, a, b, r, s, p0, p1, p2, p3}) ||
      !AllFinite(vignetteRect4, 4) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // Type 0 is type 1 without r: it shares the technique and only has the third modulate row set to
  // zeros.
  if (type == 0) {
    type = 1;
    r = 0.0f;
  }
  // Variant 0 draws without a vignette, and a given rectangle can still end there: with p0 above 0
  // and neither p1 nor p3 above 0, it is ignored. A p0 of 0 or less picks variant 1 whatever p1 to
  // p3 hold.
  int32_t variant = 0;
  if (vignetteRect4 != nullptr) {
    if (p0 <= 0.0f) {
      variant = 1;
    } else if (p1 > 0.0f || p3 > 0.0f) {
      variant = 2;
    }
  }
  // The simulated vignette's slope and centre come from p1 to p3: of a gain that leaves them finite.
  if (variant == 2) {
    for (const float p : {p1, p2, p3}) {
      if (!GainDrawable({std::fabs(static_cast<double>(p))})) return E_INVALIDARG;
    }
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  // The range tests come first in the chain, so the table is indexed only with a type of 1 to 3
  // and an m below its size. A technique of 0 stands for a combination the shader set does not
  // have.
  const uint32_t technique = type >= 1 && type <= 3 && m < TEXSHADERSET_PAIRS && effect != nullptr
                                 ? m_shaderSet.tech_BrightPassT1_Sn[type - 1][variant][m]
                                 : 0;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // A null source is bound too, so that the pass reads zero rather than an earlier pass's texture.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  float* colors = GetScratchColorOffsets();
  // One row each for a, b and r. The rows of a and b keep alpha at 1, while r fills all four
  // channels.
  const float modulate[12] = {a, a, a, 1.0f, b, b, b, 1.0f, r, r, r, r};
  std::memcpy(colors, modulate, sizeof(modulate));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, 3);
  // A filtered source's texel size lets the kernel decode an encoded source's texels before it
  // interpolates them; a point-sampled one (zeros) is read as it is.
  float texelSize[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The choice depends on the filter the source has at this moment, so a caller must set its
  // filter before this draw, as BrightPass does. The size tests keep the two divisions below from
  // dividing by 0.
  if (source != nullptr && source->GetSamplerStateMode_Filter() == 0 && source->GetDesc().Width != 0 &&
      source->GetDesc().Height != 0) {
    texelSize[0] = 1.0f / static_cast<float>(source->GetDesc().Width);
    texelSize[1] = 1.0f / static_cast<float>(source->GetDesc().Height);
  }
  effect->SetVectorArray(ParameterHandle("afUVWQ_TexCoordScaleOffset"), texelSize, 1);
  if (type == 3) {
    // Only type 3 reads s. For s = 2 the four numbers are -1, 1, 0.25 and 2; s is a divisor here,
    // so it must not be 0.
    const float remap[4] = {4.0f / (s * s) - 2.0f, 1.0f, 1.0f / (s * s), s * s / 2.0f};
    effect->SetVector(ParameterHandle("fParam_BrightPassRemapFactor"), remap);
  }
  // p0 goes last here, unlike in this member's own parameter list.
  if (variant == 2) SetVignetteSimulateParameters(p1, p2, p3, p0);
  if (variant != 0) {
    // A variant other than 0 is chosen only when vignetteRect4 is given, so it can be read here
    // without another null test. It becomes the second coordinate set.
    return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, vignetteRect4[0], vignetteRect4[1],
                             vignetteRect4[2], vignetteRect4[3], flags);
  }
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::BrightPass(CRenderTexture* source, CRenderTexture* destination, float a, float b, float r,
                                 int32_t type, float s, const float* vignetteRect4, float p0, float p1, float p2,
                                 float p3, uint32_t m, uint32_t bindFlags, bool reset) {
  // The wrapper picks the source's filter, binds the destination, draws over its whole viewport
  // and then settles the sampler and the bindings. The device and argument checks come before the
  // optional reset, so a call refused by them has not touched the device.
  if (GetDevice() == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  // Without a texture the pass would sample what an earlier pass left bound; the destination's
  // own texture it would read while drawing into it.
  if (source->GetTexture() == nullptr || SameTexture(source->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  if (reset) ResetDeviceStates();
  IGPUTexture* texture = source->GetTexture();
  const bool sameSize = source->GetViewportWidth() == destination->GetViewportWidth() &&
                        source->GetViewportHeight() == destination->GetViewportHeight();
  // The whole mode is saved and not just the filter, so that one call on either failure path
  // restores the caller's setting.
  const int32_t mode = texture->GetSamplerStateMode();
  BindingKeeper keeper(GetDevice());
  // Filter 0 needs both a format that has the capability bit and a change of size. Between equal
  // sizes each pixel meets one texel, so there is nothing to blend. The draw reads this filter
  // again to decide whether it passes a texel size.
  texture->SetSamplerStateMode_Filter((texture->GetFormatCaps() & 0x20000u) != 0 && !sameSize ? 0 : 1);
  const HRESULT bound = destination->SetRenderTarget(0, bindFlags, true, 0);
  if (bound < 0) {
    // The sampler mode is not among the things the keeper holds, so it has to be put back by hand
    // before the keeper settles the bindings.
    texture->SetSamplerStateMode(mode);
    return keeper.Settle(bound);
  }
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  if (p0 > 0.0f && p3 >= 0.0f) {
    // Holds p3 to at least one and a half pixel rows of the destination: 1.5 / 720, about 0.0021,
    // for 720 rows. It also lifts a p3 of 0 above 0, which makes the draw choose variant 2 when a
    // vignette rectangle is given.
    p3 = std::max(p3, 1.5f / static_cast<float>(destination->GetViewportHeight()));
  }
  // The far edge of the source's viewport in texture coordinates: 960 pixels at a texel width of 1
  // / 1920 with an origin of 0 end at 0.5. This keeps the pass from sampling beyond the part of
  // the texture in use.
  const float u = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() +
                  source->GetViewportOriginU();
  const float v = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() +
                  source->GetViewportOriginV();
  const HRESULT drawn =
      DrawRectGPU_BrightPass(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                             static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, texture, a, b, r,
                             type, s, vignetteRect4, p0, p1, p2, p3, m, 0);
  // A pass leaves its source bilinear; a refusal leaves it as the caller had it.
  if (drawn < 0) {
    texture->SetSamplerStateMode(mode);
  } else {
    texture->SetSamplerStateMode_Filter(0);
  }
  return keeper.Settle(drawn);
}

// ---- Constant colour ----

HRESULT CTextureUtil::DrawRectGPU_Color(float x, float y, float width, float height, const float* color4, uint32_t k,
                                        uint32_t flags) {
  if (!AllFinite({x, y, width, height}) || !AllFinite(color4, 4) || !Placeable(GetDevice(), x, y, width, height)) {
    return E_INVALIDARG;
  }
  // AllFinite lets a null array pass, so the missing colour needs its own test. The range of k
  // guards both the index k - 1 and the local array, which holds four colours.
  if (k < 1 || k > 4 || color4 == nullptr) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_ConstantColorOn[k - 1] : 0;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // The single-colour technique reads a vector of its own; the others read an array, so the one
  // colour is repeated k times.
  if (k == 1) {
    effect->SetVector(ParameterHandle("fRGBA_Constant"), color4);
  } else {
    float colors[16];
    for (uint32_t i = 0; i < k; ++i) std::memcpy(colors + 4 * i, color4, 4 * sizeof(float));
    effect->SetVectorArray(ParameterHandle("afRGBA_Constant"), colors, k);
  }
  // A constant colour samples nothing, so the texture rectangle is left at zeros.
  return DrawRect2D_Tex2D1(x, y, width, height, 0.0f, 0.0f, 0.0f, 0.0f, flags);
}

HRESULT CTextureUtil::DrawRectGPU_ColorFrame(float x, float y, float width, float height, float innerX, float innerY,
                                             float innerWidth, float innerHeight, const float* color4,
                                             uint32_t flags) {
  // The inner rectangle is only checked for finite values; the placing test is made for the outer
  // one.
  if (!AllFinite({x, y, width, height, innerX, innerY, innerWidth, innerHeight}) || !AllFinite(color4, 4) ||
      !Placeable(GetDevice(), x, y, width, height)) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  const uint32_t technique = effect != nullptr ? m_shaderSet.tech_ConstantColorOn[3] : 0;
  if (technique == 0) return E_NOTIMPL;
  if (color4 == nullptr) return E_INVALIDARG;
  // The frame borrows the effect: the technique and the four colour constants are read before
  // anything is set and put back after the draw, so a caller can draw a frame in the middle of its
  // own sequence.
  const uint32_t previous = effect->GetCurrentTechnique();
  const uint32_t constants = ParameterHandle("afRGBA_Constant");
  // Zeroed first, so that a read that delivers nothing leads to zeros being put back and not to
  // stray stack contents.
  float saved[16] = {};
  effect->GetVectorArray(constants, saved, 4);
  effect->SetTechnique(technique);
  float colors[16];
  for (int i = 0; i < 4; ++i) std::memcpy(colors + 4 * i, color4, 4 * sizeof(float));
  effect->SetVectorArray(constants, colors, 4);
  const HRESULT drawn = DrawRectFrame(x, y, width, height, innerX, innerY, innerWidth, innerHeight, 0.0f, 0.0f, 1.0f,
                                      1.0f, flags);
  // A handle of 0 means that no technique was current. There is nothing to go back to then, and
  // the frame's technique stays selected. The constants are put back in either case, also after a
  // failed draw.
  if (previous != 0) effect->SetTechnique(previous);
  effect->SetVectorArray(constants, saved, 4);
  return drawn;
}

HRESULT CTextureUtil::DrawRectGPU_ColorBorder(float x, float y, float width, float height, float t,
                                              const float* color4, uint32_t flags) {
  if (!AllFinite({x, y, width, height, t}) || !AllFinite(color4, 4) || !Placeable(GetDevice(), x, y, width, height)) {
    return E_INVALIDARG;
  }
  // The border is a frame whose inner rectangle is inset by t on each side: 100 x 50 with t = 5
  // leaves an inner 90 x 40 at (x + 5, y + 5). A t so large that 2 t overflows gives an inner size
  // that is not finite, which the frame refuses.
  return DrawRectGPU_ColorFrame(x, y, width, height, x + t, y + t, width - 2.0f * t, height - 2.0f * t, color4, flags);
}

// ---- Lens distortion and image-sensor noise ----

namespace {

// The lens forms raise the plane's factor tan(min(r a, 1.5707947)) t / r to the amount: from a t at
// the centre it grows up to the clamp and falls beyond it, so that its least and largest values lie
// at the centre, the clamp and the plane's farthest corner. The point it moves, taken back to the
// source, must stay within a coordinate's reach: an amount far from 0 raises the factor past any
// float. scaleOffset is the pass's vector block (to the plane, from it, the angle terms).
bool LensFactorInReach(const float* scaleOffset, float amount) {
  // a is half the field of view and t the reciprocal of its tangent, the ninth and tenth numbers
  // of the vector block. The indices used in this function follow that block's layout in
  // DrawRectGPU_LensDistortion, so the two must change together.
  const double a = scaleOffset[8], t = scaleOffset[9];
  const double ex = std::fabs(static_cast<double>(scaleOffset[2])), ey = std::fabs(static_cast<double>(scaleOffset[3]));
  const double corner = std::sqrt(ex * ex + ey * ey);
  const auto factor = [&](double r) { return std::tan(std::min(r * a, 1.5707947)) * t / r; };
  double radii[3] = {corner, corner, corner};
  // The clamp's radius counts only when it lies inside the picture; otherwise the corner stands in
  // for it and is simply tested twice.
  if (a > 0.0) radii[1] = std::min(corner, 1.5707947 / a);
  // The factor's limit at the centre is a t.
  double k = std::pow(std::fabs(a * t), static_cast<double>(amount));
  // The extremes are all raised to the amount and the largest result kept, because a negative
  // amount turns the smallest factor into the largest.
  for (const double r : radii) {
    const double kr = r > 0.0 ? std::pow(std::fabs(factor(r)), static_cast<double>(amount)) : 0.0;
    // NaN has to be caught here: std::max(k, kr) would return k for a NaN kr and hide it.
    if (std::isnan(kr)) return false;
    k = std::max(k, kr);
  }
  const double scale =
      std::fmax(std::fabs(static_cast<double>(scaleOffset[4])), std::fabs(static_cast<double>(scaleOffset[5])));
  // An upper bound made of the farthest corner, the largest factor, the larger scale back to the
  // source and the larger centre offset. With extents of 1, F = pi / 2, an amount of 1 and a
  // source rectangle ending at 1, the corner factor is about 1.43 and the bound about 1.51.
  const double reach = corner * k * scale + std::fmax(std::fabs(static_cast<double>(scaleOffset[6])),
                                                      std::fabs(static_cast<double>(scaleOffset[7])));
  // A NaN reach fails this comparison too and so counts as out of reach.
  return reach <= kCoordinateReach;
}

}  // namespace

HRESULT CTextureUtil::DrawRectGPU_LensDistortion(float x, float y, float width, float height, float left, float top,
                                                 float right, float bottom, float fov, float aspect, float amount,
                                                 float d, float e, float f, float g, float q, float u1, float u2,
                                                 int32_t axis, float zoom, bool falloff, float intensity,
                                                 float noiseScale, bool additive, float grainAspect, bool animate,
                                                 IGPUTexture* source, const void*, uint32_t flags) {
  // Chooses between lens, noise or both, prepares and checks the whole vector block in local
  // storage, and only then touches the effect, the noise states and the source's sampler. Nothing
  // after SetTechnique refuses on account of the arguments.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, fov,       aspect,     amount,
                  d, e, f,     g,      q,    u1,  u2,    zoom,   intensity, noiseScale, grainAspect}) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  // The pass sets the source's sampler and the noise state before it draws.
  if (ReadsBoundTarget(GetDevice(), {source})) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  uint32_t technique;
  bool noise = false, lens = true;
  // The order of the tests decides. The falloff form wins and draws no noise, whatever the
  // intensity. Without an intensity only the lens is left, and noise with an amount of 0 uses the
  // sensor techniques, which skip the lens mapping and its checks. The test uses the caller's
  // amount, not the adapted one.
  if (falloff) {
    technique = m_shaderSet.tech_LensDistortionFalloff;
  } else if (intensity == 0.0f) {
    technique = m_shaderSet.tech_LensDistortionConv;
  } else if (amount != 0.0f) {
    noise = true;
    technique = additive ? m_shaderSet.tech_LensDistortionConv_Noise_Additive : m_shaderSet.tech_LensDistortionConv_Noise;
  } else {
    noise = true;
    lens = false;
    technique = additive ? m_shaderSet.tech_ImageSensorNoise_Additive : m_shaderSet.tech_ImageSensorNoise;
  }
  if (technique == 0) return E_NOTIMPL;
  // Without an image plane every coordinate of a lens form would come out NaN.
  if (lens && (axis < 0 || axis > 2 || !(zoom > 0.0f))) return E_INVALIDARG;

  float F = 0.0f, eX = 0.0f, eY = 0.0f, A = 0.0f;
  CalcLensProjection(fov, aspect, amount, d, e, f, g, axis, zoom, &F, &eX, &eY, &A);
  const float R = right, B = bottom;
  // A missing source counts as one texel, so that the tap steps below still have a divisor.
  const float sourceWidth = source != nullptr ? static_cast<float>(source->GetPixels().Width) : 1.0f;
  const float sourceHeight = source != nullptr ? static_cast<float>(source->GetPixels().Height) : 1.0f;
  // The lower bound keeps the divisions by qc defined for a q of 0 or less.
  const float qc = q > 0.0001f ? q : 0.0001f;
  float* vectors = GetScratchVectors();
  // The first four numbers take a coordinate from 0 to R onto -eX to eX, and the next four take it
  // back: with R = 0.5 and eX = 1, a u of 0.25 goes to 4 * 0.25 - 1 = 0. The last four, read as
  // scale and offset, turn the outer share qc of the plane into 0 to 1: for qc = 0.25 the scale is
  // 4 / eX and the offset -3, so 0.75 eX gives 0 and eX gives 1.
  const float scaleOffset[16] = {2.0f * eX / R,
                                 2.0f * eY / B,
                                 -eX,
                                 -eY,
                                 R / (2.0f * eX),
                                 B / (2.0f * eY),
                                 R / 2.0f,
                                 B / 2.0f,
                                 F / 2.0f,
                                 1.0f / std::tan(F / 2.0f),
                                 0.375f * (R - left) / sourceWidth,
                                 0.375f * (B - top) / sourceHeight,
                                 1.0f / (qc * eX),
                                 1.0f / (qc * eY),
                                 -(1.0f - qc) / qc,
                                 -(1.0f - qc) / qc};
  // The lens forms divide by the source rectangle's far edges and the image plane's extent: an
  // empty rectangle or a flat plane (aspect 0, say) has no mapping, and its NaN would be drawn.
  if (lens) {
    for (const float v : scaleOffset) {
      if (!std::isfinite(v)) return E_INVALIDARG;
    }
    if (!LensFactorInReach(scaleOffset, A)) return E_INVALIDARG;
  }
  // The falloff's edge weight runs from 1 to u2 and the noise scales a pixel by 1 plus its
  // intensity (shot noise) or adds a thousandth of it (read noise): together a gain.
  const double edgeGain = falloff ? std::fmax(1.0, std::fabs(static_cast<double>(u2))) : 1.0;
  // Noise and falloff never occur in the same draw, so at least one of the two gains is 1 here.
  const double noiseGain = noise ? 1.0 + std::fabs(static_cast<double>(intensity)) * (additive ? 0.001 : 0.5) : 1.0;
  if (!GainDrawable({edgeGain, noiseGain})) return E_INVALIDARG;
  effect->SetTechnique(technique);
  std::memcpy(vectors, scaleOffset, sizeof(scaleOffset));
  effect->SetVectorArray(ParameterHandle("afUVWQ_TexCoordScaleOffset"), vectors, 4);
  const float lensVector[4] = {A, u1, 0.0f, u2};
  effect->SetVector(ParameterHandle("vParam_LensDistortion"), lensVector);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);

  float noiseRect[4] = {};
  if (noise) {
    // The states move on only for a draw that has passed every check, and only if the caller
    // animates; without it the same grain is shown again. Since they are shared by the process, an
    // animated draw also changes the grain that the next pass sees.
    if (animate) AdvanceNoise(s_auiLensNoiseState);
    // Without a film-grain texture the rectangle is computed for a size of 256, and the null
    // texture is bound all the same.
    const float grainWidth =
        m_pGPUTextureFilmGrain != nullptr ? static_cast<float>(m_pGPUTextureFilmGrain->GetPixels().Width) : 256.0f;
    const float grainHeight =
        m_pGPUTextureFilmGrain != nullptr ? static_cast<float>(m_pGPUTextureFilmGrain->GetPixels().Height) : 256.0f;
    // A grainAspect of 0 means that the grain follows the picture's aspect.
    CalcGrainRect(s_auiLensNoiseState, grainAspect != 0.0f ? grainAspect : aspect, noiseScale, grainWidth,
                  grainHeight, noiseRect);
    float* colors = GetScratchColorOffsets();
    // As scale and offset, 2 and -1 bring a noise value from [0, 1] to [-1, 1]. The additive form
    // takes a thousandth of the intensity and a 0 where the other form has a 1, in step with the
    // gain checked above.
    const float modulate[8] = {2.0f, -1.0f, additive ? intensity * 0.001f : intensity, additive ? 0.0f : 1.0f,
                               0.5f, 0.0f, 0.0f, 0.0f};
    std::memcpy(colors, modulate, sizeof(modulate));
    effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, 2);
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], m_pGPUTextureFilmGrain);
  }
  // Filter 0 stays set on the source after the draw, as after a successful BrightPass.
  if (source != nullptr) source->SetSamplerStateMode_Filter(0);
  // The noise is placed by a rectangle of its own, so its forms need the second coordinate set.
  if (noise) {
    return DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, noiseRect[0], noiseRect[1], noiseRect[2],
                             noiseRect[3], flags);
  }
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

// The lens noise states, for tests that check when they advance.
const uint32_t* GetLensNoiseStates() { return s_auiLensNoiseState; }

// Puts the generator back to its first values, after which the same series of animated draws shows
// the same grain again.
void ResetLensNoiseStates() {
  std::memcpy(s_auiLensNoiseState, kNoiseFirstStates, sizeof(kNoiseFirstStates));
}

// ---- Chromatic aberration by per-tap transforms ----

namespace {

// Tap colours by tap count; each colour column sums to one, so equal taps give the source back.
constexpr float kTapColours3[3][4] = {{1, 0, 0, 1.0f / 3}, {0, 1, 0, 1.0f / 3}, {0, 0, 1, 1.0f / 3}};
// Red sums as 7/12 + 5/12, green as 1/6 + 2/3 + 1/6 and blue as 1/3 + 2/3, and alpha as five
// fifths. An entry can only be changed together with another in its column, or the pass tints or
// brightens the picture.
constexpr float kTapColours5[5][4] = {{7.0f / 12, 0, 0, 0.2f},
                                      {5.0f / 12, 1.0f / 6, 0, 0.2f},
                                      {0, 2.0f / 3, 0, 0.2f},
                                      {0, 1.0f / 6, 1.0f / 3, 0.2f},
                                      {0, 0, 2.0f / 3, 0.2f}};
// The last tap takes a little red back in beside its blue; red still sums to 0.1625 + 0.5625 +
// 0.25 + 0.025 = 1.
constexpr float kTapColours7[7][4] = {{0.1625f, 0, 0, 1.0f / 7}, {0.5625f, 0, 0, 1.0f / 7},
                                      {0.25f, 0.25f, 0, 1.0f / 7}, {0, 0.5f, 0, 1.0f / 7},
                                      {0, 0.25f, 0.25f, 1.0f / 7}, {0, 0, 0.5f, 1.0f / 7},
                                      {0.025f, 0, 0.25f, 1.0f / 7}};

// Zero stays 0, so a scale of 0 gets an exponent of 0 and a factor of exactly 1 in
// DrawRectGPU_TransformMad.
float Sign3(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// The third scale is 1, so that the matrix keeps its inverse and leaves the third coordinate
// alone.
void Diagonal(float* out16, float sx, float sy) {
  const float scale[3] = {sx, sy, 1.0f};
  GPUMath_MatrixScaleTranslation(out16, scale, nullptr);
}
void Translation(float* out16, float tx, float ty) {
  const float t[3] = {tx, ty, 0.0f};
  GPUMath_MatrixScaleTranslation(out16, nullptr, t);
}

}  // namespace

// Reads the source several times, each time through its own scale and shift, and adds the taps up
// with the colour tables above, so that the channels spread apart. An optional mask with optional
// noise uses one more matrix and a block of vectors. Matrices and vectors are built in scratch
// memory and checked before the effect is changed. The two unnamed parameters have no influence.
HRESULT CTextureUtil::DrawRectGPU_TransformMad(float x, float y, float width, float height, float left, float top,
                                               float right, float bottom, float, float aspect, int32_t requested,
                                               const float* scale2, const float* shift2, const float* centre2,
                                               float maskEdge, const float* maskOffset2, const float* maskSize2,
                                               float noiseAmount, float noiseScale, bool noiseLinear,
                                               IGPUTexture* source, IGPUTexture* noiseTexture, const void*,
                                               uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, aspect, maskEdge, noiseAmount, noiseScale}) ||
      !AllFinite(scale2, 2) || !AllFinite(shift2, 2) || !AllFinite(centre2, 2) || !AllFinite(maskOffset2, 2) ||
      !AllFinite(maskSize2, 2) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  // The frame spans [-aspect, aspect] across: an aspect of 0 maps it onto no source at all.
  if (aspect == 0.0f || std::isnan(aspect)) return E_INVALIDARG;
  // The request is rounded to one of the three tap counts with a colour table: 3 or less gives 3,
  // 4 to 6 give 5, and anything larger gives 7.
  const uint32_t n = requested <= 3 ? 3 : (requested <= 6 ? 5 : 7);
  // Three and five taps spread over one whole unit. Seven taps keep the quarter step of five, so
  // they cover one and a half units, with the two extra taps at the far end.
  const float step = n == 7 ? 0.25f : 1.0f / static_cast<float>(n - 1);

  // A local copy, because the noise-only case below replaces the size.
  float maskSize[2] = {maskSize2 != nullptr ? maskSize2[0] : 0.0f, maskSize2 != nullptr ? maskSize2[1] : 0.0f};
  float w = maskEdge;
  bool mask = false;
  if (maskEdge >= 0.0f && maskSize[0] != 0.0f && maskSize[1] != 0.0f) {
    mask = true;
    // The edge is at least one destination pixel wide: the frame is 2 units high over height
    // pixels, and dividing by the mask's larger side gives mask units. A size of 1 and 720 rows
    // give about 0.0028.
    w = std::max(w, 2.0f / (std::max(maskSize[0], maskSize[1]) * height));
  } else if (!(maskSize[0] != 0.0f && maskSize[1] != 0.0f) && noiseAmount != 0.0f) {
    // Noise exists only in the masked techniques, so noise without a mask size gets a mask ten
    // times as large as the frame, whose hard edge lies far outside the picture. A negative
    // maskEdge with a given size does not come here, and switches off the mask and the noise
    // together.
    mask = true;
    maskSize[0] = 10.0f * aspect;
    maskSize[1] = 10.0f;
    w = 0.0f;
  }
  // Without a noise texture the masked technique without noise is used, even if the mask was only
  // set up for the noise.
  const bool noise = noiseAmount != 0.0f && noiseTexture != nullptr;
  uint32_t technique;
  // The technique tables are indexed by tap count minus one, so only the entries 2, 4 and 6 are
  // used.
  if (mask && noise) {
    technique = m_shaderSet.tech_ChromaticAberrationWithMask_Noise_Sn[n - 1];
  } else if (mask) {
    technique = m_shaderSet.tech_ChromaticAberrationWithMask_Sn[n - 1];
  } else {
    technique = m_shaderSet.tech_TransformMadT1_Sn[n - 1];
  }
  if (technique == 0) return E_NOTIMPL;

  // K maps the frame (x in [-aspect, aspect], y in [-1, 1] about the centre offset) onto the
  // source rectangle; the taps scale and shift in frame units.
  const float R = right, B = bottom;
  const float c[2] = {centre2 != nullptr ? centre2[0] : 0.0f, centre2 != nullptr ? centre2[1] : 0.0f};
  // With an aspect of 2, R = 1 and no centre offset, the scale is 1/4 and the offset 1/2: a frame
  // x of -2 lands on 0 and one of 2 on 1.
  const float frameScale[3] = {R / (2.0f * aspect), B / 2.0f, 1.0f};
  const float frameOffset[3] = {R / 2.0f + c[0] / (2.0f * aspect), B / 2.0f + c[1] / 2.0f, 0.0f};
  float K[16], C[16];
  GPUMath_MatrixScaleTranslation(K, frameScale, frameOffset);
  // C starts as a copy of K so that it holds defined numbers even if K has no inverse, as with a
  // rectangle without width or height.
  std::memcpy(C, K, sizeof(C));
  GPUMath_MatrixInverse(C, K);

  const float a[2] = {scale2 != nullptr ? scale2[0] : 0.0f, scale2 != nullptr ? scale2[1] : 0.0f};
  const float sh[2] = {shift2 != nullptr ? shift2[0] : 0.0f, shift2 != nullptr ? shift2[1] : 0.0f};
  // The ratio between neighbouring taps. A scale of 3 with three taps gives 4 to the power of -0.5
  // = 0.5; a scale of -3 gives 2, its reciprocal.
  const float bx = std::pow(std::fabs(a[0]) + 1.0f, Sign3(-a[0]) * step);
  const float by = std::pow(std::fabs(a[1]) + 1.0f, Sign3(-a[1]) * step);
  const float bxn = std::pow(bx, static_cast<float>(n)), byn = std::pow(by, static_cast<float>(n));
  // The first scale is chosen so that no tap exceeds 1. A ratio of 0.5 starts at 1 and gives 1,
  // 0.5 and 0.25; a ratio of 2 over three taps starts at 1/8 and gives 0.125, 0.25 and 0.5.
  float sx = bxn > 1.0f ? 1.0f / bxn : 1.0f;
  float sy = byn > 1.0f ? 1.0f / byn : 1.0f;
  // The shifts start at half the value and go down by one step per tap: a shift of 0.2 with three
  // taps gives 0.1, 0 and -0.1.
  float tx = sh[0] / 2.0f, ty = sh[1] / 2.0f;

  float* vectors = GetScratchVectors();
  float* matrices = vectors;  // up to eight matrices, then the mask vectors after them
  uint32_t count = 0;
  // The masked techniques take an identity matrix in front, an untouched coordinate, and their tap
  // matrices begin at the second place.
  if (mask) GPUMath_MatrixScaleTranslation(matrices + 16 * count++, nullptr, nullptr);
  for (uint32_t k = 0; k < n; ++k) {
    float D[16], T[16], CD[16], CDT[16];
    Diagonal(D, sx, sy);
    Translation(T, tx, ty);
    // The products act from left to right on a row vector: C takes the texture coordinate into the
    // frame, D scales it about the frame's centre, T shifts it, and K brings it back to the
    // source. Another order would scale the shift or move the centre.
    GPUMath_MatrixMultiply(CD, C, D);
    GPUMath_MatrixMultiply(CDT, CD, T);
    GPUMath_MatrixMultiply(matrices + 16 * count++, CDT, K);
    // Advanced after the matrix is stored, so that the first tap uses the starting scale and
    // shift.
    sx *= bx;
    sy *= by;
    tx += -sh[0] * step;
    ty += -sh[1] * step;
  }

  // The mask vectors begin right after the last matrix in use. With seven taps and a mask that
  // makes 8 * 16 + 16 = 144 floats, which the scratch block has to hold.
  float* maskVectors = vectors + 16 * count;
  if (mask) {
    const float mo[2] = {maskOffset2 != nullptr ? maskOffset2[0] : 0.0f,
                         maskOffset2 != nullptr ? maskOffset2[1] : 0.0f};
    float T[16], D[16], CT[16], X[16];
    Translation(T, -mo[0], -mo[1]);
    Diagonal(D, 1.0f / maskSize[0], 1.0f / maskSize[1]);
    // Takes a texture coordinate into the frame, moves the mask's centre to 0 and divides by the
    // mask's size, so that the kernel works in mask units. Only scales and shifts are involved, so
    // the entries 0, 5, 12 and 13 below carry the whole transform.
    GPUMath_MatrixMultiply(CT, C, T);
    GPUMath_MatrixMultiply(X, CT, D);
    // A zero edge width is a hard edge: the slope is infinite, and the kernel treats it so.
    const float slope = w != 0.0f ? 1.0f / w : std::numeric_limits<float>::infinity();
    const float v[16] = {X[0],
                         X[5],
                         X[12],
                         X[13],
                         -slope,
                         slope,
                         0.0f,
                         0.0f,
                         aspect * noiseScale,
                         noiseScale,
                         0.0f,
                         0.0f,
                         2.0f * noiseAmount,
                         0.5f - noiseAmount,
                         0.0f,
                         1.0f};
    std::memcpy(maskVectors, v, sizeof(v));
  }
  // The taps' matrices and the mask's and noise's scales and offsets map pixels onto texture
  // coordinates: an aspect, centre, shift or scale that takes them beyond a coordinate's reach has
  // no texel to read. The noise blends by 2 a n + 0.5 - a over a noise n in [0, 1]: a gain.
  if (!WithinReach(matrices, 16 * static_cast<size_t>(count))) return E_INVALIDARG;
  // The slopes in entries 4 and 5 are left out on purpose, since a hard edge makes them infinite.
  if (mask &&
      (!WithinReach({maskVectors[0], maskVectors[1], maskVectors[2], maskVectors[3], maskVectors[8], maskVectors[9]}) ||
       !GainDrawable(
           {std::fabs(static_cast<double>(maskVectors[12])) + std::fabs(static_cast<double>(maskVectors[13]))}))) {
    return E_INVALIDARG;
  }
  // The source is read clamped and the noise as its caller set it: one texture cannot be both.
  if (mask && noise && SameTexture(source, noiseTexture)) return E_INVALIDARG;
  effect->SetTechnique(technique);
  const float(*colours)[4] = n == 3 ? kTapColours3 : (n == 5 ? kTapColours5 : kTapColours7);
  float* colors = GetScratchColorOffsets();
  std::memcpy(colors, colours, sizeof(float) * 4 * n);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, n);
  effect->SetMatrixArray(ParameterHandle("am44_TransformMatrix"), matrices, count);
  // The last two vectors are only for the noise, so a mask alone uploads the first two.
  if (mask) effect->SetVectorArray(ParameterHandle("afUVWQ_TexCoordScaleOffset"), maskVectors, noise ? 4 : 2);

  int32_t sourceMode = 0, noiseMode = 0;
  // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  if (source != nullptr) {
    // The mode is read before it is changed and restored after the draw whether that succeeds or
    // not, so the caller's sampler setting survives the pass.
    sourceMode = source->GetSamplerStateMode();
    source->SetSamplerStateMode(4);
  }
  const bool bindNoise = mask && noise;
  if (bindNoise) {
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], noiseTexture);
    noiseMode = noiseTexture->GetSamplerStateMode();
    if (noiseLinear) noiseTexture->SetSamplerStateMode_Filter(1);
  }
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  if (source != nullptr) source->SetSamplerStateMode(sourceMode);
  if (bindNoise && noiseLinear) noiseTexture->SetSamplerStateMode(noiseMode);
  return drawn;
}

// ---- Feedback ----

HRESULT CTextureUtil::DrawRectGPU_Feedback(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, bool deviceBlend, float a, float b,
                                           IGPUTexture* current, IGPUTexture* history, const float* colorMatrix16,
                                           const float* texCoordMatrix16, float matrixParameter, const void*,
                                           uint32_t flags) {
  // Blends the current picture with the history, either in the shader with both textures or by the
  // device's blend unit with the history already in the target. The colour and coordinate matrices
  // are optional, and the arguments are refused before the technique is set.
  if (!AllFinite({x, y, width, height, left, top, right, bottom, a, b, matrixParameter}) ||
      !AllFinite(colorMatrix16, 16) || !AllFinite(texCoordMatrix16, 16) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  IGPUDevice* device = GetDevice();
  if (effect == nullptr) return E_NOTIMPL;
  // An identity matrix counts as none, so the plain technique is used and the matrix's gain is
  // left out of the check below.
  const bool colourMatrix = colorMatrix16 != nullptr && !GPUMath_MatrixIsIdentity(colorMatrix16);
  const bool coordMatrix = texCoordMatrix16 != nullptr && !GPUMath_MatrixIsIdentity(texCoordMatrix16);
  if (coordMatrix) {
    // The draw core applies the inverse of the coordinate transform: a singular one has none, and
    // the corners would come from whatever the inverse's storage held.
    float inverse[16];
    // NaN serves as a marker: if the inversion writes nothing, the loop below still finds it and
    // refuses.
    std::fill(std::begin(inverse), std::end(inverse), std::numeric_limits<float>::quiet_NaN());
    GPUMath_MatrixInverse(inverse, texCoordMatrix16);
    for (const float v : inverse) {
      if (!std::isfinite(v)) return E_INVALIDARG;
    }
  }
  // The pass draws a x current + b x history, through the colour matrix when there is one: their
  // gains together must leave a unit picture finite.
  if (!GainDrawable({std::fabs(static_cast<double>(a)) + std::fabs(static_cast<double>(b)),
                     colourMatrix ? MatrixGain(colorMatrix16) : 1.0})) {
    return E_INVALIDARG;
  }
  // With deviceBlend the history argument is not used; what is in the bound target takes its
  // place.
  const uint32_t technique = deviceBlend ? (colourMatrix ? m_shaderSet.tech_Feedback_Matrix : m_shaderSet.tech_Feedback)
                                         : (colourMatrix ? m_shaderSet.tech_Feedback_Blend_Matrix
                                                         : m_shaderSet.tech_Feedback_Blend);
  if (technique == 0 || (deviceBlend && device == nullptr)) return E_NOTIMPL;
  effect->SetTechnique(technique);
  float* colors = GetScratchColorOffsets();
  const float modulate[8] = {a, a, a, a, b, b, b, b};
  std::memcpy(colors, modulate, sizeof(modulate));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, 2);
  if (colourMatrix) effect->SetMatrix(ParameterHandle("m44_ColorTransformMatrix"), colorMatrix16);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], current);
  // Declared outside the branch because the member array keeps a pointer to it during the draw;
  // inside the branch its lifetime would end before the draw reads it.
  float coordTransform[16];
  if (coordMatrix) {
    std::memcpy(coordTransform, texCoordMatrix16, sizeof(coordTransform));
    m_apTexCoordTransform[0] = coordTransform;
    m_fTexCoordTransformAspect = matrixParameter;
  }
  HRESULT drawn;
  if (deviceBlend) {
    device->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_FACTOR);
    // The factor carries b into the blend unit, since this form samples no history texture that
    // the shader could weigh.
    device->SetBlendFactor(b, b, b, b);
    drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  } else {
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], history);
    drawn = DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, left, top, right, bottom, flags);
    ReleasePassTextures(1, 1);
    if (device != nullptr) device->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_OPAQUE);
  }
  if (coordMatrix) {
    // The pointer refers to a local array, so it must be cleared before this member returns, on
    // failure as well. The aspect goes back to 1 for the draws that follow.
    m_apTexCoordTransform[0] = nullptr;
    m_fTexCoordTransformAspect = 1.0f;
  }
  return drawn;
}

// ---- Post anti-alias ----

HRESULT CTextureUtil::DrawRectGPU_Fxaa2(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, IGPUTexture* source, const float* texel2,
                                        float scale, const float* falloff2, float l, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, scale, l}) || !AllFinite(texel2, 2) ||
      !AllFinite(falloff2, 2) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  // A missing texel size is refused here because AllFinite accepts null; without an effect the
  // answer is E_NOTIMPL first.
  if (effect == nullptr || texel2 == nullptr) return effect == nullptr ? E_NOTIMPL : E_INVALIDARG;
  // The texel size steps the taps (by up to the span l + 1/2): their coordinates within reach.
  const float span = std::fabs(l) + 0.5f;
  if (!WithinReach({texel2[0], texel2[1], span * texel2[0], span * texel2[1]})) return E_INVALIDARG;
  // A missing source counts as not float and takes the forms without tone mapping.
  const bool floatSource = source != nullptr && IsFormatFloat(source->GetPixels().Format);
  const uint32_t technique =
      floatSource ? (falloff2 != nullptr ? m_shaderSet.tech_Fxaa2_Tonemap_Falloff : m_shaderSet.tech_Fxaa2_Tonemap)
                  : (falloff2 != nullptr ? m_shaderSet.tech_Fxaa2_Falloff : m_shaderSet.tech_Fxaa2);
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  int32_t mode = 0;
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  if (source != nullptr) {
    mode = source->GetSamplerStateMode();
    source->SetSamplerStateMode(4);
  }
  const float tx = texel2[0], ty = texel2[1];
  const float h = l + 0.5f, e = 0.5f - l;
  // The centre and four corners of a square one texel wide, which l moves against the centre: l =
  // 0 puts the corners at plus and minus half a texel, and l = 0.25 puts them at -0.75 and 0.25.
  const float taps[20] = {0, 0, 0, 0, -h * tx, -h * ty, 0, 0, e * tx, -h * ty, 0, 0,
                          -h * tx, e * ty, 0, 0, e * tx, e * ty, 0, 0};
  // A padded count of 0 would upload no offsets at all: the five are padded to themselves.
  UploadTexCoordOffsets(5, taps, 5, 8);
  float* colors = GetScratchColorOffsets();
  const float modulate[8] = {tx, ty, scale, 0.0f, falloff2 != nullptr ? falloff2[0] : 0.0f,
                             falloff2 != nullptr ? falloff2[1] : 0.0f, 0.0f, 0.0f};
  std::memcpy(colors, modulate, sizeof(modulate));
  // The second vector holds only the falloff, so it is uploaded only for the techniques that have
  // one.
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, falloff2 != nullptr ? 2 : 1);
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  if (source != nullptr) source->SetSamplerStateMode(mode);
  return drawn;
}

// ---- Wrappers ----

namespace {

// The right edge of the part of the texture that the viewport covers, in texture coordinates. The
// wrappers pass it as the source rectangle's far edge, so a picture smaller than its texture is
// not read beyond its end.
float ExtentU(const CRenderTexture* r) {
  return static_cast<float>(r->GetViewportWidth()) * r->GetTexelWidth() + r->GetViewportOriginU();
}
float ExtentV(const CRenderTexture* r) {
  return static_cast<float>(r->GetViewportHeight()) * r->GetTexelHeight() + r->GetViewportOriginV();
}
// The casts come before the division, as whole numbers would cut 1920 / 1080 down to 1.
float ViewportAspect(const CRenderTexture* r) {
  return static_cast<float>(r->GetViewportWidth()) / static_cast<float>(r->GetViewportHeight());
}

// Binds the destination without a depth surface. The wrappers create their BindingKeeper before
// calling this, because the old bindings are gone afterwards and could not be restored. Any
// success code is folded to 0.
HRESULT BindDestination(CRenderTexture* destination) {
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  return 0;
}

}  // namespace

HRESULT CTextureUtil::LensDistortion(CRenderTexture* source, CRenderTexture* destination, float fov, float aspect,
                                     float amount, float d, float e, float f, float g, float q, float u1, float u2,
                                     int32_t axis, float zoom, bool falloff, float intensity, float noiseScale,
                                     bool additive, float grainAspect, bool animate, const void* unused,
                                     uint32_t flags) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  // Keeper, binding, draw, settle: the drawing member tests its rectangle against the viewport now
  // bound and the source against the target now bound, so neither test can be made before the
  // binding. A source that is also the destination is refused there, and the keeper then restores
  // the old targets.
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  // An aspect of 0 or less asks for the source viewport's own, about 1.78 for 1920 x 1080.
  if (aspect <= 0.0f) aspect = ViewportAspect(source);
  const HRESULT drawn = DrawRectGPU_LensDistortion(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, ExtentU(source), ExtentV(source), fov, aspect,
      amount, d, e, f, g, q, u1, u2, axis, zoom, falloff, intensity, noiseScale, additive, grainAspect, animate,
      source->GetTexture(), unused, flags);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::TransformMad(CRenderTexture* source, CRenderTexture* destination, float unused0, float aspect,
                                   int32_t taps, const float* scale2, const float* shift2, const float* centre2,
                                   float maskEdge, const float* maskOffset2, const float* maskSize2,
                                   float noiseAmount, float noiseScale, bool noiseLinear, IGPUTexture* noise,
                                   const void* unused1, uint32_t flags) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  // The drawing member refuses an aspect of 0, so the default has to be filled in before the call.
  if (aspect <= 0.0f) aspect = ViewportAspect(source);
  const HRESULT drawn = DrawRectGPU_TransformMad(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, ExtentU(source), ExtentV(source), unused0,
      aspect, taps, scale2, shift2, centre2, maskEdge, maskOffset2, maskSize2, noiseAmount, noiseScale, noiseLinear,
      source->GetTexture(), noise, unused1, flags);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::Feedback(CRenderTexture* source, CRenderTexture* history, CRenderTexture* destination, bool bind,
                               bool deviceBlend, float a, float b, const float* colorMatrix16,
                               const float* texCoordMatrix16, const void* unused, uint32_t flags) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  BindingKeeper keeper(GetDevice());
  // Without bind the pass draws into whatever target the caller has set, and the destination only
  // supplies the size. The keeper is taken in both cases, so every way out can go through Settle.
  if (bind) {
    const HRESULT bound = BindDestination(destination);
    if (bound < 0) return keeper.Settle(bound);
  }
  IGPUTexture* texture = source->GetTexture();
  int32_t mode = 0;
  if (texture != nullptr) {
    mode = texture->GetSamplerStateMode();
    // The drawing member does not touch the sampler, so this wrapper sets the mode for the pass
    // and restores it before settling the result.
    texture->SetSamplerStateMode(4);
  }
  const HRESULT drawn = DrawRectGPU_Feedback(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, ExtentU(source), ExtentV(source), deviceBlend,
      a, b, texture, history != nullptr ? history->GetTexture() : nullptr, colorMatrix16, texCoordMatrix16,
      ViewportAspect(source), unused, flags);
  if (texture != nullptr) texture->SetSamplerStateMode(mode);
  return keeper.Settle(drawn);
}

// The destination comes first in this parameter list, the other way round from the other wrappers
// here.
HRESULT CTextureUtil::Fxaa2(CRenderTexture* destination, CRenderTexture* source, float scale, const float* falloff2,
                            float l, bool reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  // The tap offsets are steps in the source, so they use its texel size and not the destination's.
  const float texel[2] = {source->GetTexelWidth(), source->GetTexelHeight()};
  const HRESULT drawn = DrawRectGPU_Fxaa2(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                                          static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f,
                                          ExtentU(source), ExtentV(source), source->GetTexture(), texel, scale,
                                          falloff2, l, 0);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::OpticalVignetting(CRenderTexture* source, CRenderTexture* destination, float lensValue,
                                        float s, float t, float fov, float aspect, const float* color4, uint32_t m,
                                        uint32_t flags) {
  if (source == nullptr || destination == nullptr || color4 == nullptr) return E_INVALIDARG;
  // The lens value scales the vignette's fall-off: one that overflows has no picture.
  if (!GainDrawable({std::fabs(static_cast<double>(lensValue))})) return E_INVALIDARG;
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = BindDestination(destination);
  if (bound < 0) return keeper.Settle(bound);
  if (aspect <= 0.0f) aspect = ViewportAspect(source);
  const float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Alpha may fall to -64512 where the colour channels stop at 0.
  const float limits[8] = {0.0f, 0.0f, 0.0f, -64512.0f, 64512.0f, 64512.0f, 64512.0f, 64512.0f};
  // The second coordinate set covers the picture as a frame from -aspect to aspect across and -1
  // to 1 down, centred on 0, so distances from the centre are measured alike in both directions.
  const float rect[4] = {-aspect, -1.0f, aspect, 1.0f};
  IGPUTexture* texture = source->GetTexture();
  int32_t mode = 0;
  if (texture != nullptr) {
    mode = texture->GetSamplerStateMode();
    const bool sameSize = source->GetViewportWidth() == destination->GetViewportWidth() &&
                          source->GetViewportHeight() == destination->GetViewportHeight();
    // Equal sizes need no interpolation, so filter 0 is used only when the picture is scaled.
    texture->SetSamplerStateMode_Filter(sameSize ? 1 : 0);
  }
  // The vignette is drawn as a single tap without offset, coloured by color4. The field of view
  // goes in as the tangent of its half, which is 1 for pi / 2, and the lens value is halved.
  const HRESULT drawn = DrawRectGPU_MadOffsetT1(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, ExtentU(source), ExtentV(source), color4,
      offset, limits, rect, 1, std::tan(fov / 2.0f), lensValue / 2.0f, s, t, texture, m, flags);
  // Unlike BrightPass, this wrapper restores the source's whole sampler mode on success as well.
  if (texture != nullptr) texture->SetSamplerStateMode(mode);
  return keeper.Settle(drawn);
}

}  // namespace PPFX
