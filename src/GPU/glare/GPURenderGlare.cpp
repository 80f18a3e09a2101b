/*
 * Owns the textures and settings of the glare post effect: it creates, checks, clears and releases
 * them, stores tuning values and answers which parts of the effect are on. Initialize() validates
 * the caller's parameters and keeps a raw and a normalized copy; CreateSystemObjects() turns the
 * normalized copy into a texture plan and builds the objects it asks for. Their device side is
 * made in CreateDeviceResources() and dropped in UninitializeDevice(). SetParameterDefaults() runs
 * at the end of creation and overwrites tuning values, so setters belong after Initialize(). The
 * queries combine the active glare definition, the glare strength and the presence of the
 * textures.
 */
#include "GPURenderGlare.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffect.h"
#include "GPURenderTextureArray.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "ppfxLog.h"

// Handed to AllocateKitArray() together with __LINE__ to mark the place of an allocation. It is a
// fixed text, so it does not change with the build directory as __FILE__ could.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlare.cpp"

namespace PPFX {

namespace {

// Angles in this code are in radians.
constexpr float kPi = 3.14159265f;
// tan(22.5 degrees), the half-angle tangent of a 45 degree field of view; it is the fallback
// wherever a field of view is missing or not positive.
constexpr float kTanPiOver8 = 0.41421356f;

// Takes the pointer by reference so that the field or array slot itself becomes null. A second
// call then does nothing, which lets teardown run over a partly built or already released set.
template <class T>
void DeleteManager(T*& object) {
  if (object == nullptr) return;
  object->Release();
  object = nullptr;
}

// Describes a texture with one mip level and one sample; callers that need other flags change the
// returned copy. The format comes in as an integer because the init parameters store it that way.
RenderTextureDesc MakeDesc(uint32_t flags, uint32_t width, uint32_t height, int32_t format) {
  RenderTextureDesc desc;
  desc.Flags = flags;
  desc.Width = width;
  desc.Height = height;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.MipLevels = 1;
  desc.MultisampleCount = 1;
  desc.MultisampleQuality = 0;
  return desc;
}

// A render-texture array whose entries alternate their flags under GLARE_INITFLAG_ALTERNATE_ENTRIES.
HRESULT InitializeArray(CRenderTextureArray* array, int32_t count, uint32_t initFlags, GlareTextureKind kind,
                        uint32_t width, uint32_t height, int32_t format) {
  // A null array here means that its allocation failed, hence the out-of-memory code rather than
  // an argument error.
  if (array == nullptr) return E_OUTOFMEMORY;
  // The upper limit is the size of descs below; a larger count would write past it. The star array
  // asks for nMaxStarLines + 2 entries, so 16 lines need 18.
  if (count <= 0 || count > 64) return E_INVALIDARG;
  RenderTextureDesc descs[64];
  for (int32_t i = 0; i < count; ++i) {
    // The entry index goes into the flag planning, so neighbouring entries can get different
    // flags. This is why the array is built from separate descriptions and not from one shared
    // one.
    descs[i] = MakeDesc(GlarePlanTextureFlags(initFlags, kind, i), width, height, format);
  }
  return array->Initialize(count, descs, 0, false, 0);
}

CRenderTexture* NewTexture(const TFXString& name, const char* tag) {
  return PFX_NEW(tag) CRenderTexture(name.GetBuffer());
}

CRenderTextureArray* NewArray(const TFXString& name, const char* tag) {
  return PFX_NEW(tag) CRenderTextureArray(name.GetBuffer());
}

// A null object stands for an option that was not created and counts as success, so callers can
// run through a list of optional textures without testing each. Failures pass through unchanged,
// while other success codes become S_OK.
HRESULT InitializeTextureDevice(CGPUResourceManage* object, IGPUDevice* device) {
  if (object == nullptr) return S_OK;
  const HRESULT hr = object->InitializeDevice(device);
  return hr < 0 ? hr : S_OK;
}

void UninitializeTextureDevice(CGPUResourceManage* object) {
  if (object != nullptr) object->UninitializeDevice();
}

// The shared utility effect keeps the textures of the last passes bound to its sampler array and
// hands every bound one to the next program; before this object's textures go, none may stay there.
void ForgetBoundTextures() {
  CTextureUtil* util = CSingleTextureUtil::GetInstance();
  IGPUEffect* effect = util != nullptr ? util->m_shaderSet.m_pEffect : nullptr;
  if (effect == nullptr) return;
  for (uint32_t handle : util->m_shaderSet.m_ahsamp2D_Texture) {
    if (handle != 0) effect->SetTexture(handle, nullptr);
  }
}

// A setter's values: one that is not finite has no glare to draw (the passes would spread NaN or an
// infinity over the frame), so the setter refuses it and keeps what it had.
bool Finite(std::initializer_list<float> values) {
  // A NaN has to be caught here because comparisons with NaN are false: a setter's own x <= 0.0f
  // test would let it through and store it.
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}
// Null counts as finite, since several setters read a null array as "keep the current value".
// Callers that need the array must test for null themselves.
bool FiniteArray(const float* values, size_t n) {
  return values == nullptr || std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}

}  // namespace

// Fills a 64 x 64 one-byte mask, so the buffer must hold 4096 bytes. The rows are packed without
// padding: x = 3, y = 2 lands at 2 * 64 + 3 = 131.
void GlareBuildTrimCircle(uint8_t* bytes) {
  const float texel[2] = {1.0f / 64.0f, 1.0f / 64.0f};
  float inner = 0.5f;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      // Samples at texel centres: x = 0 gives 0.5 / 64 = 0.0078125 and x = 63 gives 0.9921875, so
      // the mask is symmetric around 0.5.
      const float uv[2] = {(static_cast<float>(x) + 0.5f) / 64.0f, (static_cast<float>(y) + 0.5f) / 64.0f};
      float colour[4];
      GPUTexUtil_FillRadiusFade(colour, uv, texel, &inner);
      // Only the top byte of the packed colour is kept, because the target texture has a single
      // 8-bit channel.
      bytes[y * 64 + x] = static_cast<uint8_t>(PackColorARGB8(colour) >> 24);
    }
  }
}

// Takes a hold on the shared glare tables for the whole life of the object, paired with the
// release in the destructor. No texture is made here; that waits for Initialize().
CRenderGlare::CRenderGlare(const char* name) : CGPUResourceManage(nullptr) {
  HoldGlareDefTables();
  // An empty name is treated like a null one. The resulting m_strName later becomes the prefix of
  // the names of the textures.
  SetName("CRenderGlare", name != nullptr && name[0] != '\0' ? name : nullptr);
  ResetFields();
}

// Uninitialize() has to be called here and not be left to the base destructor: by then the
// overrides of this class can no longer be reached through virtual calls. The table hold goes
// last, after the teardown that may still use this object's state.
CRenderGlare::~CRenderGlare() {
  Uninitialize();
  ReleaseGlareDefTableHold();
}

// Puts plain values back to their start state and frees nothing. It zeroes m_nBloomLevels, which
// bounds the loops over the bloom arrays, so those arrays must be released before it runs.
void CRenderGlare::ResetFields() {
  m_InitParam = GLARE_INITPARAM{};
  m_Param = GLARE_INITPARAM{};
  m_nBloomLevels = 0;
  for (int32_t& f : m_aiDownsampleFilter) f = 0;
  m_iActiveView = 0;
  m_fTanHalfFov = kTanPiOver8;
  m_afViewOffset[0] = m_afViewOffset[1] = 0.0f;
  // Kept in step with m_fTanHalfFov: 2 * atan(0.41421356) is about 0.785, or 45 degrees. Code that
  // changes one of the two must change the other.
  m_fFieldOfView = 2.0f * std::atan(kTanPiOver8);
  m_fExposureRatio = 1.0f;
  m_fExposure = 1.0f;
  m_fThreshold = 1.0f;
  m_fCurrentRemapRange = 64.0f;
  m_nActiveLightShafts = 0;
  m_pCurrentGlareSource = nullptr;
  m_pGlareOutput = nullptr;
}

// Can be called again to rebuild with new parameters. Validation comes first, so a refused call
// returns before the teardown and leaves the existing textures and settings as they were; the
// caller gets E_INVALIDARG whatever the validator's own code was.
HRESULT CRenderGlare::Initialize(const GLARE_INITPARAM& param) {
  const HRESULT valid = ValidateInitParam(param);
  if (valid < 0) {
    PPFX_ERROR("CRenderGlare::Initialize(): ValidateInitParam() failed (0x%x: %s).\n", static_cast<unsigned>(valid),
               GetErrorCodeName(valid));
    return E_INVALIDARG;
  }
  // Remembered before the teardown so that the rebuilt object can return to the same device;
  // CreateSystemObjects() also uses it to ask for a source format.
  m_pRememberedDevice = m_pGPUDevice;
  CGPUResourceManage::Uninitialize();
  // Stored after the teardown, because ResetFields() clears both copies. m_InitParam keeps the
  // caller's values, while m_Param is normalized and completed during creation and is the one the
  // rest of the code reads.
  m_InitParam = param;
  m_Param = param;
  HRESULT hr = CreateSystemObjects();
  // The device side is attached only if creation succeeded and there was a device before. Without
  // one the object stays initialized and waits for InitializeDevice().
  if (hr >= 0 && m_pRememberedDevice != nullptr) hr = ResetDevice(m_pRememberedDevice);
  return hr < 0 ? hr : S_OK;
}

// Allocates the wrapper objects first and then gives them their sizes and formats. A failure of a
// required object returns at once and leaves the finished ones in their fields, where
// ReleaseSystemObjects() finds them; failures of the star, ghost, afterimage and multi-shaft
// arrays are only logged.
HRESULT CRenderGlare::CreateSystemObjects() {
  // Must come before anything is read from m_Param, since the plan, the level count and the
  // texture sizes below are all taken from the normalized values.
  NormalizeInitParam(m_Param);
  m_nBloomLevels = m_Param.nBloomLevels;
  m_fStarSourceBlend = m_Param.fStarSourceBlend;
  if (m_Param.eSourceFormat == 0) {
    // Without a device nothing can be asked: the float format every device renders to.
    static const DXGI_FORMAT candidates[] = {DXGI_FORMAT(10), DXGI_FORMAT(10), DXGI_FORMAT(11), DXGI_FORMAT(24),
                                             DXGI_FORMAT(28), DXGI_FORMAT(87), DXGI_FORMAT(88)};
    // Source format 0 asks for an automatic choice. It has to be settled before the plan and the
    // descriptions, because they take the format from m_Param.
    m_Param.eSourceFormat =
        m_pRememberedDevice != nullptr
            ? static_cast<int32_t>(
                  m_pRememberedDevice->GetFirstSupportedFormat(0x20001, 3, candidates, 7, DXGI_FORMAT(10)))
            : 10;
  }
  // A reference and not a copy, so later writes to m_Param, such as the corrected light shaft
  // count, are visible through p as well.
  const GLARE_INITPARAM& p = m_Param;
  GlareTextureSetPlan plan;
  GlarePlanTextureSet(p, &plan);
  const TFXString& base = m_strName;
  const uint32_t W = p.uiWidth, H = p.uiHeight;
  // With light shafts on, source entries 0 to 2 and the downsample chain take the light shaft
  // format; entry 3 and the bloom levels stay with eSourceFormat.
  const int32_t sourceFormat = p.bLightShaft != 0 ? p.eLightShaftFormat : p.eSourceFormat;

  m_pGlareSource = NewArray(base + "::m_pGlareSource", "CRenderGlare::m_pGlareSource");
  m_pGlareResult = NewTexture(base + "::m_pGlareResult", "CRenderGlare::m_pGlareResult");
  if (p.bAntialiasResult != 0) {
    m_pGlareResultAntialias = NewTexture(base + "::m_pGlareResultAntialias", "CRenderGlare::m_pGlareResultAntialias");
  }
  if (p.bLensDistortionFalloffResult != 0) {
    m_pGlareResultLensDistortionFalloff = NewTexture(base + "::m_pGlareResultLensDistortionFalloff",
                                                     "CRenderGlare::m_pGlareResultLensDistortionFalloff");
  }
  // A planned width of 0 means that no upsampled result is wanted. The pointer then stays null,
  // and SetParameterDefaults() reads that as an upsample weight of 0.
  if (plan.uiUpsampleWidth > 0) {
    m_pGlareResultUpsample = NewTexture(base + "::m_pGlareResultUpsample", "CRenderGlare::m_pGlareResultUpsample");
  }
  m_ppBloomGeneration = AllocateKitArray<CRenderTextureArray*>(static_cast<uint32_t>(plan.nLevels), PPFX_SOURCE_FILE,
                                                               __LINE__, "CRenderGlare::m_ppBloomGeneration");
  // Runs parallel to m_ppBloomGeneration: record i describes array i and caches pointers to its
  // entries. The records do not own those textures, so they are of no use once the arrays are
  // released.
  m_pLevels = AllocateKitArray<GlareLevelRecord>(static_cast<uint32_t>(plan.nLevels), PPFX_SOURCE_FILE, __LINE__,
                                                 "CRenderGlare::m_pLevels");
  if (m_ppBloomGeneration == nullptr || m_pLevels == nullptr) return E_OUTOFMEMORY;
  for (int32_t i = 0; i < plan.nLevels; ++i) {
    m_ppBloomGeneration[i] = NewArray(base + "::m_ppBloomGeneration[" + TFXString(i) + "]",
                                      "CRenderGlare::m_ppBloomGeneration[]");
  }
  m_pBloomResult = NewTexture(base + "::m_pBloomResult", "CRenderGlare::m_pBloomResult");

  // The source downsample chain comes from the shared pool.
  if (plan.nChain > 0) {
    // Acquire() is matched by the Release() at the end of this block, and only when it returned an
    // instance.
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    CRenderTexturePool* pool = util != nullptr ? util->GetTexturePool() : nullptr;
    m_ppChain = AllocateKitArray<CRenderTexture*>(static_cast<uint32_t>(plan.nChain), PPFX_SOURCE_FILE, __LINE__,
                                                  "CRenderGlare::m_ppChain");
    if (pool != nullptr && m_ppChain != nullptr) {
      const int32_t chainFormat = p.bLightShaft != 0 ? p.eLightShaftFormat : p.eSourceFormat;
      for (int32_t i = 0; i < plan.nChain; ++i) {
        const uint32_t flags = GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kChain, i);
        // Stops at the first texture the pool cannot give. The chain is then shorter but has no
        // gaps, and creation goes on; code that walks it must use m_nChain and not the planned
        // length.
        if (pool->AllocateTexture(&m_ppChain[i], plan.chainWidth[i], plan.chainHeight[i],
                                  static_cast<DXGI_FORMAT>(chainFormat), true, flags, 0xFFFFFFFFu) < 0) {
          m_ppChain[i] = nullptr;
          break;
        }
        // Counts only textures really obtained. If the plan asks for 5 and the fourth fails,
        // m_nChain is 3, and that is also the number handed back to the pool on release.
        ++m_nChain;
      }
    }
    if (util != nullptr) CSingleTextureUtil::Release();
  }

  // The anamorphic flare shares the star line array, so both effects exist only when at least one
  // star line is allowed.
  if (p.nMaxStarLines > 0) {
    m_pStarGeneration = NewArray(base + "::m_pStarGeneration", "CRenderGlare::m_pStarGeneration");
    m_pStarResult = NewTexture(base + "::m_pStarResult", "CRenderGlare::m_pStarResult");
    m_pAnamorphicFlareResult =
        NewTexture(base + "::m_pAnamorphicFlareResult", "CRenderGlare::m_pAnamorphicFlareResult");
  }
  if (p.bGhost != 0) m_pGhostGeneration = NewArray(base + "::m_pGhostGeneration", "CRenderGlare::m_pGhostGeneration");
  // Light shafts switched on with a count of 0 still get one record; switched off, the count is
  // forced to 0 whatever the caller passed. A request for 3 stays 3.
  m_Param.nLightShafts = p.bLightShaft != 0 ? std::max(p.nLightShafts, 1) : 0;
  m_nLightShafts = m_Param.nLightShafts;
  if (p.bLightShaft != 0) {
    m_pLightShaftBlurSource = NewTexture(base + "::m_pLightShaftBlurSource", "CRenderGlare::m_pLightShaftBlurSource");
    m_pLightShaftResult = NewTexture(base + "::m_pLightShaftResult", "CRenderGlare::m_pLightShaftResult");
    // A single shaft gets no array of per-shaft textures, so a null m_pLightShaftGeneration is
    // normal even while light shafts are on.
    if (m_nLightShafts > 1) {
      m_pLightShaftGeneration = NewArray(base + "::m_pLightShaftGeneration", "CRenderGlare::m_pLightShaftGeneration");
    }
    m_pLightShafts = AllocateKitArray<GlareLightShaftRecord>(static_cast<uint32_t>(m_nLightShafts), PPFX_SOURCE_FILE,
                                                             __LINE__, "CRenderGlare::m_pLightShafts");
  }
  if (p.bAfterimage != 0) {
    m_ppAfterimageGeneration = AllocateKitArray<CRenderTextureArray*>(
        static_cast<uint32_t>(p.nAfterimageViews), PPFX_SOURCE_FILE, __LINE__, "CRenderGlare::m_ppAfterimageGeneration");
    if (m_ppAfterimageGeneration != nullptr) {
      // Set only once the pointer array exists, so loops bounded by m_nAfterimageArrays do not
      // index a null array. Single slots can still be null and are tested one by one.
      m_nAfterimageArrays = p.nAfterimageViews;
      for (int32_t v = 0; v < p.nAfterimageViews; ++v) {
        m_ppAfterimageGeneration[v] = NewArray(base + "::m_ppAfterimageGeneration[" + TFXString(v) + "]",
                                               "CRenderGlare::m_ppAfterimageGeneration[]");
      }
    }
  }

  // The source entries.
  if (m_pGlareSource == nullptr) return E_OUTOFMEMORY;
  {
    // The fourth entry exists only when star source blending is used. descs[3] is filled in either
    // case, but Initialize() is told to read only the first count entries.
    const int32_t count = p.fStarSourceBlend > 0.0f ? 4 : 3;
    RenderTextureDesc descs[4];
    descs[0] = MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kSourceEntry0, 0), W, H, sourceFormat);
    descs[1] = MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kSourceEntry, 1), W, H, sourceFormat);
    // Without a modulator entry 1 is marked as disabled instead of being left out, so entries 2
    // and 3 keep their fixed positions.
    if (p.bModulator == 0) descs[1].Flags = (descs[1].Flags & ~8u) | RENDERTEXTURE_FLAG_DISABLED;
    descs[2] = MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kSourceEntry, 2), W, H, sourceFormat);
    descs[3] = MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kSourceEntry, 3), W, H, p.eSourceFormat);
    const HRESULT hr = m_pGlareSource->Initialize(count, descs, 0, false, 0);
    if (hr < 0) return hr;
  }

  // The single textures; any failure ends creation.
  struct Single {
    CRenderTexture* texture;
    GlareTextureKind kind;
    uint32_t width, height;
  } singles[] = {
      {m_pGlareResult, GlareTextureKind::kResult, W, H},
      {m_pGlareResultLensDistortionFalloff, GlareTextureKind::kResult, W, H},
      {m_pGlareResultAntialias, GlareTextureKind::kResult, W, H},
      {m_pGlareResultUpsample, GlareTextureKind::kResult, plan.uiUpsampleWidth, plan.uiUpsampleHeight},
      {m_pBloomResult, GlareTextureKind::kBloomResult, W, H},
      {m_pStarResult, GlareTextureKind::kBloomResult, W, H},
      {m_pAnamorphicFlareResult, GlareTextureKind::kBloomResult, W, H},
  };
  // Options that were not created are null and skipped. That would also hide a failed allocation,
  // so the two results that must exist are tested after the loop.
  for (const Single& s : singles) {
    if (s.texture == nullptr) continue;
    const HRESULT hr = s.texture->Initialize(
        MakeDesc(GlarePlanTextureFlags(p.uiFlags, s.kind, 0), s.width, s.height, p.eResultFormat));
    if (hr < 0) return hr;
  }
  if (m_pGlareResult == nullptr || m_pBloomResult == nullptr) return E_OUTOFMEMORY;

  // The bloom levels.
  for (int32_t i = 0; i < plan.nLevels; ++i) {
    const GlareLevelPlan& level = plan.levels[i];
    CRenderTextureArray* array = m_ppBloomGeneration[i];
    if (array == nullptr) return E_OUTOFMEMORY;
    RenderTextureDesc descs[4];
    for (int32_t e = 0; e < level.nEntries; ++e) {
      // Entry 3 has twice the width and height of its level: for a 240 x 135 level it is 480 x
      // 270, while entries 0 to 2 stay at 240 x 135. descs limits a level to four entries.
      const uint32_t factor = e == 3 ? 2u : 1u;
      descs[e] = MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kBloomEntry, e), level.uiWidth * factor,
                          level.uiHeight * factor, p.eSourceFormat);
    }
    const HRESULT hr = array->Initialize(level.nEntries, descs, 0, false, 0);
    if (hr < 0) return hr;
    GlareLevelRecord& record = m_pLevels[i];
    record.nReduction = level.nReduction;
    record.fScale = level.fScale;
    record.fWeightScale = level.fWeightScale;
    record.pEntry0 = array->GetRenderTexture(0);
    record.pEntry1 = array->GetRenderTexture(1);
    record.pDoubleSize = level.nEntries == 4 ? array->GetRenderTexture(3) : nullptr;
    // A reduced level reads from its own entry 2. A level with reduction 0 has the size of the
    // source, so it takes entry 2 of the source array directly and needs no copy. The source array
    // must therefore be initialized before this loop.
    record.pInput = level.nReduction > 0 ? array->GetRenderTexture(2) : m_pGlareSource->GetRenderTexture(2);
  }

  // The optional arrays only log their failures.
  if (m_pStarGeneration != nullptr) {
    // Two entries more than there are star lines; CreateDeviceResources() gives these last two a
    // different sampler filter.
    const HRESULT hr = InitializeArray(m_pStarGeneration, p.nMaxStarLines + 2, p.uiFlags, GlareTextureKind::kStarEntry,
                                       W, H, p.eResultFormat);
    if (hr < 0) {
      PPFX_ERROR("CRenderGlare::CreateSystemObjects(): m_pStarGeneration->Initialize() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
    }
  }
  if (m_pGhostGeneration != nullptr) {
    // Both ghost entries share one description, so the flags planned for index 0 apply to the two
    // of them.
    const HRESULT hr =
        m_pGhostGeneration->InitializeWith(2, GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kGhostEntry, 0), W, H,
                                           static_cast<DXGI_FORMAT>(p.eResultFormat), 1, 1, 0, DXGI_FORMAT_UNKNOWN, 0, 0);
    if (hr < 0) {
      PPFX_ERROR("CRenderGlare::CreateSystemObjects(): m_pGhostGeneration->Initialize() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
    }
  }
  for (int32_t v = 0; v < m_nAfterimageArrays; ++v) {
    // A slot whose allocation failed is passed over; InitializeAfterimage() later refuses that
    // view with E_INVALIDARG when it is asked for by index.
    if (m_ppAfterimageGeneration[v] == nullptr) continue;
    const HRESULT hr = m_ppAfterimageGeneration[v]->InitializeWith(
        2, GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kAfterimageEntry, 0), W, H,
        static_cast<DXGI_FORMAT>(p.eResultFormat), 1, 1, 0, DXGI_FORMAT_UNKNOWN, 0, 0);
    if (hr < 0) {
      PPFX_ERROR("CRenderGlare::CreateSystemObjects(): m_ppAfterimageGeneration[%d]->Initialize() failed (0x%x: %s).\n",
                 static_cast<int>(v), static_cast<unsigned>(hr), GetErrorCodeName(hr));
    }
  }
  if (p.bLightShaft != 0) {
    // The blur source and the result are required once light shafts are on, so their failure ends
    // creation, unlike that of the per-shaft array below.
    if (m_pLightShaftBlurSource == nullptr || m_pLightShaftResult == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = m_pLightShaftBlurSource->Initialize(
        MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kLightShaftBlurSource, 0), W, H, p.eResultFormat));
    if (hr < 0) return hr;
    hr = m_pLightShaftResult->Initialize(
        MakeDesc(GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kResult, 0), W, H, p.eResultFormat));
    if (hr < 0) return hr;
    if (m_pLightShaftGeneration != nullptr) {
      hr = m_pLightShaftGeneration->InitializeWith(
          m_nLightShafts, GlarePlanTextureFlags(p.uiFlags, GlareTextureKind::kLightShaftEntry, 0), W, H,
          static_cast<DXGI_FORMAT>(p.eResultFormat), 1, 1, 0, DXGI_FORMAT_UNKNOWN, 0, 0);
      if (hr < 0) {
        PPFX_ERROR("CRenderGlare::CreateSystemObjects(): m_pLightShaftGeneration->Initialize() failed (0x%x: %s).\n",
                   static_cast<unsigned>(hr), GetErrorCodeName(hr));
      }
    }
  }
  // Runs last because the defaults depend on what was built: the upsample weight looks at its
  // texture and the loop over the shafts needs their records.
  SetParameterDefaults();
  return S_OK;
}

// Overwrites the tuning values, so anything set before Initialize() is lost for the fields listed
// here. It needs a normalized m_Param and the objects from CreateSystemObjects().
void CRenderGlare::SetParameterDefaults() {
  // Indexed by remap class in the order default, 16-bit, 10-bit, 8-bit, the same order the setters
  // use. GetDefaultRemapRange() repeats these numbers, so a change here must be made there too.
  const float ranges[4] = {64.0f, 2048.0f, 128.0f, 64.0f};
  std::memcpy(m_afRemapRange, ranges, sizeof(ranges));
  for (float& f : m_afRemapFactor) f = 1.0f;
  // The working filters start from the init parameters; SetDownsampleFilters() goes back to the
  // same source when it is given -1.
  for (int32_t i = 0; i < 3; ++i) m_aiDownsampleFilter[i] = m_Param.eDownsampleFilter[i];
  m_iActiveView = 0;
  m_bVignette = 1;
  m_fVignetteScale = 1.0f;
  m_fVignetteFovBlend = 0.05f;
  m_bOpticalVignetting = 0;
  m_afOpticalVignetting[0] = 1.0f;
  m_afOpticalVignetting[1] = m_afOpticalVignetting[2] = 0.0f;
  m_bAnamorphicFlare = 0;
  m_fFlareIntensity = m_fFlareLengthScale = m_fFlareGhostIntensity = 1.0f;
  const float flare[4] = {0.2f, 0.2f, 1.0f, 0.0f}, flareGhost[4] = {0.2f, 0.5f, 1.0f, 0.0f};
  std::memcpy(m_afFlareColor, flare, sizeof(flare));
  std::memcpy(m_afFlareGhostColor, flareGhost, sizeof(flareGhost));
  m_fGhostSizeVariation = 1.0f;
  m_fBloomFalloffBase = m_fBloomSecondFalloffBase = 1.0f;
  m_fBloomLuminanceGamma = m_fStarLuminanceGamma = 1.0f;
  m_fStarSizeExponent = 0.5f;
  m_fBloomSizeScale = 1.0f;
  m_fBloomGaussianCutoff = 0.01f;
  m_fStarAttenuationThreshold = 0.001f;
  m_bSrgbWriteRequest = 0;
  m_bLensDistortion = 0;
  // The order is that of the arguments of SetLensDistortionParameters() without the axis, which
  // has its own field. The defaults are thus a 45 degree field of view, the configured aspect
  // ratio, amount 1, switch and lower angle 0, upper angle pi, angle scale pi / 3, edge 0.1, lens
  // value 0.25 and zoom 1.
  const float lens[10] = {kPi / 4.0f, m_Param.fAspectNumerator / m_Param.fAspectDenominator,
                          1.0f, 0.0f, 0.0f, kPi, kPi / 3.0f, 0.1f, 0.25f, 1.0f};
  std::memcpy(m_afLensDistortion, lens, sizeof(lens));
  m_iLensDistortionAxis = 1;
  m_iResultHDREncoding = 0;
  m_fHDREncodingRange = 16.0f;
  m_fHDREncodingScale = 1.0f;
  // Without an upsample texture the weight is 0, whatever scale the parameters hold.
  m_fUpsampleWeight = m_pGlareResultUpsample != nullptr ? m_Param.fUpsampleScale : 0.0f;
  // The null test also covers light shafts being off, when no records are allocated.
  for (int32_t i = 0; m_pLightShafts != nullptr && i < m_nLightShafts; ++i) {
    GlareLightShaftRecord& r = m_pLightShafts[i];
    for (float& c : r.afColor) c = 1.0f;
    r.fMaskThreshold = 0.25f;
    r.fMaskParameterA = r.fMaskParameterB = 1.0f;
    r.fStreakLength = 1.0f;
    r.fMaskParameterC = 1.0f;
    r.fCoronaStrength = 0.4f;
    r.fCoronaParameter1 = 0.4f;
    r.fCoronaParameter2 = 1.0f;
    r.fCoronaParameter3 = 0.2617994f;
    for (float& c : r.afTint) c = 1.0f;
    r.afScreenPosition[0] = r.afScreenPosition[1] = 0.5f;
    r.fDepthParameter = 0.999f;
  }
  m_nActiveLightShafts = 0;
}

// The base class takes the device first, since CreateDeviceResources() reads it from m_pGPUDevice.
// If no device is set after that, there is nothing to build and the call still succeeds.
HRESULT CRenderGlare::InitializeDevice(IGPUDevice* device) {
  const HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (hr < 0) return hr;
  if (m_pGPUDevice == nullptr) return S_OK;
  return CreateDeviceResources();
}

// Attaches the device to the objects that exist and stops at the first failure, leaving the
// earlier ones attached; UninitializeDevice() accepts such a partial state. Sampler settings live
// on the device textures, so they are applied here after each array is attached and again whenever
// the device side is rebuilt.
HRESULT CRenderGlare::CreateDeviceResources() {
  IGPUDevice* device = m_pGPUDevice;
  if (device == nullptr) return E_FAIL;
  CGPUResourceManage* ordered[] = {m_pGlareSource, m_pGlareResult, m_pGlareResultUpsample, m_pGlareResultAntialias,
                                   m_pGlareResultLensDistortionFalloff};
  for (CGPUResourceManage* object : ordered) {
    const HRESULT hr = InitializeTextureDevice(object, device);
    if (hr < 0) return hr;
  }
  for (int32_t i = 0; m_ppBloomGeneration != nullptr && i < m_nBloomLevels; ++i) {
    const HRESULT hr = InitializeTextureDevice(m_ppBloomGeneration[i], device);
    if (hr < 0) return hr;
  }
  HRESULT hr = InitializeTextureDevice(m_pBloomResult, device);
  if (hr < 0) return hr;
  hr = InitializeTextureDevice(m_pStarGeneration, device);
  if (hr < 0) return hr;
  if (m_pStarGeneration != nullptr) {
    for (int32_t j = 0; j < m_pStarGeneration->m_iCount; ++j) {
      IGPUTexture* texture = m_pStarGeneration->GetEntryTexture(j);
      // The entries for star lines get filter mode 1 and the two extra ones mode 0. With
      // nMaxStarLines = 8 the array has 10 entries: 0 to 7 use mode 1, 8 and 9 use mode 0.
      if (texture != nullptr) texture->SetSamplerStateMode_Filter(j < m_Param.nMaxStarLines ? 1 : 0);
    }
  }
  for (CGPUResourceManage* object : {static_cast<CGPUResourceManage*>(m_pStarResult),
                                     static_cast<CGPUResourceManage*>(m_pAnamorphicFlareResult),
                                     static_cast<CGPUResourceManage*>(m_pGhostGeneration)}) {
    hr = InitializeTextureDevice(object, device);
    if (hr < 0) return hr;
  }
  if (m_pGhostGeneration != nullptr) {
    for (int32_t j = 0; j < m_pGhostGeneration->m_iCount; ++j) {
      IGPUTexture* texture = m_pGhostGeneration->GetEntryTexture(j);
      // Only the first ghost entry gets address mode 1; the other one gets mode 0.
      if (texture != nullptr) texture->SetSamplerStateMode_Address(j == 0 ? 1 : 0);
    }
  }
  for (int32_t v = 0; m_ppAfterimageGeneration != nullptr && v < m_nAfterimageArrays; ++v) {
    hr = InitializeTextureDevice(m_ppAfterimageGeneration[v], device);
    if (hr < 0) return hr;
  }
  for (CGPUResourceManage* object : {static_cast<CGPUResourceManage*>(m_pLightShaftBlurSource),
                                     static_cast<CGPUResourceManage*>(m_pLightShaftResult),
                                     static_cast<CGPUResourceManage*>(m_pLightShaftGeneration)}) {
    hr = InitializeTextureDevice(object, device);
    if (hr < 0) return hr;
  }
  // The mask is made only together with the ghost array, so without ghosts m_pGPUTextureTrimCircle
  // stays null.
  if (m_pGhostGeneration != nullptr) return CreateTrimCircle();
  return S_OK;
}

// Creates the texture, fills it from a temporary buffer and frees the buffer. The old reference is
// dropped first, so a repeated call does not leak the earlier texture.
HRESULT CRenderGlare::CreateTrimCircle() {
  ReleaseRef(m_pGPUTextureTrimCircle);
  const HRESULT hr = m_pGPUDevice->CreateTexture(64, 64, 1, 0, DXGI_FORMAT_R8_UNORM, GPUMULTISAMPLE_NONE, 0,
                                                 &m_pGPUTextureTrimCircle, 0);
  if (hr < 0) {
    PPFX_ERROR(
        "CRenderGlare::CreateDeviceResources(): m_pGPUDevice->CreateTexture(&m_pGPUTextureTrimCircle) failed (0x%x: "
        "%s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  uint8_t* bytes = AllocateKitArray<uint8_t>(64 * 64, PPFX_SOURCE_FILE, __LINE__, "CRenderGlare::TrimCircle");
  if (bytes == nullptr) return E_OUTOFMEMORY;
  GlareBuildTrimCircle(bytes);
  // The result is kept until the buffer is freed, so a failed upload does not leak the buffer.
  const HRESULT set = m_pGPUTextureTrimCircle->SetImage2D(bytes, 0, 0, 1);
  m_pGPUTextureTrimCircle->SetSamplerStateMode(0);
  FreeKitArray(bytes);
  return set < 0 ? set : S_OK;
}

// Drops the device side but keeps the wrapper objects, so another InitializeDevice() can rebuild
// from the same descriptions. Bound textures are forgotten before any of them goes, and the base
// class part comes last.
HRESULT CRenderGlare::UninitializeDevice() {
  ForgetBoundTextures();
  CGPUResourceManage* ordered[] = {m_pGlareSource, m_pBloomResult, m_pGlareResult,
                                   m_pGlareResultLensDistortionFalloff, m_pGlareResultAntialias,
                                   m_pGlareResultUpsample};
  for (CGPUResourceManage* object : ordered) UninitializeTextureDevice(object);
  for (int32_t i = 0; m_ppBloomGeneration != nullptr && i < m_nBloomLevels; ++i) {
    UninitializeTextureDevice(m_ppBloomGeneration[i]);
  }
  UninitializeTextureDevice(m_pStarGeneration);
  UninitializeTextureDevice(m_pStarResult);
  UninitializeTextureDevice(m_pAnamorphicFlareResult);
  UninitializeTextureDevice(m_pGhostGeneration);
  for (int32_t v = 0; m_ppAfterimageGeneration != nullptr && v < m_nAfterimageArrays; ++v) {
    UninitializeTextureDevice(m_ppAfterimageGeneration[v]);
  }
  UninitializeTextureDevice(m_pLightShaftBlurSource);
  UninitializeTextureDevice(m_pLightShaftResult);
  UninitializeTextureDevice(m_pLightShaftGeneration);
  ReleaseRef(m_pGPUTextureTrimCircle);
  return CGPUResourceManage::UninitializeDevice();
}

// Checks the state after creation: the limits of the normalized parameters, the required objects
// and the optional ones that exist. An option that was never created does not make the check fail.
HRESULT CRenderGlare::Validate() {
  HRESULT hr = CGPUResourceManage::Validate();
  if (hr < 0) return hr;
  const GLARE_INITPARAM& p = m_Param;
  // Both sides must be at least 16 texels, and at most 16 bloom levels and 16 star lines are
  // accepted.
  bool ok = p.uiWidth > 15 && p.uiHeight > 15 && p.nBloomLevels <= 16 && p.nMaxStarLines <= 16;
  // The downsample chain starts from the source size, so neither side of it may be 0 when the
  // chain is requested.
  if (p.bSourceDownsampleChain != 0 && (p.uiSourceWidth == 0 || p.uiSourceHeight == 0)) ok = false;
  auto hasEntries = [](const CRenderTextureArray* array) { return array == nullptr || array->m_ppTexture != nullptr; };
  auto hasSurface = [](const CRenderTexture* texture) {
    return texture == nullptr || texture->GetSurface() != nullptr;
  };
  ok = ok && m_pGlareSource != nullptr && m_pGlareSource->m_ppTexture != nullptr && m_ppBloomGeneration != nullptr;
  // Bloom arrays are required, so unlike the optional arrays a null one fails. Testing ok in the
  // loop condition also keeps the loop from touching a null m_ppBloomGeneration.
  for (int32_t i = 0; ok && i < m_nBloomLevels; ++i) {
    ok = m_ppBloomGeneration[i] != nullptr && m_ppBloomGeneration[i]->m_ppTexture != nullptr;
  }
  ok = ok && hasEntries(m_pStarGeneration) && hasEntries(m_pGhostGeneration) && hasEntries(m_pLightShaftGeneration);
  for (int32_t v = 0; ok && m_ppAfterimageGeneration != nullptr && v < m_nAfterimageArrays; ++v) {
    ok = hasEntries(m_ppAfterimageGeneration[v]);
  }
  ok = ok && m_pGlareResult != nullptr && m_pBloomResult != nullptr;
  for (const CRenderTexture* t : {m_pGlareResult, m_pBloomResult, m_pGlareResultUpsample, m_pGlareResultAntialias,
                                  m_pGlareResultLensDistortionFalloff, m_pStarResult, m_pAnamorphicFlareResult,
                                  m_pLightShaftBlurSource, m_pLightShaftResult}) {
    ok = ok && hasSurface(t);
  }
  return ok ? S_OK : E_FAIL;
}

// Frees the objects in any state of completion, including after a creation that stopped halfway.
// The inner arrays go before the pointer arrays that hold them, because the slots are the only
// owners.
HRESULT CRenderGlare::ReleaseSystemObjects() {
  ForgetBoundTextures();
  DeleteManager(m_pGlareSource);
  DeleteManager(m_pGlareResult);
  DeleteManager(m_pGlareResultAntialias);
  DeleteManager(m_pGlareResultLensDistortionFalloff);
  DeleteManager(m_pGlareResultUpsample);
  DeleteManager(m_pBloomResult);
  DeleteManager(m_pStarGeneration);
  DeleteManager(m_pStarResult);
  DeleteManager(m_pAnamorphicFlareResult);
  DeleteManager(m_pGhostGeneration);
  DeleteManager(m_pLightShaftBlurSource);
  DeleteManager(m_pLightShaftResult);
  DeleteManager(m_pLightShaftGeneration);
  FreeKitArray(m_pLightShafts);
  m_nLightShafts = 0;
  if (m_ppAfterimageGeneration != nullptr) {
    for (int32_t v = 0; v < m_nAfterimageArrays; ++v) DeleteManager(m_ppAfterimageGeneration[v]);
    FreeKitArray(m_ppAfterimageGeneration);
  }
  m_nAfterimageArrays = 0;
  if (m_ppBloomGeneration != nullptr) {
    for (int32_t i = 0; i < m_nBloomLevels; ++i) DeleteManager(m_ppBloomGeneration[i]);
    FreeKitArray(m_ppBloomGeneration);
  }
  // The level records only point into the bloom and source arrays, so freeing them releases no
  // texture.
  FreeKitArray(m_pLevels);
  if (m_ppChain != nullptr) {
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    if (util != nullptr && util->GetTexturePool() != nullptr && m_nChain > 0) {
      // Chain textures belong to the shared pool and are given back to it instead of being
      // released like the objects above. m_nChain leaves out the slots that were never filled.
      util->GetTexturePool()->ReleaseTextures(static_cast<uint32_t>(m_nChain), m_ppChain);
    }
    if (util != nullptr) CSingleTextureUtil::Release();
    FreeKitArray(m_ppChain);
  }
  m_nChain = 0;
  ReleaseRef(m_pGPUTextureTrimCircle);
  // Has to follow the loops above: it sets m_nBloomLevels to 0, and the bloom arrays would be
  // skipped if it ran earlier.
  ResetFields();
  return CGPUResourceManage::ReleaseSystemObjects();
}

HRESULT CRenderGlare::ClearTextures(const float* color) {
  // A null colour passes this test and is handed on to the clear calls.
  if (!FiniteArray(color, 4)) return E_INVALIDARG;
  HRESULT last = S_OK;
  auto clearTexture = [&](CRenderTexture* t) {
    if (t != nullptr) last = t->ClearAllLevels(color);
  };
  auto clearArray = [&](CRenderTextureArray* a) {
    if (a != nullptr) last = a->Clear(color, 1.0f, 0);
  };
  clearTexture(m_pStarResult);
  clearArray(m_pStarGeneration);
  clearArray(m_pGhostGeneration);
  clearTexture(m_pLightShaftBlurSource);
  clearTexture(m_pLightShaftResult);
  clearArray(m_pLightShaftGeneration);
  clearTexture(m_pBloomResult);
  for (int32_t v = 0; v < m_nAfterimageArrays; ++v) clearArray(m_ppAfterimageGeneration[v]);
  clearArray(m_pGlareSource);
  clearTexture(m_pGlareResult);
  clearTexture(m_pGlareResultLensDistortionFalloff);
  clearTexture(m_pGlareResultAntialias);
  clearTexture(m_pGlareResultUpsample);
  for (int32_t i = 0; m_ppBloomGeneration != nullptr && i < m_nBloomLevels; ++i) clearArray(m_ppBloomGeneration[i]);
  for (int32_t i = 0; i < m_nChain; ++i) clearTexture(m_ppChain[i]);
  return last;
}

// Clears the stored afterimage of one view or of all. INT_MAX selects all views and -1 the active
// one; other values are view indices from 0. If afterimages are off the call succeeds and does
// nothing.
HRESULT CRenderGlare::InitializeAfterimage(int32_t view, const float* color) {
  if (!FiniteArray(color, 4)) return E_INVALIDARG;
  if (m_ppAfterimageGeneration == nullptr || m_nAfterimageArrays == 0) return S_OK;
  if (view == INT_MAX) {
    HRESULT last = S_OK;
    for (int32_t v = 0; v < m_nAfterimageArrays; ++v) {
      if (m_ppAfterimageGeneration[v] == nullptr) continue;
      const HRESULT hr = m_ppAfterimageGeneration[v]->ClearTexture(color, RENDERTEXTUREARRAY_INDEX_ALL, -1);
      // One view that fails does not stop the others from being cleared; the last failure is the
      // one reported.
      if (hr < 0) last = hr;
    }
    return last;
  }
  if (view == -1) view = m_iActiveView;
  if (view < 0 || view >= m_nAfterimageArrays || m_ppAfterimageGeneration[view] == nullptr) return E_INVALIDARG;
  return m_ppAfterimageGeneration[view]->ClearTexture(color, RENDERTEXTUREARRAY_INDEX_ALL, -1);
}

// ---- Setters ----

HRESULT CRenderGlare::SetRemapRangeDefault(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  // Zero or a negative value brings back the built-in range: 0 gives 64, while 100 is stored as it
  // is. The other range and factor setters work the same way with their own defaults, which are 1
  // for the factors.
  m_afRemapRange[0] = x <= 0.0f ? 64.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapRange16Bit(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapRange[1] = x <= 0.0f ? 2048.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapRange10Bit(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapRange[2] = x <= 0.0f ? 128.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapRange8Bit(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapRange[3] = x <= 0.0f ? 64.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapFactorDefault(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapFactor[0] = x <= 0.0f ? 1.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapFactor16Bit(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapFactor[1] = x <= 0.0f ? 1.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapFactor10Bit(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapFactor[2] = x <= 0.0f ? 1.0f : x;
  return S_OK;
}
HRESULT CRenderGlare::SetRemapFactor8Bit(float x) {
  if (!Finite({x})) return E_INVALIDARG;
  m_afRemapFactor[3] = x <= 0.0f ? 1.0f : x;
  return S_OK;
}

// A value of -1 returns that filter to the one from the init parameters, so (-1, 2, -1) changes
// only the second. Other values are stored without a range check.
HRESULT CRenderGlare::SetDownsampleFilters(int32_t a, int32_t b, int32_t c) {
  const int32_t values[3] = {a, b, c};
  for (int32_t i = 0; i < 3; ++i) m_aiDownsampleFilter[i] = values[i] == -1 ? m_Param.eDownsampleFilter[i] : values[i];
  return S_OK;
}

HRESULT CRenderGlare::SetVignetteIntensity(float scale, float blend) {
  if (!Finite({scale, blend})) return E_INVALIDARG;
  m_fVignetteScale = scale;
  m_fVignetteFovBlend = blend;
  return S_OK;
}

HRESULT CRenderGlare::SetVignetteOptics(float a, float b, float c) {
  if (!Finite({a, b, c})) return E_INVALIDARG;
  m_afOpticalVignetting[0] = a;
  m_afOpticalVignetting[1] = b;
  m_afOpticalVignetting[2] = c;
  return S_OK;
}

// Takes the tangent of the half angle, not the angle, and derives m_fFieldOfView from it so that
// the two agree. For t = 1 the field of view is 2 * atan(1), or 90 degrees; t <= 0 falls back to
// 45 degrees.
HRESULT CRenderGlare::SetVignettePerspective(float t, float x, float y) {
  if (!Finite({t, x, y})) return E_INVALIDARG;
  m_fTanHalfFov = t <= 0.0f ? kTanPiOver8 : t;
  m_fFieldOfView = 2.0f * std::atan(m_fTanHalfFov);
  m_afViewOffset[0] = x;
  m_afViewOffset[1] = y;
  return S_OK;
}

// Also resets the view offset to 0, so an off-centre view has to use SetVignettePerspective() or
// call it afterwards. An angle of pi / 2 gives tan(pi / 4) = 1; an angle whose half lies a little
// beyond pi / 2 gives a negative tangent and ends in the default.
HRESULT CRenderGlare::SetFieldOfView(float angle) {
  if (!Finite({angle})) return E_INVALIDARG;
  return SetVignettePerspective(angle <= 0.0f ? kTanPiOver8 : std::tan(angle / 2.0f), 0.0f, 0.0f);
}

HRESULT CRenderGlare::SetAnamorphicFlareParameters(float intensity, float ghostIntensity, float lengthScale) {
  if (!Finite({intensity, ghostIntensity, lengthScale})) return E_INVALIDARG;
  m_fFlareIntensity = intensity;
  m_fFlareGhostIntensity = ghostIntensity;
  m_fFlareLengthScale = lengthScale;
  return S_OK;
}

HRESULT CRenderGlare::SetAnamorphicFlareColors(const float* color4, const float* ghostColor4) {
  // Both arrays are tested before either is copied, so a refused call changes neither colour. A
  // null pointer keeps the current one.
  if (!FiniteArray(color4, 4) || !FiniteArray(ghostColor4, 4)) return E_INVALIDARG;
  if (color4 != nullptr) std::memcpy(m_afFlareColor, color4, sizeof(m_afFlareColor));
  if (ghostColor4 != nullptr) std::memcpy(m_afFlareGhostColor, ghostColor4, sizeof(m_afFlareGhostColor));
  return S_OK;
}

HRESULT CRenderGlare::SetLensDistortionParameters(float fov, float aspect, float amount, float switchAngle,
                                                  float lowerAngle, float upperAngle, float angleScale, float edge,
                                                  float lensValue1, int32_t axis, float zoom) {
  if (!Finite({fov, aspect, amount, switchAngle, lowerAngle, upperAngle, angleScale, edge, lensValue1, zoom})) {
    return E_INVALIDARG;
  }
  // Must keep the order used in SetParameterDefaults(), because the values are stored by position.
  const float values[10] = {fov, aspect, amount, switchAngle, lowerAngle, upperAngle, angleScale, edge, lensValue1,
                            zoom};
  std::memcpy(m_afLensDistortion, values, sizeof(values));
  m_iLensDistortionAxis = axis;
  return S_OK;
}

// Writes one shaft record. The index must lie below m_nLightShafts, so calls are refused while
// light shafts are off; tests come before writes, so a refused call leaves the record whole. A
// null colour keeps the old one.
HRESULT CRenderGlare::SetLightShaftSource(int32_t index, const float* color4, float streakLength, float maskThreshold,
                                          float depthParameter, float maskParameterC, float maskParameterA,
                                          float maskParameterB) {
  if (index < 0 || index >= m_nLightShafts || m_pLightShafts == nullptr) return E_INVALIDARG;
  if (!FiniteArray(color4, 4) ||
      !Finite({streakLength, maskThreshold, depthParameter, maskParameterC, maskParameterA, maskParameterB})) {
    return E_INVALIDARG;
  }
  GlareLightShaftRecord& r = m_pLightShafts[index];
  if (color4 != nullptr) std::memcpy(r.afColor, color4, sizeof(r.afColor));
  r.fStreakLength = streakLength;
  r.fMaskThreshold = maskThreshold;
  r.fDepthParameter = depthParameter;
  r.fMaskParameterC = maskParameterC;
  r.fMaskParameterA = maskParameterA;
  r.fMaskParameterB = maskParameterB;
  return S_OK;
}

// Sets the remaining half of a shaft record under the same rules as SetLightShaftSource(); a null
// tint keeps the old one. Mind the argument order: corona parameter 3 comes before 1 and 2.
HRESULT CRenderGlare::SetLightShaftShape(int32_t index, float coronaStrength, float coronaParameter3,
                                         float coronaParameter1, float coronaParameter2, const float* tint4) {
  if (index < 0 || index >= m_nLightShafts || m_pLightShafts == nullptr) return E_INVALIDARG;
  if (!Finite({coronaStrength, coronaParameter3, coronaParameter1, coronaParameter2}) || !FiniteArray(tint4, 4)) {
    return E_INVALIDARG;
  }
  GlareLightShaftRecord& r = m_pLightShafts[index];
  r.fCoronaStrength = coronaStrength;
  r.fCoronaParameter3 = coronaParameter3;
  r.fCoronaParameter1 = coronaParameter1;
  r.fCoronaParameter2 = coronaParameter2;
  if (tint4 != nullptr) std::memcpy(r.afTint, tint4, sizeof(r.afTint));
  return S_OK;
}

HRESULT CRenderGlare::SetLightShaftMaskVector(int32_t index, const float* vector4) {
  // Unlike the colours above, the vector is the only thing this call sets, so a null pointer is an
  // error here and not a request to keep the old value.
  if (index < 0 || index >= m_nLightShafts || m_pLightShafts == nullptr || vector4 == nullptr) return E_INVALIDARG;
  if (!FiniteArray(vector4, 4)) return E_INVALIDARG;
  std::memcpy(m_pLightShafts[index].afMaskVector, vector4, 4 * sizeof(float));
  return S_OK;
}

HRESULT CRenderGlare::SetLightShaftScreenPosition(int32_t index, const float* position2) {
  if (index < 0 || index >= m_nLightShafts || m_pLightShafts == nullptr || position2 == nullptr) return E_INVALIDARG;
  if (!FiniteArray(position2, 2)) return E_INVALIDARG;
  // The defaults put each shaft at (0.5, 0.5).
  std::memcpy(m_pLightShafts[index].afScreenPosition, position2, 2 * sizeof(float));
  return S_OK;
}

// ---- Queries ----

float CRenderGlare::GetRemapRange() const {
  // The class value is used directly as an index, so the order of GlareRemapClass must match
  // m_afRemapRange and m_afRemapFactor. For a 10-bit source with range 128 and factor 0.5 the
  // result is 64.
  const auto k = static_cast<int32_t>(GlareGetRemapClass(m_Param.eSourceFormat, m_Param.bLowDynamicRangeSource != 0));
  return m_afRemapRange[k] * m_afRemapFactor[k];
}

// Gives the built-in range for the current source format and ignores what the range and factor
// setters stored. The default and 8-bit classes share the value 64.
float CRenderGlare::GetDefaultRemapRange() const {
  switch (GlareGetRemapClass(m_Param.eSourceFormat, m_Param.bLowDynamicRangeSource != 0)) {
    case GlareRemapClass::k16Bit:
      return 2048.0f;
    case GlareRemapClass::k10Bit:
      return 128.0f;
    default:
      return 64.0f;
  }
}

namespace {
// An sRGB format is first mapped to its plain counterpart, so both variants get the same answer.
// Floating-point formats and those in the 16-bit remap class count as high precision.
bool IsHighPrecision(int32_t format) {
  const DXGI_FORMAT f = GetUnormFormatFromSrgbFormat(static_cast<DXGI_FORMAT>(format));
  return IsFormatFloat(f) || GlareGetRemapClass(f, false) == GlareRemapClass::k16Bit;
}
}  // namespace

bool CRenderGlare::IsResultFormatHighPrecision() const { return IsHighPrecision(m_Param.eResultFormat); }
bool CRenderGlare::IsSourceFormatHighPrecision() const { return IsHighPrecision(m_Param.eSourceFormat); }

// The star pass needs its textures, a definition with at least one line of positive length, and
// positive luminance at each stage. The tests run from left to right, so d is read only after it
// was found not to be null.
bool CRenderGlare::IsStarActive() const {
  const GLAREDEF* d = m_pActiveDef;
  return m_pStarGeneration != nullptr && m_pStarResult != nullptr && m_fGlareStrength > 0.0f && d != nullptr &&
         d->starDef.nStarLines > 0 && d->starDef.fStreakLength > 0.0f && m_Param.nMaxStarLines > 0 &&
         d->fGlareLuminance > 0.0f && d->fStarLuminance > 0.0f;
}

// Depends on its own switch and on the glare luminance, not on the star lines or star luminance of
// the definition. The flare can therefore be active while IsStarActive() is false, although both
// need m_pStarGeneration.
bool CRenderGlare::IsAnamorphicFlareActive() const {
  const GLAREDEF* d = m_pActiveDef;
  return m_pStarGeneration != nullptr && m_pAnamorphicFlareResult != nullptr && m_bAnamorphicFlare != 0 &&
         m_fGlareStrength > 0.0f && d != nullptr && d->fGlareLuminance > 0.0f;
}

bool CRenderGlare::IsGhostActive() const {
  const GLAREDEF* d = m_pActiveDef;
  return m_pGhostGeneration != nullptr && m_fGlareStrength > 0.0f && d != nullptr && d->fGlareLuminance > 0.0f &&
         d->fGhostLuminance > 0.0f;
}

// Needs both a positive time and a positive luminance; a definition with only one of them leaves
// the afterimage off.
bool CRenderGlare::IsAfterimageActive() const {
  const GLAREDEF* d = m_pActiveDef;
  return m_ppAfterimageGeneration != nullptr && m_nAfterimageArrays > 0 && m_fGlareStrength > 0.0f && d != nullptr &&
         d->fGlareLuminance > 0.0f && d->fAfterimageTime > 0.0f && d->fAfterimageLuminance > 0.0f;
}

bool CRenderGlare::IsLightShaftActive() const { return m_nActiveLightShafts > 0; }

// The common luminance factor, in units of the current remap range. With range 64, glare 0.5 and
// strength 1 it is 64 * 0.035 * 0.5 = 1.12; without an active definition it is 0.
float CRenderGlare::GetBaseGlareLuminance() const {
  const float glare = m_pActiveDef != nullptr ? m_pActiveDef->fGlareLuminance : 0.0f;
  return m_fCurrentRemapRange * 0.035f * glare * m_fGlareStrength;
}

}  // namespace PPFX
