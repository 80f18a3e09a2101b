// Tone mapping of the HDR scene, the output transfer for HDR and SDR displays, and the CPU-side
// inverse of the tone curves.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilTonemap.cpp"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "GPUTextureUtilColour.h"
#include "ppfxLog.h"
#include "ppfxCheckedConversion.h"

namespace PPFX {

namespace {

constexpr float kThird = 0.333333343f;

// The tone map's own film-grain generator: its grain never follows the lens passes' noise.
uint32_t s_auiGrainState[4] = {kNoiseFirstStates[0], kNoiseFirstStates[1], kNoiseFirstStates[2], kNoiseFirstStates[3]};

constexpr float kTableA[21] = {0,     0,     0,     0,     0,     0,     0,     0.15f, 0.215f, 0.281f, 0.335f,
                               0.375f, 0.421f, 0.465f, 0.489f, 0.518f, 0.545f, 0.567f, 0.587f, 0.609f, 0.626f};
constexpr float kTableB[21] = {0,         0.048482f, 0.090533f, 0.127458f, 0.16023f,  0.1896f,  0.217f,
                               0.246554f, 0.279004f, 0.3145025f, 0.353307f, 0.395699f, 0.441984f, 0.4927219f,
                               0.547603f, 0.6077f,   0.673252f, 0.7447f,   0.822589f, 0.907482f, 1.0f};

float Lookup(const float* table, float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  const int i = std::min(SaturatingCast<int>(std::floor(x / 0.05f)), 20);
  return table[i] + (table[std::min(i + 1, 20)] - table[i]) * (x / 0.05f - static_cast<float>(i));
}

// The base curve a PREMAP form folds onto; bases fold onto themselves.
int32_t FoldCurve(int32_t t) {
  switch (t) {
    case 3: return 2;
    case 5: return 4;
    case 7: return 6;
    case 9: return 8;
    case 11:
    case 13: return 10;
    case 12: return 1;
    case 15: return 14;
    default: return t;
  }
}

// The logarithmic curves need W / S inside the range their exponent is defined for.
float ClampLogScale(float white, float scale) {
  if (white / scale < 1.01f) return white / 1.01f;
  if (white / scale > 4096.0f) return white / 4096.0f;
  return scale;
}

bool IsSrgbFormat(DXGI_FORMAT format) {
  switch (static_cast<int>(format)) {
    case 29: case 72: case 75: case 78: case 91: case 93: case 99: return true;
    default: return false;
  }
}

DXGI_FORMAT SrgbToUnorm(DXGI_FORMAT format) {
  switch (static_cast<int>(format)) {
    case 29: return static_cast<DXGI_FORMAT>(28);
    case 72: return static_cast<DXGI_FORMAT>(71);
    case 75: return static_cast<DXGI_FORMAT>(74);
    case 78: return static_cast<DXGI_FORMAT>(77);
    case 91: return static_cast<DXGI_FORMAT>(87);
    case 93: return static_cast<DXGI_FORMAT>(88);
    case 99: return static_cast<DXGI_FORMAT>(98);
    default: return format;
  }
}

// One quantisation step of the destination's format, for the automatic dither amount.
float DitherStepOf(DXGI_FORMAT format) {
  const int f = static_cast<int>(SrgbToUnorm(format));
  if (f == 24 || f == 25) return 0.000977517106f;
  if ((f >= 28 && f <= 32) || (f >= 49 && f <= 52) || (f >= 61 && f <= 65) || f == 87 || f == 88) {
    return 0.00392156886f;
  }
  if (f == 85 || f == 86) return 0.0322580636f;
  return 0.0f;
}

const char* TrueFalse(bool v) { return v ? "true" : "false"; }

}  // namespace

const uint32_t* GetTonemapGrainStates() { return s_auiGrainState; }

void ResetNoiseStates() {
  std::memcpy(s_auiGrainState, kNoiseFirstStates, sizeof(kNoiseFirstStates));
  ResetLensNoiseStates();
}
float SensitometricTableA(float x) { return Lookup(kTableA, x); }
float SensitometricTableB(float x) { return Lookup(kTableB, x); }

bool HDRTMAP_IsPremap(int32_t t) {
  return t == 3 || t == 5 || t == 7 || t == 9 || t == 11 || t == 12 || t == 13 || t == 15;
}

float HDRTMAP_InverseTonemap(int32_t t, float y, float p, float q) {
  if (t >= 6 && t <= 9) q = ClampLogScale(p, q);
  t = FoldCurve(t);
  switch (t) {
    case 2:
    case 4: {
      // 0.5 q k (x - 1 + R) with R = sqrt((4/k + x - 2) x + 1), written as 2 q x / (R + 1 - x): the
      // same value without x - 1 cancelling against R, which at a range of hundreds of scales
      // (k in the hundreds of thousands) costs the low codes most of their digits.
      const float x = std::clamp(y, 0.0f, 1.0f);
      const float k = (p / q) * (p / q);
      const float root = std::sqrt((4.0f / k + x - 2.0f) * x + 1.0f);
      return std::max(0.0f, 2.0f * q * x / (root + 1.0f - x));
    }
    case 6:
    case 8: {
      const float h = GPUTexUtil_CalcLogRGBExponent(p / q, 0);
      return std::max(0.0f, (std::exp(std::clamp(y, 0.0f, 1.0f) * h) - 1.0f) * p / (std::exp(h) - 1.0f));
    }
    case 10: return std::max(0.0f, -std::log(1.0f - std::clamp(y, 0.0f, 1.0f))) * q;
    case 14: return y * q;
    default: return y;
  }
}

HRESULT CTextureUtil::SetTonemapCurveParameters(int32_t t, float W, float S, const float* curveData) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  if (!AllFinite({W, S})) return E_INVALIDARG;  // also where the curve's type does not read them
  const float formatScale = S;  // the HDR format takes the scale as given
  if (t >= 6 && t <= 9) S = ClampLogScale(W, S);
  const float f = W / S;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  switch (FoldCurve(t)) {
    case 2:
    case 4:
      v[0] = 4.0f / (f * f) - 2.0f;
      v[1] = 1.0f / S;
      v[2] = 1.0f / (f * f);
      v[3] = W * W / (2.0f * S);
      break;
    case 6:
    case 8: {
      const float h = GPUTexUtil_CalcLogRGBExponent(std::max(f, 1.01f), 0);
      v[0] = h;
      v[1] = 1.0f / h;
      v[2] = (std::exp(h) - 1.0f) / W;
      v[3] = W / (std::exp(h) - 1.0f);
      break;
    }
    case 10: {
      // A negative datum has no real cube root; it counts as none.
      const float u = std::pow(std::max(curveData != nullptr ? curveData[0] : 0.0f, 0.0f), kThird);
      v[0] = 2.0891273f * u + 1.0f;
      v[1] = SensitometricTableB(u);
      break;
    }
    case 14:
      v[0] = 1.0f / S;
      v[2] = f - 1.0f;
      v[3] = 1.0f / (f - 1.0f);
      break;
    default: break;
  }
  // A white or scale that leaves the curve without a finite shape is refused before the format's
  // factors or the curve's constants change.
  if (!AllFinite(v, 4)) return E_INVALIDARG;
  if ((t >= 2 && t <= 9) || (t >= 11 && t <= 15)) {
    const HRESULT format = SetHDRFormatFactor(W, formatScale);
    if (FAILED(format)) return format;
  }
  return effect->SetVector(ParameterHandle("fParam_TonemapMaxMappingLuminance"), v);
}

HRESULT CTextureUtil::DrawRectGPU_TonemapHDR(float x, float y, float width, float height, const float* rects12,
                                             float E, float g, IGPUTexture* inputA, IGPUTexture* inputB, float gamma,
                                             int32_t t, float Wv, float Ws, const float* curveData, float d,
                                             const float* colorMatrix16, const float* preMatrix16, float p0, float p1,
                                             float p2, float p3, const void*, const void*, const void*,
                                             const float* modulate4, float m3, bool filterA, bool filterB, float Gi,
                                             float Gn, float q1, float q2, float N, float Ga, bool animate,
                                             uint32_t flags) {
  if (!AllFinite({x, y, width, height, E, g, gamma, Wv, Ws, d, p0, p1, p2, p3, m3, Gi, Gn, q1, q2, N, Ga}) ||
      !AllFinite(rects12, 12) || !AllFinite(curveData, 1) || !AllFinite(colorMatrix16, 16) ||
      !AllFinite(preMatrix16, 16) || !AllFinite(modulate4, 4) || !Placeable(GetDevice(), x, y, width, height)) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  if (rects12 == nullptr || t < 0 || t >= static_cast<int32_t>(TEXSHADERSET_CURVES)) return E_INVALIDARG;
  IGPUTexture* grain = Gi != 0.0f || Gn != 0.0f ? m_pGPUTextureFilmGrain : m_pGPUTextureGray;
  const bool premap = HDRTMAP_IsPremap(t);
  const float W = premap ? Wv / Ws : Wv;
  const float S = premap ? 1.0f : Ws;
  const float exposure = t < 2 || t > 9 ? E / S : E;
  // A curve scale of 0 divides the exposure or the white, and a grain scale of 0 the rectangle of a
  // grain that is drawn: the picture would come out NaN.
  if (!std::isfinite(exposure) || !std::isfinite(W) || (N == 0.0f && grain == m_pGPUTextureFilmGrain)) {
    return E_INVALIDARG;
  }
  // The grain's rectangle spans 2048 / (size x scale) of its texels, times the aspect across; one
  // the drawing core could not place (doubled, from anywhere within one of the origin) is refused
  // here, before the inputs' sampler modes and the grain's state change.
  const bool grainDrawn = grain != nullptr && grain == m_pGPUTextureFilmGrain;
  if (grainDrawn) {
    const float side = static_cast<float>(std::min(grain->GetPixels().Width, grain->GetPixels().Height));
    const float reach =
        4.0f * (1.0f + 2048.0f * std::fmax(std::fabs(Ga), 1.0f) / (std::fmax(side, 1.0f) * std::fabs(N)));
    if (!std::isfinite(reach)) return E_INVALIDARG;
  }
  if (d == -FLT_MAX) {
    d = 0.00392156886f;
  } else if (d >= 1.7014117e38f) {
    // FLT_MAX, the half of it the exposure settings keep for it, or anything as large: no dither
    // (a step that size would only throw every pixel to black or white).
    d = 0.0f;
  }
  const bool gammaOn = gamma != 0.0f && gamma != 1.0f;
  bool dither = d != 0.0f;
  bool vignette = rects12[8] != 0.0f || rects12[9] != 0.0f || rects12[10] != 0.0f || rects12[11] != 0.0f;
  const bool simulated = vignette && p0 > 0.0f && (p1 > 0.0f || p3 > 0.0f);
  if (vignette && p0 > 0.0f && !simulated) vignette = false;
  const bool colourMatrix = colorMatrix16 != nullptr && !GPUMath_MatrixIsIdentity(colorMatrix16);
  const bool preMatrix = preMatrix16 != nullptr && !GPUMath_MatrixIsIdentity(preMatrix16);
  // The colour matrix turns the curve's display values: a gain that overflows a unit colour has no
  // display value to hold.
  if (colourMatrix && !GainDrawable({MatrixGain(colorMatrix16)})) return E_INVALIDARG;
  bool exposureOn = exposure != 1.0f && !preMatrix;
  const uint32_t word = (preMatrix ? 1u : 0u) | (dither ? 2u : 0u) | (vignette ? 4u : 0u) | (simulated ? 8u : 0u) |
                        (exposureOn ? 16u : 0u) | (colourMatrix ? 32u : 0u) | (gammaOn ? 64u : 0u);
  uint32_t technique = m_shaderSet.tech_TonemapHDR[word][t];
  if (technique == 0 && !premap && !exposureOn) {
    if (!preMatrix) exposureOn = true;
    technique = m_shaderSet.tech_TonemapHDR[word | 16u][t];
  }
  if (technique == 0 && simulated && (!dither || !exposureOn)) {
    dither = true;
    if (!preMatrix) exposureOn = true;
    technique = m_shaderSet.tech_TonemapHDR[word | 2u | 16u][t];
  }
  if (technique == 0) {
    PPFX_ERROR(
        "CTextureUtil::DrawRectGPU_TonemapHDR(): 0x%04x, HDRTMAP_IsPremap(eTonemap: %d): %s,\n\tbFullColorDither: "
        "%s, bVignette: %s, bVignetteSim: %s, bExposure: %s,\n\tbPreColorMatrix: %s, bColorMatrix: %s, "
        "bGammaCorrect: %s\n",
        word, static_cast<int>(t), TrueFalse(premap), TrueFalse(dither), TrueFalse(vignette), TrueFalse(simulated),
        TrueFalse(exposureOn), TrueFalse(preMatrix), TrueFalse(colourMatrix), TrueFalse(gammaOn));
    return E_NOTIMPL;
  }
  effect->SetTechnique(technique);
  SetTonemapCurveParameters(t, W, S, curveData);

  float* colors = GetScratchColorOffsets();
  const float second[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float first[4] = {exposure, g, 1.0f, m3};
  std::memcpy(colors, first, sizeof(first));
  std::memcpy(colors + 4, modulate4 != nullptr ? modulate4 : second, sizeof(second));
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, 2);
  if (gammaOn) {
    const float gammaVector[4] = {1.0f / gamma, 1.0f, 1.0f, 1.0f};
    effect->SetVector(ParameterHandle("fParam_GammaCorrection"), gammaVector);
  }
  if (colourMatrix) effect->SetMatrix(ParameterHandle("m44_ColorTransformMatrix"), colorMatrix16);
  if (preMatrix) {
    const float es[3] = {exposure, exposure, exposure}, gs[3] = {g, g, g};
    float De[16], Dg[16], scene[16], glare[16];
    GPUMath_MatrixScaleTranslation(De, es, nullptr);
    GPUMath_MatrixScaleTranslation(Dg, gs, nullptr);
    GPUMath_MatrixMultiply(scene, De, preMatrix16);
    GPUMath_MatrixMultiply(glare, Dg, preMatrix16);
    effect->SetMatrix(ParameterHandle("m44_PreTonemapColorTransformMatrix"), scene);
    effect->SetMatrix(ParameterHandle("m44_PreTonemapGlareColorTransformMatrix"), glare);
  }
  int32_t modeA = 0, modeB = 0;
  // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture0, inputA);
  if (inputA != nullptr) {
    modeA = inputA->GetSamplerStateMode();
    inputA->SetSamplerStateMode_Filter(filterA ? 1 : 0);
    inputA->SetSamplerStateMode_Address(1);
  }
  effect->SetTexture(m_shaderSet.m_hsamp2D_Texture1, inputB);
  if (inputB != nullptr) {
    modeB = inputB->GetSamplerStateMode();
    inputB->SetSamplerStateMode_Filter(filterB ? 1 : 0);
    inputB->SetSamplerStateMode_Address(1);
  }
  float ditherRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (dither) {
    const float scale[4] = {d, d, -d, 0.0f};
    effect->SetVector(ParameterHandle("fParam_DitherOffsetScale"), scale);
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[3], m_pGPUTextureFullColorDitherMatrix);
    if (m_pGPUTextureFullColorDitherMatrix != nullptr) {
      m_pGPUTextureFullColorDitherMatrix->SetSamplerStateMode(13);
      ditherRect[2] = width / static_cast<float>(m_pGPUTextureFullColorDitherMatrix->GetPixels().Width);
      ditherRect[3] = height / static_cast<float>(m_pGPUTextureFullColorDitherMatrix->GetPixels().Height);
    }
  }
  if (simulated) SetVignetteSimulateParameters(p1, p2, p3, p0);
  if (animate) {
    for (uint32_t& s : s_auiGrainState) s = s * 1566083941u + 16777217u;
  }
  // Without grain the grey texture is read, the same everywhere: its rectangle is the unit one,
  // whatever the grain's scale.
  float grainRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  if (grainDrawn) {
    const float grainWidth = static_cast<float>(grain->GetPixels().Width);
    const float grainHeight = static_cast<float>(grain->GetPixels().Height);
    CalcGrainRect(s_auiGrainState, Ga, N, grainWidth, grainHeight, grainRect);
  }
  float* offsets = GetScratchVectors();
  const float grainVectors[16] = {2.0f, -1.0f, 0.1f * Gn, 0.0f, q2, 0.0f, 0.0f, 0.0f,
                                  2.0f, -1.0f, 0.5f * Gi, 1.0f, q1, 0.0f, 0.0f, 0.0f};
  std::memcpy(offsets, grainVectors, sizeof(grainVectors));
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), offsets, 4);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[2], grain);
  const HRESULT drawn = DrawRect2D_Tex2D5(x, y, width, height, rects12[0], rects12[1], rects12[2], rects12[3],
                                          rects12[4], rects12[5], rects12[6], rects12[7], rects12[8], rects12[9],
                                          rects12[10], rects12[11], grainRect[0], grainRect[1], grainRect[2],
                                          grainRect[3], ditherRect[0], ditherRect[1], ditherRect[2], ditherRect[3],
                                          flags);
  if (inputA != nullptr) inputA->SetSamplerStateMode(modeA);
  if (inputB != nullptr) inputB->SetSamplerStateMode(modeB);
  return drawn;
}

HRESULT CTextureUtil::OptoElectronicTransfer(float x, float y, float width, float height, float left, float top,
                                             float right, float bottom, IGPUTexture* source,
                                             IGPUSurface* destination, int32_t k, const float* colorMatrix16, float w,
                                             float P, float gamma, float d, const float* curveData,
                                             int32_t displayMode, uint32_t flags) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  IGPUDevice* device = GetDevice();
  if (effect == nullptr || device == nullptr) return E_FAIL;
  if (k < 0 || k > 2 || destination == nullptr) return E_INVALIDARG;
  // The transfer would read what it draws; refused before the destination is bound.
  if (ReadsSurface(destination, {source})) return E_INVALIDARG;
  // The white, the peak and the gamma scale and bend the picture, the dither adds to it: finite, and
  // the dither of a gain that leaves a unit picture finite.
  if (!AllFinite({w, P, gamma, d}) || !GainDrawable({std::fabs(static_cast<double>(d))})) return E_INVALIDARG;
  // The colour matrix turns the picture before the transfer: one that is not finite makes it NaN.
  if (!AllFinite(colorMatrix16, 16)) return E_INVALIDARG;
  const uint32_t technique = k == 0   ? m_shaderSet.tech_OptoElectronicTransfer_PQ
                             : k == 1 ? m_shaderSet.tech_OptoElectronicTransfer_HLG
                                      : m_shaderSet.tech_OptoElectronicTransfer_CLAMP;
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  if (gamma <= 0.0f) {
    const float base = k == 0 ? 1.0f : (k == 1 ? 1.2f : 2.2f);
    gamma = base * (gamma == 0.0f ? 1.0f : std::fabs(gamma));
  }
  if (P <= 0.0f) P = 20.0f;
  P = std::min(P, std::pow(k == 1 ? 12.0f : 100.0f, gamma));
  if (k == 2) {
    w = w / P;
    P = 1.0f;
  }
  const DXGI_FORMAT format = destination->GetPixels().Format;
  const float v = IsSrgbFormat(format) ? 2.2f : 1.0f;
  // A refused draw (the source the destination, a rectangle that cannot be placed) puts back the
  // binding it found.
  BindingKeeper keeper(device);
  device->SetRenderTarget(0, destination);
  device->SetDepthStencilSurface(nullptr);

  const float A = std::pow(P, 1.0f / gamma);
  float encodedPeak;
  if (k == 0) {
    const float Y = std::max(A * 0.01f, 1.17549435e-38f);
    const float p = std::pow(Y, 0.159301758f);
    encodedPeak = std::clamp(std::pow((0.8359375f + 18.8515625f * p) / (1.0f + 18.6875f * p), 78.84375f), 0.0f, 1.0f);
  } else if (k == 1) {
    encodedPeak = A <= 0.0f ? 0.0f
                            : (A < 1.0f ? std::sqrt(A) / 2.0f : 0.17883277f * std::log(A - 0.28466892f) + 0.55991073f);
    encodedPeak = std::clamp(encodedPeak, 0.0f, 1.0f);
  } else {
    encodedPeak = std::pow(std::clamp(A, 1.17549435e-38f, 1.0f), 0.454545468f);
  }
  const float u = std::pow(std::max(curveData != nullptr ? curveData[0] : 0.0f, 0.0f), kThird);
  float* colors = GetScratchColorOffsets();
  const float normal[4] = {w, SensitometricTableA(u), P, P / w};
  const float reference[4] = {w, SensitometricTableA(u), w, 1.0f};
  const float peak[4] = {encodedPeak, 0.0f, 0.0f, 0.0f};
  const uint32_t modulate = ParameterHandle("afRGBA_Modulate");
  std::memcpy(colors, displayMode == 1 ? reference : normal, sizeof(normal));
  std::memcpy(colors + 4, peak, sizeof(peak));
  effect->SetVectorArray(modulate, colors, 2);
  const float curve[4] = {2.0891273f * u + 1.0f, SensitometricTableB(u), 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_TonemapMaxMappingLuminance"), curve);
  const float gammaVector[4] = {1.0f / gamma, v, 1.0f, 1.0f};
  effect->SetVector(ParameterHandle("fParam_GammaCorrection"), gammaVector);
  float identity[16];
  GPUMath_MatrixScaleTranslation(identity, nullptr, nullptr);
  effect->SetMatrix(ParameterHandle("m44_PreTonemapColorTransformMatrix"),
                    colorMatrix16 != nullptr ? colorMatrix16 : identity);

  int32_t mode = 0;
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  if (source != nullptr) {
    mode = source->GetSamplerStateMode();
    // Point sampling only where each destination pixel is one source texel.
    const bool oneToOne = static_cast<float>(source->GetPixels().Width) * (right - left) == width &&
                          static_cast<float>(source->GetPixels().Height) * (bottom - top) == height &&
                          displayMode != 3;
    source->SetSamplerStateMode_Filter(oneToOne ? 1 : 0);
  }
  if (d == -FLT_MAX) d = DitherStepOf(format);
  const float ditherScale[4] = {d, d / encodedPeak, -d, 0.0f};
  effect->SetVector(ParameterHandle("fParam_DitherOffsetScale"), ditherScale);
  float ditherW = 1.0f, ditherH = 1.0f;
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], m_pGPUTextureFullColorDitherMatrix);
  if (m_pGPUTextureFullColorDitherMatrix != nullptr) {
    m_pGPUTextureFullColorDitherMatrix->SetSamplerStateMode(13);
    ditherW = static_cast<float>(m_pGPUTextureFullColorDitherMatrix->GetPixels().Width);
    ditherH = static_cast<float>(m_pGPUTextureFullColorDitherMatrix->GetPixels().Height);
  }
  HRESULT drawn;
  const float half = width / 2.0f;
  if (displayMode == 2) {
    // Each half keeps the dither range of the whole width, so the pattern is stepped two texels a
    // pixel across a half; only the side-by-side view halves it.
    const float middle = left + (right - left) / 2.0f;
    drawn = DrawRect2D_Tex2D2(x, y, half, height, left, top, middle, bottom, 0.0f, 0.0f, width / ditherW,
                              height / ditherH, flags);
    std::memcpy(colors, reference, sizeof(reference));
    effect->SetVectorArray(modulate, colors, 2);
    drawn = DrawRect2D_Tex2D2(x + half, y, half, height, middle, top, right, bottom, 0.0f, 0.0f, width / ditherW,
                              height / ditherH, flags);
  } else if (displayMode == 3) {
    drawn = DrawRect2D_Tex2D2(x, y, half, height, left, top, right, bottom, 0.0f, 0.0f, half / ditherW,
                              height / ditherH, flags);
    std::memcpy(colors, reference, sizeof(reference));
    effect->SetVectorArray(modulate, colors, 2);
    drawn = DrawRect2D_Tex2D2(x + half, y, half, height, left, top, right, bottom, 0.0f, 0.0f, half / ditherW,
                              height / ditherH, flags);
  } else {
    drawn = DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, 0.0f, 0.0f, width / ditherW,
                              height / ditherH, flags);
  }
  if (source != nullptr) source->SetSamplerStateMode(mode);
  return drawn < 0 ? keeper.Settle(drawn) : drawn;
}

namespace {

float ExtentU(const CRenderTexture* r) {
  return static_cast<float>(r->GetViewportWidth()) * r->GetTexelWidth() + r->GetViewportOriginU();
}
float ExtentV(const CRenderTexture* r) {
  return static_cast<float>(r->GetViewportHeight()) * r->GetTexelHeight() + r->GetViewportOriginV();
}

}  // namespace

HRESULT CTextureUtil::TonemapHDR(CRenderTexture* destination, CRenderTexture* source, bool reset, float exposure,
                                 float glareScale, float gamma, int32_t curve, float curveValue, float curveScale,
                                 const float* curveData, float dither, const float* colorMatrix16,
                                 const float* preMatrix16, const float* vignetteRect4, float p0, float p1, float p2,
                                 float p3, float modulate3) {
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (reset) ResetDeviceStates();
  IGPUSurface* surface = destination->GetSurface();
  const bool srgb = (surface != nullptr && IsSrgbFormat(surface->GetPixels().Format)) ||
                    device->GetDeviceCaps().m_bTreatTargetsAsSrgb != 0;
  if (gamma == 0.0f) gamma = 2.2f;
  // The device applies the sRGB curve on write; only the rest of the gamma is left to the pass.
  if (srgb) gamma *= 0.45454544f;
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return keeper.Settle(bound);
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  float rects[12] = {0.0f, 0.0f, ExtentU(source), ExtentV(source), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  if (vignetteRect4 != nullptr) std::memcpy(rects + 8, vignetteRect4, 4 * sizeof(float));
  const float second[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const HRESULT drawn = DrawRectGPU_TonemapHDR(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), rects, exposure, glareScale, source->GetTexture(), nullptr,
      gamma, curve, curveValue, curveScale, curveData, dither, colorMatrix16, preMatrix16, p0, p1, p2, p3, nullptr,
      nullptr, nullptr, second, modulate3, false, false, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, false, 0);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::OptoElectronicTransferToRenderTexture(CRenderTexture* source, CRenderTexture* destination,
                                                            bool reset, int32_t kind, const float* colorMatrix16,
                                                            float white, float peak, float gamma, float dither,
                                                            const float* curveData, int32_t displayMode) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return keeper.Settle(bound);
  const HRESULT drawn = OptoElectronicTransfer(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, ExtentU(source), ExtentV(source),
      source->GetTexture(), destination->GetSurface(), kind, colorMatrix16, white, peak, gamma, dither, curveData,
      displayMode, 0);
  return keeper.Settle(drawn);
}

}  // namespace PPFX
