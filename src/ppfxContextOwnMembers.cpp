// The flat members of the kit context that do more than hand their arguments to one engine member.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string_view>

#include "GPUInterfaceDevice.h"
#include "GPUMathColor.h"
#include "GPUPostEffect.h"
#include "ppfxContext.h"
#include "ppfxFlatArguments.h"

namespace PPFX {

namespace {

CPostEffect& Engine() { return *s_pSinglePostEffect; }

// Without an engine a member answers as the forwarders do (FlatArguments::NoEngine).
#define PFX_FLAT_NEEDS_ENGINE(...) \
  if (s_pSinglePostEffect == nullptr) return FlatArguments::NoEngine<__VA_ARGS__>(std::string_view(#__VA_ARGS__) == "HRESULT")

constexpr uint32_t kPrimaryQualityFlags = 0x10F;
constexpr uint32_t kSecondaryQualityFlags = 0xF0;

}  // namespace

// ---- Views, device and initialisation results ----

bool IPfxBaseContext::IsDepthTextureEnabled() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bDepthTextureInUse != 0;
}

int32_t IPfxBaseContext::GetViewCount() {
  PFX_FLAT_NEEDS_ENGINE(int32_t);
  return Engine().m_nEffectViews;
}

ID3D11DeviceContext* IPfxBaseContext::GetDeviceContext() {
  PFX_FLAT_NEEDS_ENGINE(ID3D11DeviceContext*);
  return Engine().m_pGPUDevice->GetD3DDeviceContext();
}

float IPfxBaseContext::GetAspectRatio() {
  PFX_FLAT_NEEDS_ENGINE(float);
  return Engine().m_initParam.m_fAspectRatio;
}

HRESULT IPfxBaseContext::SetRenderBufferAverageFilterMode(int32_t mode) {
  PFX_FLAT_NEEDS_ENGINE(HRESULT);
  Engine().m_iRenderBufferAverageFilterMode = mode;
  return S_OK;
}

// ---- Output transfer, frame time, feedback ----

HRESULT IPfxBaseContext::SetOutputTransferOption(int32_t option) {
  PFX_FLAT_NEEDS_ENGINE(HRESULT);
  Engine().m_uiOutputTransferOption = static_cast<uint32_t>(option);
  return S_OK;
}

HRESULT IPfxBaseContext::SetOutputTransferColorSpaces(int32_t sourceSpace, int32_t destinationSpace) {
  PFX_FLAT_NEEDS_ENGINE(HRESULT);
  // The transfer pass builds its conversion matrix from the two spaces; the matrix maker leaves
  // its output alone for a space it does not know, so such a pair would hand the pass whatever the
  // matrix held before.
  const auto known = [](int32_t space) { return space >= 0 && static_cast<uint32_t>(space) < GPUCOLORSPACE_COUNT; };
  if (!known(sourceSpace) || !known(destinationSpace)) return E_INVALIDARG;
  Engine().m_uiOutputTransferSourceSpace = static_cast<uint32_t>(sourceSpace);
  Engine().m_uiOutputTransferDestinationSpace = static_cast<uint32_t>(destinationSpace);
  return S_OK;
}

HRESULT IPfxBaseContext::SetOutputTransferType(int32_t type) {
  PFX_FLAT_NEEDS_ENGINE(HRESULT);
  // A code without a transfer of its own reaches the final composite and tone mapping as -1, which
  // both refuse: every later frame would draw no picture.
  if (GetEffectOutputTransferType(type) < 0) return E_INVALIDARG;
  Engine().m_iOutputTransfer = type;
  return S_OK;
}

HRESULT IPfxBaseContext::SetRenderSceneFrameTime(float seconds) {
  PFX_FLAT_DOOR(SetRenderSceneFrameTime, seconds);
  Engine().m_fFrameTime = seconds;
  return S_OK;
}

HRESULT IPfxBaseContext::SetFeedbackAspectRatio(float aspectRatio) {
  PFX_FLAT_DOOR(SetFeedbackAspectRatio, aspectRatio);
  Engine().m_fFeedbackAspectRatio = aspectRatio;
  return S_OK;
}

// ---- Switch bytes ----

bool IPfxBaseContext::GetColorGradingLutEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bColorGradingLutEnable != 0;
}
bool IPfxBaseContext::GetDepthOfFieldDepthRemapLutOption() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bDepthRemapLutOption != 0;
}
bool IPfxBaseContext::GetChromaticAberrationEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bChromaticAberrationEnable != 0;
}
bool IPfxBaseContext::GetAntialiasEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bAntialiasEnable != 0;
}
bool IPfxBaseContext::GetGaussianBlurEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bGaussianBlurEnable != 0;
}
bool IPfxBaseContext::GetMotionBlurEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_MotionBlur.Enable != 0;
}
bool IPfxBaseContext::GetAmbientOcclusionEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_AmbientOcclusion.Enable != 0;
}
bool IPfxBaseContext::GetSourcePixelValidationEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bSourcePixelValidationEnable != 0;
}
bool IPfxBaseContext::GetTemporalAntialiasEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bTemporalAntialiasEnable != 0;
}
bool IPfxBaseContext::GetHeatShimmerParticleEnable() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_bHeatShimmerParticleEnable != 0;
}
int32_t IPfxBaseContext::GetMotionBlurMode() {
  PFX_FLAT_NEEDS_ENGINE(int32_t);
  return Engine().m_MotionBlur.Mode;
}

HRESULT IPfxBaseContext::SetMotionBlurFinePrecision(uint8_t fine) {
  PFX_FLAT_NEEDS_ENGINE(HRESULT);
  Engine().m_MotionBlur.FinePrecision = fine;
  return S_OK;
}

bool IPfxBaseContext::GetMotionBlurFinePrecision() {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return Engine().m_MotionBlur.FinePrecision != 0;
}

// ---- Heat shimmer ----

HRESULT IPfxBaseContext::SetHeatShimmerParticles(int32_t count, const void* particles, bool flag) {
  PFX_FLAT_DOOR(SetHeatShimmerParticles, count, particles, flag);
  CPostEffect::HeatShimmerParameters& h = Engine().m_HeatShimmer;
  h.ParticleCount = count;
  h.Particles = particles;
  h.ParticleFlag = flag ? 1 : 0;
  return S_OK;
}

HRESULT IPfxBaseContext::SetHeatShimmerParameters(float a, float b, const float* strengths4, const float* pair2,
                                                  const float* triple3) {
  PFX_FLAT_DOOR(SetHeatShimmerParameters, a, b, strengths4, pair2, triple3);
  if (strengths4 == nullptr || pair2 == nullptr || triple3 == nullptr) return E_INVALIDARG;
  CPostEffect::HeatShimmerParameters& h = Engine().m_HeatShimmer;
  h.A = a;
  h.B = b;
  for (int i = 0; i < 4; ++i) h.Strengths[i] = strengths4[i];
  for (int i = 0; i < 2; ++i) h.Pair[i] = pair2[i];
  for (int i = 0; i < 3; ++i) h.Triple[i] = triple3[i];
  return S_OK;
}

HRESULT IPfxBaseContext::SetHeatShimmerNoiseParameters(int32_t setting, float noise0, float noise1) {
  PFX_FLAT_DOOR(SetHeatShimmerNoiseParameters, setting, noise0, noise1);
  CPostEffect::HeatShimmerParameters& h = Engine().m_HeatShimmer;
  h.NoiseSetting = setting;
  h.Noise[0] = noise0;
  h.Noise[1] = noise1;
  return S_OK;
}

HRESULT IPfxBaseContext::SetHeatShimmerColor(float red, float green, float blue) {
  PFX_FLAT_DOOR(SetHeatShimmerColor, red, green, blue);
  CPostEffect::HeatShimmerParameters& h = Engine().m_HeatShimmer;
  h.Color[0] = red;
  h.Color[1] = green;
  h.Color[2] = blue;
  return S_OK;
}

HRESULT IPfxBaseContext::SetHeatShimmerDebug(bool on, float value) {
  PFX_FLAT_DOOR(SetHeatShimmerDebug, on, value);
  CPostEffect::HeatShimmerParameters& h = Engine().m_HeatShimmer;
  h.Debug = on ? 1 : 0;
  h.DebugValue = value;
  return S_OK;
}

HRESULT IPfxBaseContext::SetHeatShimmerFalloffDistance(float a, float b, bool on) {
  PFX_FLAT_DOOR(SetHeatShimmerFalloffDistance, a, b, on);
  CPostEffect& engine = Engine();
  CPostEffect::HeatShimmerParameters& h = engine.m_HeatShimmer;
  // Switching the falloff off also changes the depth window the frame derives, so that counts too.
  if (on || h.FalloffOn != 0) engine.m_bParametersChanged = 1;
  h.Falloff[0] = a;
  h.Falloff[1] = b;
  h.FalloffOn = on ? 1 : 0;
  return S_OK;
}

// ---- Glare and depth of field ----

HRESULT IPfxBaseContext::SetGlareRemapDivisor(float divisor) {
  PFX_FLAT_DOOR(SetGlareRemapDivisor, divisor);
  Engine().m_fGlareRemapDivisor = divisor;
  return S_OK;
}

HRESULT IPfxBaseContext::SetGlareBloomLuminanceGamma(float gamma) {
  PFX_FLAT_DOOR(SetGlareBloomLuminanceGamma, gamma);
  Engine().m_fGlareBloomLuminanceGamma = gamma;
  return S_OK;
}

HRESULT IPfxBaseContext::SetDepthOfFieldBokehParameters(int32_t shape, float position, int32_t manual) {
  PFX_FLAT_DOOR(SetDepthOfFieldBokehParameters, shape, position, manual);
  Engine().SetDepthOfFieldBokehLutShape(shape);
  return Engine().SetDepthOfFieldScatterLutPosition(position, manual);
}

// ---- Depth conversion ----

void IPfxBaseContext::GetDepthSpaceConvertFactors(float* out4, int32_t fromSpace, int32_t toSpace) {
  PFX_FLAT_NEEDS_ENGINE(void);
  if (out4 == nullptr) return;
  CPostEffect& engine = Engine();
  // The source's output pair maps its channel value into the source's units, the input pair back.
  float outputScale = 1.0f, outputOffset = 0.0f, inputScale = 1.0f, inputOffset = 0.0f;
  if (engine.m_pDepthFactorSource != nullptr) {
    outputScale = engine.m_vDepthFactorConversion[0];
    outputOffset = engine.m_vDepthFactorConversion[1];
    inputScale = engine.m_vDepthFactorConversion[2];
    inputOffset = engine.m_vDepthFactorConversion[3];
  }
  float factors[4];
  engine.GetDepthConvertFactors(factors, fromSpace, toSpace, 1.0f, 0.0f);
  float s = factors[0];
  float o = factors[1];
  if (fromSpace == 6 && (inputScale != 1.0f || inputOffset != 0.0f)) {
    o = o + s * inputOffset;
    s = s * inputScale;
  }
  if (toSpace == 6 && (outputScale != 1.0f || outputOffset != 0.0f)) {
    s = s * outputScale;
    o = o * outputScale + outputOffset;
  }
  // The inverse pair belongs to the final factors: the unscaled ones of the engine would convert
  // back into the channel's space instead of the source's.
  const float result[4] = {s, o, 1.0f / s, -o / s};
  // The source's scales can collapse the factor (a product that underflows to 0) or carry it past
  // the float range: as the engine does for its own factors, such a conversion has no inverse and
  // is answered with the identity rather than infinities.
  const bool finite = std::isfinite(result[0]) && std::isfinite(result[1]) && std::isfinite(result[2]) &&
                      std::isfinite(result[3]);
  if (s == 0.0f || !finite) {
    out4[0] = 1.0f;
    out4[1] = 0.0f;
    out4[2] = 1.0f;
    out4[3] = 0.0f;
    return;
  }
  for (int i = 0; i < 4; ++i) out4[i] = result[i];
}

std::array<float, 4> IPfxBaseContext::GetDepthSpaceConvertFactorsValue(int32_t fromSpace, int32_t toSpace) {
  PFX_FLAT_NEEDS_ENGINE(std::array<float, 4>);
  std::array<float, 4> factors{};
  GetDepthSpaceConvertFactors(factors.data(), fromSpace, toSpace);
  return factors;
}

float IPfxBaseContext::ConvertDepth(int32_t fromSpace, int32_t toSpace, float value) {
  PFX_FLAT_NEEDS_ENGINE(float);
  constexpr int32_t kEyeDistance = 7;
  const CPostEffect& engine = Engine();
  const float n = engine.GetRenderSceneNear();
  const float f = engine.GetRenderSceneFar();
  // Planes that meet leave no depth between them: the eye-distance step then collapses, and like
  // the engine's collapsed steps it is taken as the identity.
  const bool eyeStep = f != n;
  // The eye-distance steps run in double: a distance near the largest float would otherwise carry
  // the product (x - n) x f past the float range although the depth it gives is near f / (f - n).
  const double dn = n, df = f;
  float x = value;
  if (fromSpace == kEyeDistance) {
    if (eyeStep) x = static_cast<float>((x - dn) * df / (df - dn) / x);
    fromSpace = 0;
  }
  const bool toEyeDistance = toSpace == kEyeDistance;
  if (toEyeDistance) toSpace = 0;
  float factors[4];
  GetDepthSpaceConvertFactors(factors, fromSpace, toSpace);
  const float y = factors[0] * x + factors[1];
  const double answer = toEyeDistance && eyeStep ? dn * df / (df - (df - dn) * y) : y;
  // The eye itself (distance 0) and the eye's plane converted back to a distance lie at an infinite
  // depth: the answer keeps its sign at the end of the float range. A value that is no number has
  // no conversion and gets the empty answer a query gives without an engine.
  if (std::isnan(answer)) return 0.0f;
  return static_cast<float>(std::clamp(answer, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

std::array<float, 4> IPfxBaseContext::GetDepthFactorConvertVectorValue() {
  PFX_FLAT_NEEDS_ENGINE(std::array<float, 4>);
  std::array<float, 4> vector{1.0f, 0.0f, 1.0f, 0.0f};
  Engine().GetDepthFactorConvertVectorValue(vector.data());
  return vector;
}

std::array<float, 4> IPfxBaseContext::GetDepthFactorConvertVectorAlways() {
  PFX_FLAT_NEEDS_ENGINE(std::array<float, 4>);
  std::array<float, 4> vector{};
  Engine().GetDepthFactorConvertVectorAlways(vector.data());
  return vector;
}

// ---- Quality flags ----

uint32_t IPfxBaseContext::GetQualityFlagsPrimary() {
  PFX_FLAT_NEEDS_ENGINE(uint32_t);
  return Engine().GetInitFlags() & kPrimaryQualityFlags;
}

bool IPfxBaseContext::TestQualityFlagsPrimary(uint32_t mask) {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return (Engine().GetInitFlags() & mask & kPrimaryQualityFlags) != 0;
}

uint32_t IPfxBaseContext::GetQualityFlagsSecondary() {
  PFX_FLAT_NEEDS_ENGINE(uint32_t);
  return Engine().GetInitFlags() & kSecondaryQualityFlags;
}

bool IPfxBaseContext::TestQualityFlagsSecondary(uint32_t mask) {
  PFX_FLAT_NEEDS_ENGINE(bool);
  return static_cast<uint8_t>(Engine().GetInitFlags() & mask & kSecondaryQualityFlags) != 0;
}

}  // namespace PPFX
