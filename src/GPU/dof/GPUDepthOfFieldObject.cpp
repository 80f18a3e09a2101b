// The depth-of-field object's life cycle: the aperture-filter levels and their textures, the
// reduced frame-buffer chain, device attach and release, and the look-ups the passes use.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPURenderTexture.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilShaderSet.h"
#include "ppfxLog.h"
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

namespace {

// An entry pairs a buffer shift with an aperture level. BuildLevelRecords() looks at whether the
// shift differs from the previous entry's to decide on a smaller buffer. A negative shift, as in
// the {-1, -1} entries, means that no entry exists: the size is then halved and the last aperture
// level carries on.
constexpr DOF_APERTURELEVELCOMBINATION kPresets[7][8] = {
    {{0, 0}, {1, 1}, {2, 1}, {2, 2}, {-1, -1}},
    {{0, 0}, {1, 1}, {1, 2}, {2, 2}, {-1, -1}},
    {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {-1, -1}},
    {{0, 0}, {0, 2}, {1, 2}, {2, 2}, {-1, -1}},
    {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {-1, -1}},
    {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {1, 3}, {-1, -1}},
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {-1, -1}},
};

// Indexed by the number of high-resolution steps taken so far, 0 to 3. A weight of 0 means the
// level is gathered at its own size.
constexpr float kHighResolutionWeight[4] = {0.0f, 0.5f, 0.75f, 1.0f};

// The level combination of a record: its preset (above 6 counts as 6) or its own list, padded with
// end markers. Preset 3 starts finer when the frame is hardly wider than the base.
void GetCombination(const DOF_INITPARAM& param, float frameToBase, DOF_APERTURELEVELCOMBINATION* out) {
  for (int32_t i = 0; i < 8; ++i) out[i] = {-1, -1};
  if (param.m_iApertureLevelCombinationPreset >= 0) {
    const int32_t preset = std::min(param.m_iApertureLevelCombinationPreset, 6);
    std::memcpy(out, kPresets[preset], sizeof(kPresets[preset]));
    if (preset == 3) out[0].m_apertureLevel = frameToBase < 1.2f ? 1 : 0;
  } else {
    std::memcpy(out, param.m_aApertureLevelCombination, sizeof(param.m_aApertureLevelCombination));
  }
}

// Halves and rounds up, but does not go below 3: 1080 gives 540, 5 gives 3, and 4 gives 3 because
// of the lower bound.
uint32_t Halve(uint32_t v) { return std::max(3u, static_cast<uint32_t>(std::trunc(static_cast<float>(v) * 0.5f + 0.99f))); }

// Takes the pointer by reference and clears it, so that releasing the same slot twice does no
// harm. A pointer that merely aliases another slot must not be passed here, as it has no reference
// to give up.
void ReleaseRef(CRenderTexture*& texture) {
  if (texture != nullptr) texture->Release();
  texture = nullptr;
}

}  // namespace

// Rounds up to a power of two: 5 gives 8 and 8 stays 8. An n of 0 gives 0, and a negative n gives
// NaN.
double CeilPowerOfTwo(double n) { return std::exp2(std::ceil(std::log2(n))); }

uint32_t PackColorArgb8(double r, double g, double b, double a) {
  auto byte = [](double x) {
    // Scaling by 255.9999 divides 0 to 1 into 256 nearly equal steps while 1.0 still ends at 255;
    // 0.5 gives 127. NaN is turned into 0 first, because clamp would let it through to the integer
    // conversion.
    return static_cast<uint32_t>(std::trunc(std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 1.0) * 255.9999));
  };
  return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// The technique array is laid out as five tables of eight option rows, with the count as the
// column. 0 means no technique for the request. Family 1 with alternate, option1 and option4 and a
// count of 3 reads row 3 * 8 + 5 = 29, column 2.
uint32_t SelectLevelTechnique(const TEXSHADERSET* set, int32_t count, bool option4, bool option2, bool alternate,
                              bool option1, int32_t family) {
  if (set == nullptr || count < 1 || count > 5) return 0;
  int32_t table = 0;
  switch (family) {
    case 0: table = alternate ? 1 : 0; break;
    case 1: table = alternate ? 3 : 2; break;
    case 2: table = 4; break;
    default: return 0;
  }
  // Bit 0 is option1, bit 1 is option2 and bit 2 is option4.
  const int32_t row = (option1 ? 1 : 0) | (((option2 ? 1 : 0) | (option4 ? 2 : 0)) << 1);
  return set->tech_BokehBlur[table * 8 + row][count - 1];
}

// Flag a picks the upper half of an eight-entry set unless d is set too, which moves the choice to
// a four-entry set of its own. In both, c counts 1 and b counts 2, so b and c without a read entry
// 3. A null set gives 0.
uint32_t SelectScatterTechnique(const uint32_t* set8, const uint32_t* alternateSet8, const uint32_t* set4,
                                const uint32_t* alternateSet4, bool a, bool b, bool c, bool alternate, bool d) {
  if (a && d) {
    const uint32_t* set = alternate ? alternateSet4 : set4;
    return set != nullptr ? set[(c ? 1 : 0) + (b ? 2 : 0)] : 0;
  }
  const uint32_t* set = alternate ? alternateSet8 : set8;
  return set != nullptr ? set[(a ? 4 : 0) + (b ? 2 : 0) + (c ? 1 : 0)] : 0;
}

// ---- Life cycle ----

HRESULT CDepthOfField::Initialize(CRenderTexture* frameBuffer, const DOF_INITPARAM* param) {
  // The new record is judged completely before the old state is touched, so a refused call leaves
  // an initialized object working as it was. From Uninitialize() on, a failure ends with the
  // object released.
  HRESULT hr = ValidateInitParam(frameBuffer, param);
  if (SUCCEEDED(hr)) {
    // A shape without taps at a level's aperture level would give negative radii and a filter of
    // -1 taps; such a record is refused before anything is released.
    DOF_INITPARAM normalized = *param;
    // The test needs the values the object will really use, so it normalizes a copy;
    // InitializeSystemObjects() later does the same to m_dofParam.
    NormalizeInitParam(&normalized);
    const float frameWidth = static_cast<float>(frameBuffer != nullptr ? frameBuffer->GetDesc().Width
                                                                      : normalized.m_uiBaseWidth);
    DOF_APERTURELEVELCOMBINATION combination[8];
    GetCombination(normalized, frameWidth / static_cast<float>(normalized.m_uiBaseWidth), combination);
    int32_t g = 0;
    for (int32_t i = 0; i < normalized.m_nApertureFilterLevels; ++i) {
      // Follows the rule of BuildLevelRecords(): a missing entry keeps the aperture level of the
      // last one present. The two loops have to stay in step, or a level could be built that was
      // not tested here.
      if (i <= 6 && combination[i].m_bufferSizeShift >= 0) g = combination[i].m_apertureLevel;
      if (GetApertureFilterTapCount(normalized.m_eApertureFilterMode, g) < 0) hr = E_INVALIDARG;
    }
  }
  if (FAILED(hr)) {
    PPFX_ERROR("CDepthOfField::Initialize(): ValidateInitParam() failed (0x%x: %s).\n", static_cast<unsigned>(hr),
               GetErrorCodeName(hr));
    return hr;
  }
  // Picked up before the release, so that a repeated Initialize() returns to the device the object
  // had before.
  IGPUDevice* device = m_pGPUDevice != nullptr ? m_pGPUDevice : GetStaticGPUDevice();
  // Has to come before m_dofParam is overwritten: ReleaseLevels() reads the old record to know
  // which texture slots own a reference.
  Uninitialize();
  m_pFrameBuffer = frameBuffer;
  m_dofParam = *param;
  // Keeps the caller's record as it was given, while m_dofParam is normalized and may get its
  // texture format filled in.
  m_dofInitParam = *param;
  // Held for the object's life: the shared pool lends textures until the release.
  m_pTextureUtil = CSingleTextureUtil::Acquire();
  hr = InitializeSystemObjects();
  // A level without its textures would answer as ready and its frames would read what they lack:
  // what was built goes again, and the object is as released.
  if (FAILED(hr)) {
    Uninitialize();
    return hr;
  }
  ResetLensSettings();
  m_bBokehParametersEnabled = 1;
  m_iScatterLutShape = 1;
  m_iScatterOpticsShape = 4;
  m_fApertureFalloffScale = 1.0f;
  m_fSourceScale = 1.0f;
  m_eScatterSourceDecode = HDRFMTPAIR_NONE;
  m_vBokehAperture[0] = 0.1f;
  m_vBokehAperture[1] = 16.0f;
  m_vBokehAperture[2] = 4.0f;
  m_fScatterLutPosition = 0.5f;
  m_bScatterLutManual = 0;
  if (m_dofParam.m_bScatterMethodMode != 0) m_bBokehMode = 0;
  m_fBokehIntensity = 1.0f;
  m_bDepthReversed = 0;
  m_bDepthConvertForced = 0;
  SetBokehShape(4, 1.0f, 0.5f, 1.0f, 1.0f);
  m_bInitialized = 1;
  hr = ResetDevice(device);
  if (FAILED(hr)) Uninitialize();
  return hr;
}

// Stores the shape settings, or nothing at all when an argument is refused.
HRESULT CDepthOfField::SetBokehShape(int32_t mode, float scale, float a, float b, float c) {
  if (std::isnan(scale) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return E_INVALIDARG;
  m_iBokehShapeMode = mode;
  // An infinite scale is held to the largest float and 0 becomes 1.19e-7, so the stored scale is
  // finite and not 0. The sign is kept, with -0 counting as positive.
  const float magnitude = std::clamp(std::fabs(scale), 1.1920929e-7f, FLT_MAX);
  m_fBokehShapeScale = std::signbit(scale) && scale != 0.0f ? -magnitude : magnitude;
  m_vBokehShapeSettings[0] = a;
  m_vBokehShapeSettings[1] = b;
  m_vBokehShapeSettings[2] = c;
  return S_OK;
}

// Builds what does not depend on the attached device, in an order the steps rely on: normalized
// record, frame size and format, source pool, scatter textures, level records, level textures,
// frame-buffer chain. It returns at the first failure and leaves the parts already built for
// Initialize() to release.
HRESULT CDepthOfField::InitializeSystemObjects() {
  NormalizeInitParam(&m_dofParam);
  const bool scatter = m_dofParam.m_bScatterMethodMode != 0;
  m_nMaskedSources = scatter && m_dofParam.m_iScatterQuality >= 2 ? 3 : 2;
  m_fLevelBlurScale = 0.1f;
  m_iLayerMaskQuality = 0;

  // The format list is in order of preference. Without a device there is nothing to ask, and the
  // 16-bit float format is taken.
  if (m_dofParam.m_eLevelTextureFormat == DXGI_FORMAT_UNKNOWN) {
    static constexpr DXGI_FORMAT kFormats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                               DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,
                                               DXGI_FORMAT_R32G32B32A32_FLOAT};
    IGPUDevice* device = GetStaticGPUDevice();
    m_dofParam.m_eLevelTextureFormat =
        device != nullptr ? device->GetFirstSupportedFormat(0x20001, 3, kFormats, 5, DXGI_FORMAT_R16G16B16A16_FLOAT)
                          : DXGI_FORMAT_R16G16B16A16_FLOAT;
  }
  const DXGI_FORMAT levelFormat = m_dofParam.m_eLevelTextureFormat;
  // Without a frame buffer the base stands in for the frame.
  if (m_pFrameBuffer != nullptr) {
    m_uiFrameWidth = m_pFrameBuffer->GetDesc().Width;
    m_uiFrameHeight = m_pFrameBuffer->GetDesc().Height;
    m_eFrameFormat = m_pFrameBuffer->GetDesc().Format;
  } else {
    m_uiFrameWidth = m_dofParam.m_uiBaseWidth;
    m_uiFrameHeight = m_dofParam.m_uiBaseHeight;
    m_eFrameFormat = levelFormat;
  }
  m_eResultFormat = levelFormat;
  SetApertureFilterResampleModes(0, 0, 0);
  SetDepthPrecisionBits(m_dofParam.m_iDepthPrecisionBits);

  // A reduction below 2 would never shrink the frame (ln 1 = 0, ln of infinity): it counts as 2.
  const uint32_t reduction = std::max(m_dofParam.m_uiFrameBufferLevelReduction, 2u);
  if (m_dofParam.m_bFrameBufferLevels != 0 && m_uiFrameWidth > 0 && m_uiFrameHeight > 0) {
    // Counts the reductions needed to come down to the base size, less one, as the base itself is
    // covered by the filter levels. For a 3840 x 2160 frame, a 960 x 540 base and a reduction of
    // 2, m is about 0.2505, the quotient 1.997 and the count 2 - 1 = 1. The added 1 keeps an exact
    // power from being rounded up to an extra level, and the max covers a frame no larger than its
    // base.
    const double m = std::max((m_dofParam.m_uiBaseWidth + 1.0) / m_uiFrameWidth,
                              (m_dofParam.m_uiBaseHeight + 1.0) / m_uiFrameHeight);
    m_nFrameBufferLevels =
        std::max(0, static_cast<int32_t>(std::ceil(std::log(m) / std::log(1.0 / reduction))) - 1);
  }

  m_pApertureFilterSharedLevelSourcePool = PFX_NEW("CDepthOfField::m_pApertureFilterSharedLevelSourcePool")
      CRenderTexturePool((m_strName + "::m_pApertureFilterSharedLevelSourcePool").GetBuffer());
  if (m_pApertureFilterSharedLevelSourcePool == nullptr) return E_OUTOFMEMORY;

  if (scatter) {
    // Has to come before BuildLevelRecords(), which compares its widths with m_aScatterBackLayout
    // and m_nScatterLevels.
    const HRESULT hr = CreateScatterLevelTextures();
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = BuildLevelRecords();
  if (FAILED(hr)) return hr;

  const uint32_t edge = m_dofParam.m_uiEdgeQualityFlags;
  const uint32_t textureFlags = m_dofParam.m_uiTextureFlags & 1u;
  // The scatter takes the light its sprites carry out of every level's source, which it cannot do
  // in the caller's frame buffer: there every level's source is the object's own.
  if ((edge & 8u) == 0 && !scatter && m_pFrameBuffer != nullptr &&
      m_pFrameBuffer->MatchesTextureDesc(m_dofParam.m_uiBaseWidth, m_dofParam.m_uiBaseHeight, levelFormat,
                                         textureFlags, 1u)) {
    // Added before CreateLevelTextures() so that the frame buffer is already in the pool when the
    // level sources are requested from it.
    hr = m_pApertureFilterSharedLevelSourcePool->AddTexture(m_pFrameBuffer, true);
    if (FAILED(hr)) return hr;
    m_bFrameBufferPooled = 1;
  }
  hr = CreateLevelTextures();
  if (FAILED(hr)) return hr;

  m_bApertureFilterLevelVisualize = 0;
  if ((edge & 4u) != 0 && m_eApertureFilterDownFilter != 0) {
    m_pApertureFrameBuffer =
        PFX_NEW("CDepthOfField::m_pApertureFrameBuffer") CRenderTexture((m_strName + "::m_pApertureFrameBuffer").GetBuffer());
    if (m_pApertureFrameBuffer == nullptr) return E_OUTOFMEMORY;
    hr = m_pApertureFrameBuffer->InitializeWith(textureFlags, m_dofParam.m_uiBaseWidth, m_dofParam.m_uiBaseHeight,
                                                levelFormat, 1, 1);
    if (FAILED(hr)) return hr;
  } else if (m_pFrameBuffer != nullptr) {
    // When no separate texture is needed, the caller's frame buffer is used with a reference of
    // its own. ReleaseSystemObjects() can then release this pointer in both cases.
    m_pApertureFrameBuffer = m_pFrameBuffer;
    m_pApertureFrameBuffer->AddRef();
  }

  if (m_nFrameBufferLevels > 0) {
    CRenderTexturePool* shared = m_pTextureUtil != nullptr ? m_pTextureUtil->GetTexturePool() : nullptr;
    if (shared == nullptr) return E_FAIL;
    m_apFrameBufferLevel = AllocateKitArray<CRenderTexture*>(static_cast<uint32_t>(m_nFrameBufferLevels),
                                                             PPFX_SOURCE_FILE, __LINE__,
                                                             "CDepthOfField::m_apFrameBufferLevel");
    if (m_apFrameBufferLevel == nullptr) return E_OUTOFMEMORY;
    uint32_t w = m_uiFrameWidth, h = m_uiFrameHeight;
    for (int32_t i = 0; i < m_nFrameBufferLevels; ++i) {
      // Rounds up after the division: 1920 gives 960 and 1921 gives 961. Each level is computed
      // from the previous one, not from the frame.
      w = static_cast<uint32_t>(std::trunc(static_cast<float>(w) / static_cast<float>(reduction) + 0.99f));
      h = static_cast<uint32_t>(std::trunc(static_cast<float>(h) / static_cast<float>(reduction) + 0.99f));
      shared->AllocateTexture(&m_apFrameBufferLevel[i], w, h, m_eFrameFormat, true, textureFlags, 0);
      if (m_apFrameBufferLevel[i] == nullptr) return E_OUTOFMEMORY;
    }
  }

  m_fApertureRotation = -FLT_MAX;
  m_uiEdgeQualityFlags = m_dofParam.m_uiEdgeQualityFlags;
  SetScatterSourceSelect(1.0f);
  return S_OK;
}

// Fills one record per filter level, from the base size down. It carries three things from level
// to level: the buffer size W x H, the aperture level g and the high-resolution step f. The blend
// factors are filled in at the end, as they need the radii of neighbouring levels.
HRESULT CDepthOfField::BuildLevelRecords() {
  m_fDepthNear = m_fDepthFar = 0.0f;
  m_iMaxFrontLevels = m_iMaxBackLevels = -1;
  const DOF_INITPARAM& p = m_dofParam;
  const bool scatter = p.m_bScatterMethodMode != 0;
  const float X = static_cast<float>(m_uiFrameWidth);
  const uint32_t Y = m_uiFrameHeight;
  m_fFrameToBaseRatio = X / static_cast<float>(p.m_uiBaseWidth);
  DOF_APERTURELEVELCOMBINATION combination[8];
  GetCombination(p, m_fFrameToBaseRatio, combination);

  const int32_t count = p.m_nApertureFilterLevels;
  m_pDOFLevelParam = AllocateKitArray<DOF_LEVELPARAM>(static_cast<uint32_t>(count), PPFX_SOURCE_FILE, __LINE__,
                                                      "CDepthOfField::m_pDOFLevelParam");
  if (m_pDOFLevelParam == nullptr) return E_OUTOFMEMORY;
  m_nDOFLevelParams = count;

  const float T = static_cast<float>(p.m_uiHighResolutionGatherSize);
  const float R = p.m_fHighResolutionGatherRatio;
  uint32_t W = p.m_uiBaseWidth, H = p.m_uiBaseHeight;
  int32_t g = 0, f = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool exists = i <= 6 && combination[i].m_bufferSizeShift >= 0;
    // A level past the end of the combination keeps the aperture level of the last entry and still
    // shrinks.
    if (exists) g = combination[i].m_apertureLevel;
    // W is captured by reference, so a call after the halving tests the new width. With T = 480, R
    // = 0.25 and a frame 1920 wide, levels up to 480 wide qualify.
    const auto wantsHighResolution = [&] {
      return static_cast<float>(W) <= T || X * R >= static_cast<float>(W);
    };
    // With the scatter method the first level stays at weight 0, whatever its width.
    if (i == 0) {
      if (!scatter && wantsHighResolution()) f = 1;
    } else if (!exists || combination[i].m_bufferSizeShift != combination[i - 1].m_bufferSizeShift) {
      // Any change of the shift halves the size once, however large the change; entries with an
      // equal shift share one size and differ in their aperture level.
      W = Halve(W);
      H = Halve(H);
      bool step = false;
      const int32_t k = scatter ? ScatterLevelOfLevel(i) : -1;
      if (k >= 0) {
        // A level narrower than its scatter level is gathered at higher resolution.
        step = k < m_nScatterLevels && W < m_aScatterBackLayout[k].m_uiWidth;
      } else {
        step = wantsHighResolution();
      }
      // The step rises by at most one per halving, so the weight goes 0.5, 0.75, 1 instead of
      // jumping. Levels that keep the size keep the step.
      if (step) f = std::min(f + 1, 3);
    }
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    L.m_uiWidth = W;
    L.m_uiHeight = H;
    L.m_fHighResolutionWeight = kHighResolutionWeight[f];
    L.m_bHighResolution = L.m_fHighResolutionWeight > 0.0f ? 1 : 0;
    // Twice the level's size, but no larger than the frame: a 960 level under a 1280 frame gets
    // 1280.
    L.m_uiSourceWidth = L.m_bHighResolution != 0 ? std::min(2 * W, m_uiFrameWidth) : W;
    L.m_uiSourceHeight = L.m_bHighResolution != 0 ? std::min(2 * H, Y) : H;
    L.m_eApertureFilterMode = p.m_eApertureFilterMode;
    L.m_iApertureLevel = g;
    // The size, filter mode and aperture level are set first because both calls work on this
    // record.
    SetApertureFilterLevelRadii(&L);
    SetApertureFilterLevelPasses(&L, p.m_uiEdgeQualityFlags, p.m_bSinglePassLargeDisc != 0, p.m_iScatterQuality);
  }
  return UpdateApertureFilterLevelParams();
}

// Gives the records their textures. Sources come from the object's own pool, pass and
// high-resolution textures from the shared one, and the results are created here. ReleaseLevels()
// returns them the same three ways, so a new texture has to be matched there. A failure leaves the
// remaining slots unfilled, and the caller releases the rest.
HRESULT CDepthOfField::CreateLevelTextures() {
  const DOF_INITPARAM& p = m_dofParam;
  const uint32_t edge = p.m_uiEdgeQualityFlags;
  const uint32_t textureFlags = p.m_uiTextureFlags & 1u;
  const DXGI_FORMAT levelFormat = p.m_eLevelTextureFormat;
  const bool alternate = p.m_bAlternateLevelTextures != 0;
  const bool scatter = p.m_bScatterMethodMode != 0;
  CRenderTexturePool* shared = m_pTextureUtil != nullptr ? m_pTextureUtil->GetTexturePool() : nullptr;
  if (shared == nullptr) return E_FAIL;

  // The pointer is stored in the record before the texture is initialized, so a texture whose
  // initialization fails is still found and released with the level.
  auto make = [&](int32_t i, const char* suffix, uint32_t w, uint32_t h, DXGI_FORMAT format,
                  CRenderTexture** out) -> HRESULT {
    TFXString name = m_strName + "::m_pDOFLevelParam[";
    name += std::to_string(i).c_str();
    name += "]";
    name += suffix;
    *out = PFX_NEW("CDepthOfField::m_pDOFLevelParam") CRenderTexture(name.GetBuffer());
    if (*out == nullptr) return E_OUTOFMEMORY;
    return (*out)->InitializeWith(textureFlags, w, h, format, 1, 1);
  };

  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    L.m_bSourceNotPooled = 0;
    m_pApertureFilterSharedLevelSourcePool->AllocateTexture(&L.m_pSource, L.m_uiWidth, L.m_uiHeight, levelFormat,
                                                            (edge & 8u) == 0, textureFlags, 0);
    if (L.m_pSource == nullptr) return E_OUTOFMEMORY;
    if (L.m_nPasses > 0) {
      L.m_apPassTexture = AllocateKitArray<CRenderTexture*>(static_cast<uint32_t>(L.m_nPasses), PPFX_SOURCE_FILE,
                                                            __LINE__, "DOF_LEVELPARAM::m_apPassTexture");
      if (L.m_apPassTexture == nullptr) return E_OUTOFMEMORY;
      shared->AllocateTextures(static_cast<uint32_t>(L.m_nPasses), L.m_apPassTexture, L.m_uiWidth, L.m_uiHeight,
                               levelFormat, true, textureFlags, 1);
      if (L.m_apPassTexture[L.m_nPasses - 1] == nullptr) return E_OUTOFMEMORY;
    }
    if (L.m_bHighResolutionGather != 0) {
      L.m_apHighResolutionSource = AllocateKitArray<CRenderTexture*>(1, PPFX_SOURCE_FILE, __LINE__,
                                                                     "DOF_LEVELPARAM::m_apHighResolutionSource");
      if (L.m_apHighResolutionSource == nullptr) return E_OUTOFMEMORY;
      shared->AllocateTexture(&L.m_apHighResolutionSource[0], L.m_uiSourceWidth, L.m_uiSourceHeight, m_eResultFormat,
                              true, textureFlags, 0);
      if (L.m_apHighResolutionSource[0] == nullptr) return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    if (alternate) {
      hr = make(i, ".m_pResultSmall", L.m_uiWidth, L.m_uiHeight, m_eResultFormat, &L.m_pResultSmall);
      if (FAILED(hr)) return hr;
      if (L.m_uiWidth != L.m_uiSourceWidth) {
        hr = make(i, ".m_pResultLarge", L.m_uiSourceWidth, L.m_uiSourceHeight, m_eResultFormat, &L.m_pResultLarge);
        if (FAILED(hr)) return hr;
      }
      // An alias without a reference of its own: with alternate textures the small and large slots
      // are the owners, and ReleaseLevels() just clears this pointer.
      L.m_pResult = L.m_pResultLarge != nullptr ? L.m_pResultLarge : L.m_pResultSmall;
    } else {
      hr = make(i, ".m_pResult", L.m_uiSourceWidth, L.m_uiSourceHeight, m_eResultFormat, &L.m_pResult);
      if (FAILED(hr)) return hr;
    }

    // Without this bit the level ends here, so the masked sources, the masked results and the
    // merged scatter targets below are not created.
    if ((edge & 4u) == 0) continue;
    for (int32_t j = 0; j < m_nMaskedSources; ++j) {
      const std::string suffix = ".m_apSourceMaskedBackground[" + std::to_string(j) + "]";
      hr = make(i, suffix.c_str(), L.m_uiWidth, L.m_uiHeight, levelFormat, &L.m_apSourceMaskedBackground[j]);
      if (FAILED(hr)) return hr;
    }
    if (m_nMaskedSources == 2) {
      // The repeated slot holds its own reference, so that every slot is released alike.
      L.m_apSourceMaskedBackground[2] = L.m_apSourceMaskedBackground[1];
      L.m_apSourceMaskedBackground[2]->AddRef();
    }
    // When size and format agree, the masked result can live in the first masked source, unless
    // the higher scatter qualities rule that out.
    const bool share = L.m_uiWidth == L.m_uiSourceWidth && L.m_uiHeight == L.m_uiSourceHeight &&
                       levelFormat == m_eResultFormat && !(scatter && p.m_iScatterQuality >= 2);
    if (share) {
      CRenderTexture* masked = L.m_apSourceMaskedBackground[0];
      // One extra reference for the one slot that will be released: the small one with alternate
      // textures, otherwise m_pResultMaskedBackground.
      masked->AddRef();
      if (alternate) L.m_pResultMaskedBackgroundSmall = masked;
      L.m_pResultMaskedBackground = masked;
    } else if (alternate) {
      hr = make(i, ".m_pResultMaskedBackgroundSmall", L.m_uiWidth, L.m_uiHeight, m_eResultFormat,
                &L.m_pResultMaskedBackgroundSmall);
      if (FAILED(hr)) return hr;
      if (L.m_uiWidth != L.m_uiSourceWidth) {
        hr = make(i, ".m_pResultMaskedBackgroundLarge", L.m_uiSourceWidth, L.m_uiSourceHeight, m_eResultFormat,
                  &L.m_pResultMaskedBackgroundLarge);
        if (FAILED(hr)) return hr;
      }
      L.m_pResultMaskedBackground =
          L.m_pResultMaskedBackgroundLarge != nullptr ? L.m_pResultMaskedBackgroundLarge : L.m_pResultMaskedBackgroundSmall;
    } else {
      hr = make(i, ".m_pResultMaskedBackground", L.m_uiSourceWidth, L.m_uiSourceHeight, m_eResultFormat,
                &L.m_pResultMaskedBackground);
      if (FAILED(hr)) return hr;
    }
    // A level paired with a scatter level gets targets to merge the scattered sprites into when its
    // result is coarser than the scatter level, or when the scatter level is small enough to be
    // merged at twice its size.
    const int32_t k = scatter ? ScatterLevelOfLevel(i) : -1;
    if (k < 0 || k >= m_nScatterLevels) continue;
    const uint32_t sw = m_aScatterBackLayout[k].m_uiWidth, sh = m_aScatterBackLayout[k].m_uiHeight;
    const bool coarser = L.m_uiSourceWidth < sw || L.m_uiSourceHeight < sh;
    const bool small = static_cast<float>(sw) <= static_cast<float>(p.m_uiHighResolutionGatherSize) ||
                       static_cast<float>(sw) <= static_cast<float>(m_uiFrameWidth) * p.m_fHighResolutionGatherRatio;
    if (!coarser && !small) continue;
    // A small scatter level is merged at twice its size, limited to the frame: 480 becomes 960
    // under a 1920 frame. One that is merely finer than the level's result keeps its own size.
    const uint32_t mw = small ? std::min(2 * sw, m_uiFrameWidth) : sw;
    const uint32_t mh = small ? std::min(2 * sh, m_uiFrameHeight) : sh;
    hr = make(i, ".m_pResultMergedScatter", mw, mh, m_eResultFormat, &L.m_pResultMergedScatter);
    if (FAILED(hr)) return hr;
    hr = make(i, ".m_pResultMergedScatterBackground", mw, mh, m_eResultFormat, &L.m_pResultMergedScatterBackground);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The windows compare t f, the circle of confusion's diameter over the frame height, with each
// level's m_fRelativeRadius. Despite its name a level's m_fRadius is the full width of its filter
// in level pixels (a 3-tap disc has 3.15), so both sides are diameters: a level is reached fully
// where the circle is as wide as its filter, and the blur then follows the lens model (within a few
// per cent in the band test). The masked background's first window ends at 0.51 a, where the circle
// is half the filter's width, so that layer blurs about twice as wide as the plain one.
HRESULT CDepthOfField::UpdateApertureFilterLevelParams() {
  // Without records there is nothing to update, so a call before initialization succeeds. The
  // factors hold copies of the current t, edge flags and depth conversion and are stale once one
  // of these changes, until this runs again.
  if (m_pDOFLevelParam == nullptr) return S_OK;
  const float g0 = m_pDOFLevelParam[0].m_fRelativeRadius;
  const float t = m_fCocScaleRelative;
  const uint32_t E = m_uiEdgeQualityFlags;
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    const float a = L.m_fRelativeRadius;
    // The first level has no predecessor and starts at a small fraction of its own radius.
    const float b = i == 0 ? a * 1e-4f : m_pDOFLevelParam[i - 1].m_fRelativeRadius;
    // The plain windows join without a gap: the end of one level, a + g0 / 4, is the start of the
    // next. With relative radii 0.01 and 0.02 they run from about 0.0025 to 0.0125 and from 0.0125
    // to 0.0225.
    float lo1 = b + g0 / 4, hi1 = a + g0 / 4;
    if ((E & 4u) != 0) {
      lo1 = i == 0 ? 0.0f : 0.61f * b + g0 / 4;
      hi1 = i == 0 ? 0.51f * a : 0.51f * a + g0 / 4;
    }
    float lo2 = b + g0 / 4, hi2 = a + g0 / 4;
    if ((E & 2u) != 0) {
      // This bit narrows the second window at both ends. For b = 0.01, a = 0.02 and g0 = 0.01 it
      // runs from 0.014 to 0.0221 instead of 0.0125 to 0.0225.
      lo2 = 1.15f * b + g0 / 4;
      hi2 = 0.98f * a + g0 / 4;
    }
    // Written as x * s - lo * s, the weight is 0 at lo and 1 at hi. For the window 0.0125 to
    // 0.0225 that is 100 x - 1.25, which gives 0.5 at 0.0175.
    const float s1 = 1.0f / (hi1 - lo1), s2 = 1.0f / (hi2 - lo2);
    const float blend[4] = {s1, -lo1 * s1, s2, -lo2 * s2};
    std::memcpy(L.m_vLevelBlendFactor, blend, sizeof(blend));
    // The same windows for an input that has not been multiplied by t yet: the scale takes over
    // the factor and the offset stays.
    const float coc[4] = {s1 * t, -lo1 * s1, s2 * t, -lo2 * s2};
    std::memcpy(L.m_vLevelBlendFactorCoc, coc, sizeof(coc));
    // Converts that input to a multiple of the level's filter width: t times the height is the
    // circle in level pixels, divided by the width of the filter.
    const float k = t * static_cast<float>(L.m_uiHeight) / L.m_fRadius;
    const bool active = m_bDepthConvertActive != 0;
    // The second pair includes the decoding from BuildDepthConvertFactor(), so it applies directly
    // to encoded values. Without the conversion it equals the first pair.
    const float radius[4] = {k, 0.0f, k * (active ? m_vDepthConvertFactor[2] : 1.0f),
                             k * (active ? m_vDepthConvertFactor[3] : 0.0f)};
    std::memcpy(L.m_vLevelRadiusFactor, radius, sizeof(radius));
  }
  return S_OK;
}

HRESULT CDepthOfField::InitializeDevice(IGPUDevice* device) {
  HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(hr)) return hr;
  // No device is not an error here: the object stays without device resources until one is
  // attached.
  if (m_pGPUDevice == nullptr) return hr;
  hr = CreateDeviceResources();
  return FAILED(hr) ? hr : S_OK;
}

// Attaches the textures the object made to the device and builds the scatter resources. It stops
// at the first failure and undoes nothing itself.
HRESULT CDepthOfField::CreateDeviceResources() {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  auto attach = [&](CRenderTexture* t) -> HRESULT { return t != nullptr ? t->InitializeDevice(m_pGPUDevice) : S_OK; };
  HRESULT hr = S_OK;
  if (m_pApertureFilterSharedLevelSourcePool != nullptr) {
    hr = m_pApertureFilterSharedLevelSourcePool->InitializeDevice(m_pGPUDevice);
    if (FAILED(hr)) return hr;
  }
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    // Slots that repeat another pointer are replaced by null, so that a shared texture is attached
    // once: masked slot 2 may be slot 1, and a masked result may be masked source 0. The aliases
    // m_pResult and m_pResultMaskedBackground are left out when their small and large owners are
    // listed.
    CRenderTexture* list[] = {
        m_dofParam.m_bAlternateLevelTextures != 0 ? L.m_pResultSmall : L.m_pResult,
        m_dofParam.m_bAlternateLevelTextures != 0 ? L.m_pResultLarge : nullptr,
        L.m_apSourceMaskedBackground[0],
        L.m_apSourceMaskedBackground[1],
        L.m_apSourceMaskedBackground[2] != L.m_apSourceMaskedBackground[1] ? L.m_apSourceMaskedBackground[2] : nullptr,
        L.m_pResultMaskedBackgroundSmall != L.m_apSourceMaskedBackground[0] ? L.m_pResultMaskedBackgroundSmall : nullptr,
        L.m_pResultMaskedBackgroundLarge,
        m_dofParam.m_bAlternateLevelTextures == 0 && L.m_pResultMaskedBackground != L.m_apSourceMaskedBackground[0]
            ? L.m_pResultMaskedBackground
            : nullptr,
        L.m_pResultMergedScatter,
        L.m_pResultMergedScatterBackground,
    };
    for (CRenderTexture* t : list) {
      hr = attach(t);
      if (FAILED(hr)) return hr;
    }
  }
  // The caller's frame buffer is not this object's to attach.
  if (m_pApertureFrameBuffer != m_pFrameBuffer) {
    hr = attach(m_pApertureFrameBuffer);
    if (FAILED(hr)) return hr;
  }
  hr = AttachScatterTextures();
  if (FAILED(hr)) return hr;
  if (m_dofParam.m_bScatterMethodMode != 0 && m_nScatterLevels > 0) {
    // A second attach builds everything again; what the first one made goes first.
    ReleaseScatterDeviceResources();
    hr = CreateScatterQuadBuffers();
    if (FAILED(hr)) return hr;
    CreateScatterEclipseTexture();
    // A failing optical image leaves its slot empty and the others are still built.
    CreateScatterBokehOpticsImages();
    hr = CreateScatterBokehLutTextures();
    if (FAILED(hr)) return hr;
  }
  m_bDepthReversed = 0;
  return S_OK;
}

// Detaches the textures from the device but keeps the objects and level records, so a later
// CreateDeviceResources() can attach the same ones again.
HRESULT CDepthOfField::UninitializeDevice() {
  if (m_pApertureFilterSharedLevelSourcePool != nullptr) m_pApertureFilterSharedLevelSourcePool->UninitializeDevice();
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    // Aliases are listed here as well, so a shared texture can get the call more than once.
    CRenderTexture* list[] = {L.m_pResultSmall,   L.m_pResultLarge,
                              L.m_pResult,        L.m_apSourceMaskedBackground[0],
                              L.m_apSourceMaskedBackground[1], L.m_apSourceMaskedBackground[2],
                              L.m_pResultMaskedBackgroundSmall, L.m_pResultMaskedBackgroundLarge,
                              L.m_pResultMaskedBackground,      L.m_pResultMergedScatter,
                              L.m_pResultMergedScatterBackground};
    for (CRenderTexture* t : list) {
      if (t != nullptr) t->UninitializeDevice();
    }
  }
  // What the device made for the scatter passes goes with the device; the scatter render
  // textures stay until the release like the other textures of the object.
  ReleaseScatterDeviceResources();
  return CGPUResourceManage::UninitializeDevice();
}

HRESULT CDepthOfField::Validate() {
  HRESULT hr = CGPUResourceManage::Validate();
  if (FAILED(hr)) return hr;
  // Tests the normalized record against the frame buffer again; whatever the reason for the
  // refusal, the answer is E_FAIL.
  if (FAILED(ValidateInitParam(m_pFrameBuffer, &m_dofParam))) return E_FAIL;
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    const CRenderTexture* r = m_pDOFLevelParam[i].m_pResult;
    if (r == nullptr || r->GetDesc().Format == DXGI_FORMAT_UNKNOWN) return E_FAIL;
  }
  return S_OK;
}

// Returns the level textures to where CreateLevelTextures() got them and drops the records. It
// needs m_dofParam as it was when they were built, and m_pTextureUtil still held, since the shared
// pool is reached through it. Half-built levels are fine, as empty slots are skipped.
void CDepthOfField::ReleaseLevels() {
  CRenderTexturePool* shared = m_pTextureUtil != nullptr ? m_pTextureUtil->GetTexturePool() : nullptr;
  const bool alternate = m_dofParam.m_bAlternateLevelTextures != 0;
  // These two are plain pointers used for comparisons and are dropped without a release, before
  // the textures they may point to are given back.
  m_pScatterClearedFrontSource = nullptr;
  m_pScatterFrontStart = nullptr;
  for (int32_t i = 0; m_pDOFLevelParam != nullptr && i < m_nDOFLevelParams; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    // A source marked as not pooled is not handed back to the pool; the record just forgets it.
    if (L.m_pSource != nullptr && L.m_bSourceNotPooled == 0 && m_pApertureFilterSharedLevelSourcePool != nullptr) {
      m_pApertureFilterSharedLevelSourcePool->ReleaseTexture(L.m_pSource);
    }
    L.m_pSource = nullptr;
    if (L.m_apPassTexture != nullptr) {
      for (int32_t j = 0; j < L.m_nPasses; ++j) {
        if (L.m_apPassTexture[j] != nullptr && shared != nullptr) shared->ReleaseTexture(L.m_apPassTexture[j]);
      }
      FreeKitArray(L.m_apPassTexture);
    }
    if (L.m_apHighResolutionSource != nullptr) {
      if (L.m_apHighResolutionSource[0] != nullptr && shared != nullptr) {
        shared->ReleaseTexture(L.m_apHighResolutionSource[0]);
      }
      FreeKitArray(L.m_apHighResolutionSource);
    }
    // Only the owning slots are released. With alternate textures m_pResult and
    // m_pResultMaskedBackground are aliases, and releasing them too would drop a reference twice.
    if (alternate) {
      ReleaseRef(L.m_pResultSmall);
      ReleaseRef(L.m_pResultLarge);
      ReleaseRef(L.m_pResultMaskedBackgroundSmall);
      ReleaseRef(L.m_pResultMaskedBackgroundLarge);
    } else {
      ReleaseRef(L.m_pResult);
      ReleaseRef(L.m_pResultMaskedBackground);
    }
    L.m_pResult = L.m_pResultMaskedBackground = nullptr;
    // Includes the third slot, which holds a reference of its own even where it repeats the
    // second.
    for (CRenderTexture*& t : L.m_apSourceMaskedBackground) ReleaseRef(t);
    ReleaseRef(L.m_pResultMergedScatter);
    ReleaseRef(L.m_pResultMergedScatterBackground);
  }
  FreeKitArray(m_pDOFLevelParam);
  m_nDOFLevelParams = 0;
}

// Undoes InitializeSystemObjects() and can run on a partly built object. The borrowed textures go
// back first and the shared texture utility is let go after them, because their pool belongs to
// it.
HRESULT CDepthOfField::ReleaseSystemObjects() {
  ReleaseLevels();
  // Drops either the object's own texture or the extra reference taken on the caller's frame
  // buffer. m_pFrameBuffer itself took no reference in Initialize() and is simply cleared further
  // down.
  ReleaseRef(m_pApertureFrameBuffer);
  ReleaseScatterLevelTextures();
  CRenderTexturePool* shared = m_pTextureUtil != nullptr ? m_pTextureUtil->GetTexturePool() : nullptr;
  if (m_apFrameBufferLevel != nullptr) {
    for (int32_t i = 0; i < m_nFrameBufferLevels; ++i) {
      if (m_apFrameBufferLevel[i] != nullptr && shared != nullptr) shared->ReleaseTexture(m_apFrameBufferLevel[i]);
    }
    FreeKitArray(m_apFrameBufferLevel);
  }
  m_nFrameBufferLevels = 0;
  if (m_pApertureFilterSharedLevelSourcePool != nullptr) {
    m_pApertureFilterSharedLevelSourcePool->Uninitialize();
    m_pApertureFilterSharedLevelSourcePool->Release();
    m_pApertureFilterSharedLevelSourcePool = nullptr;
  }
  if (m_pTextureUtil != nullptr) {
    m_pTextureUtil = nullptr;
    CSingleTextureUtil::Release();
  }
  m_bFrameBufferPooled = 0;
  m_pFrameBuffer = nullptr;
  m_uiFrameWidth = m_uiFrameHeight = 0;
  m_eFrameFormat = m_eResultFormat = DXGI_FORMAT_UNKNOWN;
  m_fFrameToBaseRatio = 0.0f;
  m_nMaskedSources = 0;
  m_nFrontLevels = m_nBackLevels = m_nFrontMaskLevels = m_nBackMaskLevels = m_nLevels = 0;
  m_bInitialized = 0;
  return CGPUResourceManage::ReleaseSystemObjects();
}

HRESULT CDepthOfField::ClearTextures(const float* color) {
  // A colour that is not a number or infinite would reach every level the next frame blends.
  if (color != nullptr && !std::all_of(color, color + 4, [](float v) { return std::isfinite(v); })) {
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  auto clear = [&](CRenderTexture* t) {
    if (t != nullptr) hr = t->ClearAllLevels(color);
  };
  if (m_pApertureFilterSharedLevelSourcePool != nullptr) hr = m_pApertureFilterSharedLevelSourcePool->ClearTextures(color);
  // Skipped when this is the caller's frame buffer, whose picture is not to be wiped here.
  if (m_pApertureFrameBuffer != m_pFrameBuffer) clear(m_pApertureFrameBuffer);
  for (int32_t i = 0; i < m_nFrameBufferLevels; ++i) clear(m_apFrameBufferLevel[i]);
  const bool alternate = m_dofParam.m_bAlternateLevelTextures != 0;
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    // Goes through the owning slots, as the release does, so the aliases do not cause a second
    // clear.
    if (alternate) {
      clear(L.m_pResultSmall);
      clear(L.m_pResultLarge);
    } else {
      clear(L.m_pResult);
    }
    for (CRenderTexture* t : L.m_apSourceMaskedBackground) clear(t);
    if (alternate) {
      clear(L.m_pResultMaskedBackgroundSmall);
      clear(L.m_pResultMaskedBackgroundLarge);
    } else {
      clear(L.m_pResultMaskedBackground);
    }
    clear(L.m_pResultMergedScatter);
    clear(L.m_pResultMergedScatterBackground);
  }
  return ClearScatterTextures(color, hr);
}

// Finds the narrowest texture that is still at least as wide as asked, first in the reduced frame
// chain, then among the front level sources. Both are walked from wide to narrow. The result is
// null when nothing is wide enough, and it carries no extra reference for the caller.
CRenderTexture* CDepthOfField::FindLevelTextureForSize(uint32_t width) const {
  CRenderTexture* found = nullptr;
  bool stopped = false;
  for (int32_t i = 0; i < m_nFrameBufferLevels && !stopped; ++i) {
    CRenderTexture* t = m_apFrameBufferLevel[i];
    if (t == nullptr) continue;
    if (t->GetDesc().Width >= width) {
      found = t;
    } else {
      // The chain has become too narrow, so the last match is the best one. With levels 1920 and
      // 960 and a request for 1000, the 1920 level is returned.
      stopped = true;
    }
  }
  // The level sources are considered only when the whole chain was wide enough. Flags of exactly 8
  // rule them out; this compares the full value, not the bit.
  if (stopped || m_uiEdgeQualityFlags == 8u) return found;
  for (int32_t i = 0; i < std::min(m_nFrontLevels, m_nDOFLevelParams); ++i) {
    CRenderTexture* t = m_pDOFLevelParam[i].m_pSource;
    if (t == nullptr) continue;
    if (t->GetDesc().Width < width) break;
    // The scatter method took the light its sprites carry out of this source, and every later one
    // is reduced from it: whoever takes the picture from here would miss those lights.
    if (t == m_pScatterClearedFrontSource) break;
    found = t;
  }
  return found;
}

// Gives the filter's width in taps, or 0 for a level that does not exist. Under the scatter
// method, a level not using the full scatter level takes a fixed width by its aperture level:
// level 2 gives 9. In the other cases, and for an aperture level outside the table, the record's
// m_iRadius answers.
int32_t CDepthOfField::GetLevelApertureDiameter(int32_t level, bool flag) const {
  if (m_pDOFLevelParam == nullptr || level < 0 || level >= m_nDOFLevelParams) return 0;
  const DOF_LEVELPARAM& L = m_pDOFLevelParam[level];
  if (m_dofParam.m_bScatterMethodMode != 0 && !UsesFullScatterLevel(level, flag)) {
    static constexpr int32_t kDiameter[4] = {3, 5, 9, 17};
    if (L.m_iApertureLevel >= 0 && L.m_iApertureLevel <= 3) return kDiameter[L.m_iApertureLevel];
  }
  return L.m_iRadius;
}

// The same record and result tests as Validate(), but without the base class's check and with a
// plain yes or no.
bool CDepthOfField::IsLevelResultReady() const {
  if (FAILED(ValidateInitParam(m_pFrameBuffer, &m_dofParam)) || m_pDOFLevelParam == nullptr) return false;
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    const CRenderTexture* r = m_pDOFLevelParam[i].m_pResult;
    if (r == nullptr || r->GetDesc().Format == DXGI_FORMAT_UNKNOWN) return false;
  }
  return true;
}

}  // namespace PPFX
