/*
 * Keeps an array of render textures together with the depth buffers they draw against and a set of
 * mip-map helper textures, and positions, binds and clears them by index. Initialize makes the
 * entries and helpers from descriptions, then goes through ResetDevice into InitializeDevice,
 * which gives the entries their device side first and sizes the depth objects from the result.
 * UninitializeDevice undoes only that device side, so the same entries can take a device again,
 * while ReleaseSystemObjects drops the entries too. RENDERTEXTUREARRAY_INDEX_CURRENT stands for
 * the entry SetRenderTarget last selected, or entry 0 before that.
 */
#include "GPURenderTextureArray.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderTextureArray.cpp"

namespace PPFX {

namespace {

// Stands in wherever no usable format is known: as the entries' hint when the array's depth format
// is 0, and for RENDERTEXTUREARRAY_DEPTH_BOUND when the device has no depth surface bound.
constexpr int32_t kDefaultDepthFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
// Creation flag of surfaces that may be discarded after use; the depth buffer takes it when an
// entry of exactly its size has it.
constexpr uint32_t kDiscardableCreationFlag = 0x10000000;
constexpr uint32_t kDepthCreationFlag = 0x100;
// Entries with either description bit keep the depth objects from taking creation flag 0x100.
constexpr uint32_t kDepthCreationFlagOff = 0x800 | 0x2000;
// Point sampling of the top level, clamped.
constexpr int32_t kDepthTextureSamplerMode = 5;

// A quality without a count is enough to count as multisampled; only 0 in both fields means a
// plain surface.
bool IsMultisampledDesc(const RenderTextureDesc& desc) {
  return desc.MultisampleCount != 0 || desc.MultisampleQuality != 0;
}

// The instance name `base` + `member` + "[" + i + "]".
TFXString IndexedName(const TFXString& base, const char* member, int32_t i) {
  // The opening bracket has to come with member, since only the number and the closing bracket are
  // written here: "::m_ppTexture[" and 3 end in "::m_ppTexture[3]". The longest text,
  // "-2147483648]", takes 13 bytes with its terminator, so 16 are enough.
  char index[16];
  std::snprintf(index, sizeof(index), "%d]", static_cast<int>(i));
  TFXString name = base;
  name += member;
  name += index;
  return name;
}

// Truncation toward zero that stays defined for any float: out-of-range values saturate (the
// render texture then refuses the rectangle) and NaN gives 0.
int32_t TruncateToInt(float value) {
  // NaN is the one value that differs from itself; it must be caught first because both range
  // tests below are false for it and the cast would then be undefined.
  if (value != value) return 0;
  if (value <= -2147483648.0f) return INT32_MIN;
  // The largest int32_t, 2147483647, has no exact float, so the test is made against 2147483648
  // with >=. A value such as -0.75 passes both limits and truncates to 0.
  if (value >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// Releases a manager reference and clears the pointer.
void ReleaseManager(CRenderTexture*& texture) {
  if (texture != nullptr) texture->Release();
  texture = nullptr;
}

// The format of the depth-stencil surface bound on the device, or `fallback` without one.
int32_t BoundDepthFormat(IGPUDevice* device, int32_t fallback) {
  // The query hands out a reference, which is why the surface is released on the way out. A failed
  // query, no bound surface or a failed GetPixelDesc each leave the fallback in place.
  IGPUSurface* bound = nullptr;
  int32_t format = fallback;
  if (SUCCEEDED(device->GetDepthStencilSurface(&bound)) && bound != nullptr) {
    GPUPixelDesc desc{};
    if (SUCCEEDED(bound->GetPixelDesc(&desc))) format = desc.Format;
  }
  ReleaseRef(bound);
  return format;
}

// Whether the entry has a tiling list at level 0 of the alternate, and its largest tile. The
// render texture answers for its current alternate only, so that is switched for the question.
bool AlternateTiling(CRenderTexture* entry, int32_t alternate, int32_t* maxWidth, int32_t* maxHeight) {
  // The entry is changed only for the length of this function. The tile sizes must be read before
  // the old alternate is put back, and the outputs are written only when a tiling exists, so a
  // caller has to set them beforehand.
  const int32_t current = entry->GetCurrentAlternate();
  entry->SetCurrentAlternate(alternate);
  const bool tiled = entry->HasTilingInformation();
  if (tiled && maxWidth != nullptr) *maxWidth = entry->GetTilingMaxWidth();
  if (tiled && maxHeight != nullptr) *maxHeight = entry->GetTilingMaxHeight();
  entry->SetCurrentAlternate(current);
  return tiled;
}

}  // namespace

// Replaces the name the base constructor has set. Initialize builds the names of the entries and
// mip-map helpers from it, so it shows up in their log lines.
CRenderTextureArray::CRenderTextureArray(const char* instanceName) { SetName("CRenderTextureArray", instanceName); }

// Uninitialize calls virtual methods, so it has to run here: by the time the base destructor runs,
// the overrides that release the entries and depth objects are no longer reached.
CRenderTextureArray::~CRenderTextureArray() { Uninitialize(); }

// Turns the current marker into the stored index, then answers -1 for anything that names no
// entry, including every index while the array is empty. The stored index is range-checked like a
// given one.
int32_t CRenderTextureArray::ResolveIndex(int32_t index) const {
  if (index == RENDERTEXTUREARRAY_INDEX_CURRENT) index = m_iCurrentIndex;
  return index >= 0 && index < m_iCount && m_ppTexture != nullptr ? index : -1;
}

// Null covers both an index outside the array and a slot without an entry, so callers need a
// single test.
CRenderTexture* CRenderTextureArray::EntryAt(int32_t index) const {
  const int32_t resolved = ResolveIndex(index);
  return resolved >= 0 ? m_ppTexture[resolved] : nullptr;
}

// Runs the call on one entry or on all of them. With RENDERTEXTUREARRAY_INDEX_ALL a failure does
// not stop the loop: the remaining entries still get the setting and the first failure is returned
// at the end. An empty array therefore gives S_OK for all entries but E_INVALIDARG for a single
// index.
template <class Apply>
HRESULT CRenderTextureArray::ForSelectedEntries(int32_t index, Apply apply) {
  if (index == RENDERTEXTUREARRAY_INDEX_ALL) {
    HRESULT first = S_OK;
    for (int32_t i = 0; m_ppTexture != nullptr && i < m_iCount; ++i) {
      if (m_ppTexture[i] == nullptr) continue;
      const HRESULT hr = apply(m_ppTexture[i]);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }
  CRenderTexture* entry = EntryAt(index);
  if (entry == nullptr) return E_INVALIDARG;
  return apply(entry);
}

// Life cycle.

HRESULT CRenderTextureArray::Initialize(int32_t count, const RenderTextureDesc* descriptions, int32_t depthFormat,
                                        bool oneDescription, int32_t flags) {
  PPFX_INFO("==== CRenderTextureArray::Initialize() ====\n");
  PPFX_INFO("Instance name: %s\n", m_strName.GetBuffer());
  if (count < 0 || count > RENDERTEXTUREARRAY_MAX_COUNT || (count > 0 && descriptions == nullptr)) return E_INVALIDARG;
  // Uninitialize below clears m_pGPUDevice, so the device is kept here for the ResetDevice at the
  // end. Read after that point it would be null, and the new entries would be left without a
  // device.
  IGPUDevice* device = m_pGPUDevice;
  // Every description is judged before the entries held are let go: a refused array keeps the one
  // it had, rather than entries released under the caller.
  for (int32_t i = 0; i < count; ++i) {
    const HRESULT checked = CheckRenderTextureDescription(descriptions[oneDescription ? 0 : i], device);
    if (FAILED(checked)) return checked;
  }
  Uninitialize();
  // Unlike the refusals above, a count of 0 gets here with the old entries and the device already
  // let go, so the array is left empty.
  if (count == 0) return E_FAIL;
  m_iFlags = flags;

  m_ppTexture = AllocateKitArray<CRenderTexture*>(static_cast<uint32_t>(count), PPFX_SOURCE_FILE, __LINE__,
                                                  "CRenderTextureArray::m_ppTexture");
  if (m_ppTexture == nullptr) return E_OUTOFMEMORY;
  // The count is set as soon as the pointer array exists, because ReleaseEntries walks by it: if a
  // later step fails, the entries made so far are still found and released.
  m_iCount = count;
  for (int32_t i = 0; i < count; ++i) {
    const TFXString name = IndexedName(m_strName, "::m_ppTexture[", i);
    CRenderTexture* entry = PFX_NEW("CRenderTextureArray::m_ppTexture[]") CRenderTexture(name.GetBuffer());
    if (entry == nullptr) return E_OUTOFMEMORY;
    // Stored before it is initialised, so that an entry whose Initialize fails already belongs to
    // the array and goes with the others.
    m_ppTexture[i] = entry;
    // A copy, because the flag added below must reach neither the caller's description nor, when
    // one description serves all entries, the next round of the loop.
    RenderTextureDesc desc = descriptions[oneDescription ? 0 : i];
    if (IsMultisampledDesc(desc) && (desc.Flags & RENDERTEXTUREARRAY_DESC_MULTISAMPLE_MARK) != 0 &&
        (flags & RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1) == 0) {
      desc.Flags |= RENDERTEXTUREARRAY_DESC_MULTISAMPLE_ADDED;
    }
    const HRESULT hr = entry->Initialize(desc);
    if (FAILED(hr)) return hr;
    PPFX_INFO("CRenderTextureArray::Initialize(): %s->Initialize() succeeded.\n", entry->GetName().GetBuffer());
  }

  const HRESULT hr = CreateMipGenerators();
  if (FAILED(hr)) return hr;
  m_iDepthFormat = depthFormat;
  // ResetDevice calls back into InitializeDevice, which reads m_iDepthFormat and m_iFlags, so both
  // must be set by now. When no device was held this still succeeds, and the entries wait for the
  // owner to hand one over.
  return ResetDevice(device);
}

// Makes the mip-map helpers when an enabled entry has a MipLevels other than 1, which includes 0.
// Only the first such entry counts: its size and format decide for the whole set. Without one, no
// helpers are made and the result is still S_OK.
HRESULT CRenderTextureArray::CreateMipGenerators() {
  const CRenderTexture* source = nullptr;
  for (int32_t i = 0; i < m_iCount && source == nullptr; ++i) {
    const CRenderTexture* entry = m_ppTexture[i];
    if (entry != nullptr && !entry->IsDisabled() && entry->GetDesc().MipLevels != 1) source = entry;
  }
  if (source == nullptr) return S_OK;
  const RenderTextureDesc& sourceDesc = source->GetDesc();
  // A side of 1 has a logarithm of 0, which would make n or m 0 and the shifts below go by -1.
  if (sourceDesc.Width <= 1 || sourceDesc.Height <= 1) return S_OK;

  // Single precision on purpose: the count must match the one the generators were sized by.
  const float ln2 = std::log(2.0f);
  // For a 1280x720 source the logarithms are about 10.3 and 9.5, so n is 11 and m is 10: eleven
  // helpers are made, all from the one description of 1024x512. The width alone sets how many
  // there are.
  const auto n = static_cast<int32_t>(std::ceil(std::log(static_cast<float>(sourceDesc.Width)) / ln2));
  const auto m = static_cast<int32_t>(std::ceil(std::log(static_cast<float>(sourceDesc.Height)) / ln2));
  m_ppTexGenMipMap = AllocateKitArray<CRenderTexture*>(static_cast<uint32_t>(n), PPFX_SOURCE_FILE, __LINE__,
                                                       "CRenderTextureArray::m_ppTexGenMipMap");
  if (m_ppTexGenMipMap == nullptr) return E_OUTOFMEMORY;
  // Set before the loop so that ReleaseEntries also finds the helpers of a set that was only
  // partly made.
  m_iMipMapCount = n;

  RenderTextureDesc desc{};
  desc.Flags = RENDERTEXTURE_FLAG_POWER_OF_TWO;
  desc.Width = 1u << (n - 1);
  desc.Height = 1u << (m - 1);
  desc.Format = sourceDesc.Format;
  desc.MipLevels = 1;
  for (int32_t j = 0; j < n; ++j) {
    const TFXString name = IndexedName(m_strName, "::m_ppTexGenMipMap[", j);
    CRenderTexture* generator = PFX_NEW("CRenderTextureArray::m_ppTexGenMipMap[]") CRenderTexture(name.GetBuffer());
    if (generator == nullptr) return E_OUTOFMEMORY;
    m_ppTexGenMipMap[j] = generator;
    const HRESULT hr = generator->Initialize(desc);
    if (FAILED(hr)) {
      PPFX_ERROR("CRenderTextureArray::Initialize(): m_ppTexGenMipMap[%d]->Initialize() failed (0x%x: %s).\n",
                 static_cast<int>(j), static_cast<unsigned>(hr), GetErrorCodeName(hr));
      return hr;
    }
  }
  return S_OK;
}

// Builds the device side in a fixed order: base class, entries, mip-map helpers, depth objects.
// The depth objects come last because they are measured from the surfaces, viewports and tilings
// the entries have only after their own InitializeDevice.
HRESULT CRenderTextureArray::InitializeDevice(IGPUDevice* device) {
  HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(hr)) return hr;
  // With no device or no entries there is nothing to build, and that is a success: a device given
  // before Initialize is simply held, and Initialize picks it up from there.
  if (m_pGPUDevice == nullptr || m_iCount == 0 || m_ppTexture == nullptr) return S_OK;
  const CRenderTexture* first = m_ppTexture[0];
  // A first entry that already has its texture and surface marks the array as built, so handing
  // over the same device again makes nothing twice.
  if (first != nullptr && first->GetTexture() != nullptr && first->GetAlternateSurface(0, 0) != nullptr) return S_OK;

  int32_t hint = m_iDepthFormat;
  // The hint and the array's own format part ways at 0: CreateDepthObjects then makes no depth
  // buffer, yet entries that take part in depth are still given the default format as their hint.
  if (hint == 0) {
    hint = kDefaultDepthFormat;
  } else if (hint == RENDERTEXTUREARRAY_DEPTH_BOUND) {
    hint = BoundDepthFormat(m_pGPUDevice, kDefaultDepthFormat);
  }

  bool tiling[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  for (int32_t i = 0; i < m_iCount; ++i) {
    CRenderTexture* entry = m_ppTexture[i];
    if (entry == nullptr) continue;
    // The hints are passed to the entry through static storage rather than as arguments. They
    // start from 0 for each entry, so one marked RENDERTEXTUREARRAY_DESC_NO_DEPTH does not see the
    // values of the entry before it.
    s_aiDepthFormatHint[0] = 0;
    s_aiDepthFormatHint[1] = 0;
    if ((entry->GetDesc().Flags & RENDERTEXTUREARRAY_DESC_NO_DEPTH) == 0) {
      s_aiDepthFormatHint[0] = hint;
      s_aiDepthFormatHint[1] = (m_iFlags & RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1) != 0 ? hint : 0;
    }
    hr = entry->InitializeDevice(m_pGPUDevice);
    // Cleared before the result is looked at, so that a failing entry does not leave its hints
    // behind for whatever is initialised next.
    s_aiDepthFormatHint[0] = 0;
    s_aiDepthFormatHint[1] = 0;
    if (FAILED(hr)) return hr;
    if (entry->IsDisabled()) continue;
    for (int32_t a = 0; a < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT); ++a) {
      // One tiled entry is enough to mark the alternate for the whole array; CreateDepthObjects
      // then uses the hint format for that alternate.
      if (AlternateTiling(entry, a, nullptr, nullptr)) tiling[a] = true;
    }
  }
  for (int32_t j = 0; m_ppTexGenMipMap != nullptr && j < m_iMipMapCount; ++j) {
    if (m_ppTexGenMipMap[j] == nullptr) continue;
    hr = m_ppTexGenMipMap[j]->InitializeDevice(m_pGPUDevice);
    if (FAILED(hr)) return hr;
  }
  return CreateDepthObjects(hint, tiling);
}

// Finds or makes one depth buffer for each alternate, large enough for all entries that take part,
// and attaches it to the surfaces it fits exactly. Alternate 0 uses the multisampling of the
// chosen entry and alternate 1 is always single-sampled. The readable textures and their wrappers
// follow, since they build on these surfaces. Expects the entries to have been through
// InitializeDevice.
HRESULT CRenderTextureArray::CreateDepthObjects(int32_t hintFormat, const bool* tiling) {
  // A repeated call (the first entry disabled, or an earlier attempt that failed part way) must
  // not drop the references made before.
  ReleaseDepthObjects();

  // The multisampling of the last entry that takes part in depth, else of the first entry.
  const CRenderTexture* sampleSource = nullptr;
  for (int32_t i = 0; i < m_iCount; ++i) {
    const CRenderTexture* entry = m_ppTexture[i];
    if (entry == nullptr) continue;
    if ((entry->GetDesc().Flags & RENDERTEXTUREARRAY_DESC_NO_DEPTH) == 0) sampleSource = entry;
  }
  for (int32_t i = 0; sampleSource == nullptr && i < m_iCount; ++i) sampleSource = m_ppTexture[i];
  if (sampleSource == nullptr) return S_OK;
  const uint32_t sampleCount = sampleSource->GetDesc().MultisampleCount;
  const uint32_t sampleQuality = sampleSource->GetDesc().MultisampleQuality;
  const GPUMULTISAMPLE_TYPE types[RENDERTEXTURE_ALTERNATE_COUNT] = {static_cast<GPUMULTISAMPLE_TYPE>(sampleCount),
                                                                    GPUMULTISAMPLE_NONE};
  const int32_t qualities[RENDERTEXTURE_ALTERNATE_COUNT] = {static_cast<int32_t>(sampleQuality), 0};

  // Reading depth directly needs the flag, support in the device and no multisampling. If one of
  // them is missing, a plain depth surface is made and CreateReadableDepth supplies a separate
  // texture.
  const bool useDepthTextures = (m_iFlags & RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH) != 0 &&
                                m_pGPUDevice->GetDeviceCaps().m_bSupported_DirectlyFetchFromDepthTexture != 0 &&
                                sampleCount == 0;
  const bool shared = sampleCount == 0 && sampleQuality == 0;

  uint32_t largestDescWidth = 0;
  uint32_t largestDescHeight = 0;
  for (int32_t j = 0; j < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT); ++j) {
    // Without multisampling both alternates would need the same buffer, so alternate 1 takes
    // references of its own to the objects of alternate 0. ReleaseDepthObjects releases both
    // slots, so each must hold one.
    if (j == 1 && shared) {
      ReplaceRef(m_apDepthStencilSurface[1], m_apDepthStencilSurface[0]);
      ReplaceRef(m_apDepthTexture[1], m_apDepthTexture[0]);
      ReplaceRef(m_apDepthTextureSurface[1], m_apDepthTextureSurface[0]);
      break;
    }
    int32_t format = m_iDepthFormat;
    // A format of 0 is left alone, so tiling never brings in a depth buffer that was not asked
    // for. For RENDERTEXTUREARRAY_DEPTH_BOUND the hint is already a real format, so a tiled
    // alternate skips the search for a bound surface below and gets a buffer of its own.
    if (format != 0 && tiling[j]) format = hintFormat;

    uint32_t width = 0;
    uint32_t height = 0;
    bool counted = false;
    for (int32_t i = 0; i < m_iCount; ++i) {
      CRenderTexture* entry = m_ppTexture[i];
      if (entry == nullptr || entry->IsDisabled() || (entry->GetDesc().Flags & RENDERTEXTUREARRAY_DESC_NO_DEPTH) != 0)
        continue;
      // Without the flag no entry counts for alternate 1, so a multisampled array leaves its depth
      // slot empty.
      if (j == 1 && (m_iFlags & RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1) == 0) continue;
      counted = true;
      int32_t tileWidth = 0;
      int32_t tileHeight = 0;
      if (AlternateTiling(entry, j, &tileWidth, &tileHeight)) {
        // A negative tile size is raised to 0 before the cast; as an unsigned number -1 would
        // become 4294967295 and win every comparison.
        width = std::max(width, static_cast<uint32_t>(std::max(tileWidth, 0)));
        height = std::max(height, static_cast<uint32_t>(std::max(tileHeight, 0)));
      } else if (const RenderTextureLevelViewport* level0 = entry->GetLevelViewport(0)) {
        // Width and height grow separately, so the buffer can match no single entry: level 0
        // viewports of 1280x720 and 1024x1024 give 1280x1024.
        width = std::max(width, level0->Width);
        height = std::max(height, level0->Height);
      }
      // These sizes come from the descriptions, not from tiles or viewports, and are gathered
      // once. They size the colour texture that CreateReadableDepth makes when the depth buffer
      // itself cannot be sampled.
      if (j == 0) {
        largestDescWidth = std::max(largestDescWidth, entry->GetDesc().Width);
        largestDescHeight = std::max(largestDescHeight, entry->GetDesc().Height);
      }
    }
    if (!counted) continue;

    if (format == RENDERTEXTUREARRAY_DEPTH_BOUND) {
      // A surface bound by somebody else brings no texture to read from, so in this mode the bound
      // one is not considered and a depth texture in the default format is made instead.
      if (useDepthTextures) {
        format = kDefaultDepthFormat;
      } else {
        IGPUSurface* bound = nullptr;
        format = kDefaultDepthFormat;
        if (SUCCEEDED(m_pGPUDevice->GetDepthStencilSurface(&bound)) && bound != nullptr) {
          const GPUPixelDesc& pixels = bound->GetPixels();
          // The bound surface is adopted if it is at least as large and its multisampling is the
          // same: a 1920x1080 one serves entries of 1280x720. Otherwise only its format is taken
          // over, and a buffer of the needed size is created below.
          if (pixels.Width >= width && pixels.Height >= height && pixels.MultisampleType == types[j] &&
              pixels.MultisampleQuality == qualities[j]) {
            m_apDepthStencilSurface[j] = bound;  // the query's reference is kept
            bound = nullptr;
          } else {
            format = pixels.Format;
          }
        }
        ReleaseRef(bound);
      }
    }

    // Skipped when a bound surface was adopted, when the format is 0 or when no entry gave a size.
    if (m_apDepthStencilSurface[j] == nullptr && format != 0 && width != 0 && height != 0) {
      uint32_t creationFlags = kDepthCreationFlag;
      // All entries are asked here, also those that take no part in depth: one with a bit of
      // kDepthCreationFlagOff is enough to drop the 0x100 flag.
      for (int32_t i = 0; i < m_iCount; ++i) {
        const CRenderTexture* entry = m_ppTexture[i];
        if (entry == nullptr) continue;
        if ((entry->GetDesc().Flags & kDepthCreationFlagOff) != 0) creationFlags &= ~kDepthCreationFlag;
        const IGPUSurface* surface = entry->GetAlternateSurface(0, j);
        if (surface != nullptr && surface->GetPixels().Width == width && surface->GetPixels().Height == height &&
            (surface->GetFlags() & kDiscardableCreationFlag) != 0) {
          creationFlags |= kDiscardableCreationFlag;
        }
      }
      const auto depthFormat = static_cast<DXGI_FORMAT>(format);
      if (useDepthTextures) {
        HRESULT hr = m_pGPUDevice->CreateTexture(width, height, 1, GPUUSAGE_DEPTHSTENCIL, depthFormat, types[j],
                                                 qualities[j], &m_apDepthTexture[j], creationFlags);
        if (FAILED(hr)) {
          PPFX_ERROR("CRenderTextureArray::InitializeDevice(): m_pGPUDevice->CreateTexture() failed (0x%x: %s).\n",
                     static_cast<unsigned>(hr), GetErrorCodeName(hr));
          return hr;
        }
        hr = m_apDepthTexture[j]->GetSurfaceLevel(0, &m_apDepthStencilSurface[j]);
        if (FAILED(hr)) return hr;
        // The surface is the top level of the depth texture, so both slots name the same object.
        // Each needs its own reference because they are released one by one.
        ReplaceRef(m_apDepthTextureSurface[j], m_apDepthStencilSurface[j]);
      } else {
        const HRESULT hr = m_pGPUDevice->CreateDepthStencilSurface(width, height, depthFormat, types[j], qualities[j],
                                                                   &m_apDepthStencilSurface[j], creationFlags);
        if (FAILED(hr)) {
          PPFX_ERROR(
              "CRenderTextureArray::InitializeDevice(): m_pGPUDevice->CreateDepthStencilSurface() failed (0x%x: "
              "%s).\n",
              static_cast<unsigned>(hr), GetErrorCodeName(hr));
          return hr;
        }
      }
    }

    IGPUSurface* depth = m_apDepthStencilSurface[j];
    if (depth == nullptr) continue;
    const GPUPixelDesc& depthPixels = depth->GetPixels();
    for (int32_t i = 0; i < m_iCount; ++i) {
      if (m_ppTexture[i] == nullptr) continue;
      IGPUSurface* surface = m_ppTexture[i]->GetAlternateSurface(0, j);
      if (surface == nullptr) continue;
      const GPUPixelDesc& pixels = surface->GetPixels();
      // Attaching asks for equal size and multisampling, while Clear also accepts a larger buffer.
      // In the 1280x1024 case above neither entry is attached, though both can still be cleared
      // together with the buffer.
      if (pixels.Width == depthPixels.Width && pixels.Height == depthPixels.Height &&
          pixels.MultisampleType == depthPixels.MultisampleType &&
          pixels.MultisampleQuality == depthPixels.MultisampleQuality) {
        surface->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, depth);
      }
    }
  }

  HRESULT hr = CreateReadableDepth(largestDescWidth, largestDescHeight);
  if (FAILED(hr)) return hr;
  return CreateDepthTextureWrappers();
}

// Sees to it that each alternate with a depth buffer also has a texture for readers, and records
// the depth format that IsStencilDepthFormat judges. Textures made by CreateDepthObjects are kept
// and only get their sampler mode. The format stays 0 when RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH
// is not set.
HRESULT CRenderTextureArray::CreateReadableDepth(uint32_t largestWidth, uint32_t largestHeight) {
  m_iDepthTextureFormat = 0;
  if (m_apDepthStencilSurface[0] == nullptr || (m_iFlags & RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH) == 0) return S_OK;
  const int32_t last = (m_iFlags & RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1) != 0 ? 1 : 0;
  for (int32_t k = 0; k <= last; ++k) {
    IGPUSurface* depth = m_apDepthStencilSurface[k];
    if (depth == nullptr) continue;
    GPUPixelDesc pixels{};
    if (SUCCEEDED(depth->GetPixelDesc(&pixels))) m_iDepthTextureFormat = pixels.Format;
    if (m_apDepthTexture[k] == nullptr) {
      if (k == 0) {
        // The device cannot sample this depth buffer: a colour texture stands in, so that the
        // owner's readers always find a texture.
        const HRESULT hr =
            m_pGPUDevice->CreateTexture(largestWidth, largestHeight, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM,
                                        GPUMULTISAMPLE_NONE, 0, &m_apDepthTexture[0], 0);
        // A success that delivers no texture is turned into E_FAIL, because the code below and the
        // readers count on alternate 0 having one.
        if (FAILED(hr) || m_apDepthTexture[0] == nullptr) {
          const HRESULT failure = FAILED(hr) ? hr : E_FAIL;
          PPFX_ERROR("CRenderTextureArray::InitializeDevice(): m_pGPUDevice->CreateTexture() failed (0x%x: %s).\n",
                     static_cast<unsigned>(failure), GetErrorCodeName(failure));
          return failure;
        }
      } else {
        // Alternate 1 borrows the texture of alternate 0, which works because the loop has handled
        // that one first.
        ReplaceRef(m_apDepthTexture[1], m_apDepthTexture[0]);
      }
      if (m_apDepthTexture[k] == nullptr) continue;
      // The slot is emptied first: GetSurfaceLevel overwrites the pointer, and a reference still
      // held there would be lost.
      ReleaseRef(m_apDepthTextureSurface[k]);
      const HRESULT hr = m_apDepthTexture[k]->GetSurfaceLevel(0, &m_apDepthTextureSurface[k]);
      if (FAILED(hr)) return hr;
    }
    m_apDepthTexture[k]->SetSamplerStateMode(kDepthTextureSamplerMode);
  }
  return S_OK;
}

// Wraps each depth texture in a CRenderTexture, so that it can be used like an entry. When both
// alternates have the same texture they share one wrapper, with a second reference because
// ReleaseDepthObjects releases each slot.
HRESULT CRenderTextureArray::CreateDepthTextureWrappers() {
  for (int32_t k = 0; k < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT); ++k) {
    if (m_apDepthTexture[k] == nullptr) continue;
    if (k == 1 && m_apDepthTexture[1] == m_apDepthTexture[0] && m_apTextureDepthTexture[0] != nullptr) {
      m_apTextureDepthTexture[1] = m_apTextureDepthTexture[0];
      m_apTextureDepthTexture[1]->AddRef();
      continue;
    }
    const TFXString name = IndexedName("CRenderTexture", "::m_apTextureDepthTexture[", k);
    m_apTextureDepthTexture[k] =
        PFX_NEW("CRenderTextureArray::m_apTextureDepthTexture[]") CRenderTexture(name.GetBuffer());
    if (m_apTextureDepthTexture[k] == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = m_apTextureDepthTexture[k]->AttachTexture(m_pGPUDevice, m_apDepthTexture[k]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Drops what both alternates hold, each wrapper before the texture it was attached to. The slots
// are null afterwards, which CreateDepthObjects relies on when it tests whether a buffer has been
// found, and which makes a second call harmless.
void CRenderTextureArray::ReleaseDepthObjects() {
  for (uint32_t k = 0; k < RENDERTEXTURE_ALTERNATE_COUNT; ++k) {
    ReleaseRef(m_apDepthStencilSurface[k]);
    ReleaseRef(m_apDepthTextureSurface[k]);
    ReleaseManager(m_apTextureDepthTexture[k]);
    ReleaseRef(m_apDepthTexture[k]);
  }
}

// Takes the device away from the entries and helpers but keeps the objects themselves, which is
// what lets ResetDevice build them again. The base class comes last, as it clears m_pGPUDevice and
// takes the array out of the registry.
HRESULT CRenderTextureArray::UninitializeDevice() {
  for (int32_t i = 0; m_ppTexture != nullptr && i < m_iCount; ++i) {
    if (m_ppTexture[i] != nullptr) m_ppTexture[i]->UninitializeDevice();
  }
  for (int32_t j = 0; m_ppTexGenMipMap != nullptr && j < m_iMipMapCount; ++j) {
    if (m_ppTexGenMipMap[j] != nullptr) m_ppTexGenMipMap[j]->UninitializeDevice();
  }
  ReleaseDepthObjects();
  m_iDepthTextureFormat = 0;
  m_iDepthTextureAlternate = 0;
  return CGPUResourceManage::UninitializeDevice();
}

// Only the array's own reference is dropped, so an entry on which a caller has called AddRef
// outlives the array. The counts must still be valid here; ReleaseSystemObjects resets them
// afterwards.
void CRenderTextureArray::ReleaseEntries() {
  if (m_ppTexture != nullptr) {
    for (int32_t i = 0; i < m_iCount; ++i) ReleaseManager(m_ppTexture[i]);
    FreeKitArray(m_ppTexture);
  }
  if (m_ppTexGenMipMap != nullptr) {
    for (int32_t j = 0; j < m_iMipMapCount; ++j) ReleaseManager(m_ppTexGenMipMap[j]);
    FreeKitArray(m_ppTexGenMipMap);
  }
}

HRESULT CRenderTextureArray::ReleaseSystemObjects() {
  // Depth objects normally go with the device; a direct call must not leak them.
  ReleaseDepthObjects();
  ReleaseEntries();
  m_iCount = 0;
  m_iMipMapCount = 0;
  m_iCurrentIndex = 0;
  m_iDepthTextureAlternate = 0;
  // Cleared along with the entries, which is why Initialize stores the new depth format only after
  // its call to Uninitialize.
  m_iDepthFormat = 0;
  m_iDepthTextureFormat = 0;
  const HRESULT hr = CGPUResourceManage::ReleaseSystemObjects();
  return FAILED(hr) ? hr : S_OK;
}

// Asks only whether entries exist; an array without a device passes.
HRESULT CRenderTextureArray::Validate() {
  const HRESULT hr = CGPUResourceManage::Validate();
  if (FAILED(hr)) return hr;
  return m_iCount == 0 || m_ppTexture == nullptr ? E_FAIL : S_OK;
}

// Per-entry settings.

HRESULT CRenderTextureArray::SetViewportRect(int32_t width, int32_t height, int32_t x, int32_t y, int32_t index) {
  // A negative extent or origin places no rectangle on an entry.
  if (width < 0 || height < 0 || x < 0 || y < 0) return E_INVALIDARG;
  return ForSelectedEntries(index, [&](CRenderTexture* entry) {
    entry->SetViewportRect(width, height, x, y);
    return S_OK;
  });
}

// The fractions are applied to each entry's own described size, so entries of different sizes get
// matching areas. On a 1280x720 entry, a size of 0.5 by 0.5 at 0.25, 0.25 becomes 640x360 at 320,
// 180.
HRESULT CRenderTextureArray::SetViewportScale(float width, float height, float x, float y, int32_t index) {
  return ForSelectedEntries(index, [&](CRenderTexture* entry) {
    const auto w = static_cast<float>(entry->GetDesc().Width);
    const auto h = static_cast<float>(entry->GetDesc().Height);
    entry->SetViewportRect(TruncateToInt(w * width), TruncateToInt(h * height), TruncateToInt(w * x),
                           TruncateToInt(h * y));
    return S_OK;
  });
}

HRESULT CRenderTextureArray::SetViewportDepthRange(float minimum, float maximum, int32_t index) {
  // The entries refuse a range outside [0, 1] (or not finite), each alike: so does the array.
  return ForSelectedEntries(index,
                            [&](CRenderTexture* entry) { return entry->SetViewportDepthRange(minimum, maximum); });
}

HRESULT CRenderTextureArray::SetAlternateIndex(int32_t alternate, int32_t index) {
  // Checked before any entry is touched, so a bad alternate changes nothing and fails even on an
  // empty array.
  if (alternate < 0 || alternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) return E_INVALIDARG;
  return ForSelectedEntries(index, [&](CRenderTexture* entry) { return entry->SetCurrentAlternate(alternate); });
}

// Binding and clearing.

HRESULT CRenderTextureArray::SetRenderTarget(int32_t index, bool useDepth, uint32_t clearFlags,
                                             const float* clearColor, float clearDepth, uint32_t clearStencil,
                                             uint32_t colorSlot, uint32_t flags, uint32_t deviceFlags) {
  if (index == RENDERTEXTUREARRAY_INDEX_CURRENT) index = m_iCurrentIndex;
  // Only an index that names an entry becomes current, so that a later -1 never reaches past the
  // entries.
  const int32_t resolved = ResolveIndex(index);
  // The choice is stored before the device is checked, so it holds even when the call then returns
  // E_ABORT.
  if (resolved >= 0) m_iCurrentIndex = resolved;
  if (m_pGPUDevice == nullptr) return E_ABORT;
  if (colorSlot >= RENDERTEXTURE_SLOT_COUNT) return E_INVALIDARG;
  CRenderTexture* entry = resolved >= 0 ? m_ppTexture[resolved] : nullptr;

  IGPUSurface* depthSurface = nullptr;
  IGPUTexture* depthTexture = nullptr;
  if (useDepth) {
    // Depth needs an entry, because the entry's current alternate decides which depth surface is
    // bound. Without useDepth an index that names no entry is accepted, and a table with no entry
    // in any slot is passed on.
    if (entry == nullptr || m_iDepthTextureAlternate < 0 ||
        m_iDepthTextureAlternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) {
      return E_INVALIDARG;
    }
    const int32_t alternate = entry->GetCurrentAlternate();
    depthSurface = alternate >= 0 && alternate < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)
                       ? m_apDepthStencilSurface[alternate]
                       : nullptr;
    // The depth texture follows m_iDepthTextureAlternate and not the entry's alternate, so the two
    // may belong to different alternates.
    depthTexture = m_apDepthTexture[m_iDepthTextureAlternate];
  }
  CRenderTexture* table[RENDERTEXTURE_SLOT_COUNT] = {};
  table[colorSlot] = entry;
  const HRESULT hr = CRenderTexture::SetRenderTargets(RENDERTEXTURE_SLOT_COUNT, table, depthSurface, depthTexture,
                                                      clearFlags, clearColor, clearDepth, clearStencil, flags,
                                                      deviceFlags);
  return FAILED(hr) ? hr : S_OK;
}

// Clears every level and alternate of the entries by binding them one after another, then the
// mip-map helpers, and puts the caller's target, depth surface and viewport back. A failure to
// bind ends the work at once; a failure to clear or resolve is remembered while the rest goes on,
// and the first one is returned.
HRESULT CRenderTextureArray::Clear(const float* color, float depth, uint32_t stencil) {
  if (m_pGPUDevice == nullptr) return E_ABORT;
  // A colour or a depth that no entry or depth buffer can hold is refused before any is cleared.
  if (color != nullptr && !std::all_of(color, color + 4, [](float c) { return std::isfinite(c); })) {
    return E_INVALIDARG;
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well.
  if (!(depth >= 0.0f && depth <= 1.0f)) return E_INVALIDARG;
  IGPUDevice* device = m_pGPUDevice;
  IGPUSurface* savedTarget = nullptr;
  IGPUSurface* savedDepth = nullptr;
  if (FAILED(device->GetRenderTarget(0, &savedTarget))) savedTarget = nullptr;
  if (FAILED(device->GetDepthStencilSurface(&savedDepth))) savedDepth = nullptr;
  // Binding a surface sets the viewport to all of it; the caller's is put back with its target.
  GPUViewport savedViewport{};
  const bool viewportSaved = SUCCEEDED(device->GetViewport(&savedViewport));

  // The caller's bindings come back and the kept references go on every way out.
  const auto finish = [&](HRESULT result) {
    // The viewport goes back last because binding the surfaces would overwrite it. The references
    // are dropped only after the surfaces are bound again.
    device->SetRenderTarget(0, savedTarget);
    device->SetDepthStencilSurface(savedDepth);
    if (viewportSaved) device->SetViewport(&savedViewport);
    ReleaseRef(savedTarget);
    ReleaseRef(savedDepth);
    return result;
  };

  HRESULT deferred = S_OK;
  const auto keep = [&deferred](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(deferred)) deferred = hr;
  };
  for (int32_t i = 0; m_ppTexture != nullptr && i < m_iCount; ++i) {
    CRenderTexture* entry = m_ppTexture[i];
    if (entry == nullptr) continue;
    for (uint32_t level = 0; level < entry->GetLevelCount(); ++level) {
      const auto l = static_cast<int32_t>(level);
      for (int32_t a = 0; a < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT); ++a) {
        IGPUSurface* surface = entry->GetAlternateSurface(l, a);
        if (surface == nullptr) continue;
        // Where both alternates are the same surface, one clear is enough.
        if (a == 1 && surface == entry->GetAlternateSurface(l, 0)) continue;
        HRESULT hr = device->SetRenderTarget(0, surface);
        if (FAILED(hr)) return finish(hr);
        IGPUSurface* depthSurface = m_apDepthStencilSurface[a];
        if (depthSurface != nullptr) {
          const GPUPixelDesc& d = depthSurface->GetPixels();
          const GPUPixelDesc& s = surface->GetPixels();
          // A depth buffer may be larger than the target but not smaller, and the multisampling
          // must be equal. If it does not fit, the colour is cleared with no depth bound; the
          // smaller levels of an entry normally pass the size test.
          if (d.Width < s.Width || d.Height < s.Height || d.MultisampleType != s.MultisampleType ||
              d.MultisampleQuality != s.MultisampleQuality) {
            depthSurface = nullptr;
          }
        }
        hr = device->SetDepthStencilSurface(depthSurface);
        if (FAILED(hr)) return finish(hr);
        uint32_t flags = GPUCLEAR_COLOR;
        // Depth is named in the flags only when a depth surface is bound, and stencil only when
        // the recorded format has one.
        if (depthSurface != nullptr) flags |= IsStencilDepthFormat() ? GPUCLEAR_DEPTH | GPUCLEAR_STENCIL : GPUCLEAR_DEPTH;
        keep(device->Clear(flags, color, depth, stencil));
        keep(entry->ResolveMultisampleLevels(0, l, true));
      }
    }
  }
  for (int32_t j = 0; m_ppTexGenMipMap != nullptr && j < m_iMipMapCount; ++j) {
    CRenderTexture* generator = m_ppTexGenMipMap[j];
    IGPUSurface* surface = generator != nullptr ? generator->GetAlternateSurface(0) : nullptr;
    if (surface == nullptr) continue;
    HRESULT hr = device->SetRenderTarget(0, surface);
    if (FAILED(hr)) return finish(hr);
    // The helpers have no depth buffer, and the one bound for the last entry may not fit them, so
    // it is unbound before the clear.
    hr = device->SetDepthStencilSurface(nullptr);
    if (FAILED(hr)) return finish(hr);
    keep(device->Clear(GPUCLEAR_COLOR, color, depth, stencil));
  }
  return finish(deferred);
}

// A single index goes through ForSelectedEntries, so one that names no entry gives E_INVALIDARG.
// Clearing all entries has its own loop because that helper would carry on past a failure.
HRESULT CRenderTextureArray::ClearTexture(const float* color, int32_t index, int32_t level) {
  if (index != RENDERTEXTUREARRAY_INDEX_ALL) {
    return ForSelectedEntries(index, [&](CRenderTexture* entry) { return entry->Clear(color, level); });
  }
  // Every entry in order, ending at the first that cannot be cleared: the entries after it keep
  // what they hold, so the caller sees exactly where the clear stopped.
  for (int32_t i = 0; m_ppTexture != nullptr && i < m_iCount; ++i) {
    if (m_ppTexture[i] == nullptr) continue;
    const HRESULT hr = m_ppTexture[i]->Clear(color, level);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Queries.

CRenderTexture* CRenderTextureArray::GetRenderTexture(int32_t index) const { return EntryAt(index); }

IGPUTexture* CRenderTextureArray::GetEntryTexture(int32_t index) const {
  const CRenderTexture* entry = EntryAt(index);
  return entry != nullptr ? entry->GetTexture() : nullptr;
}

// Gathers the arguments into one description that serves all entries. It can live on the stack
// because Initialize copies it for each entry before returning.
HRESULT CRenderTextureArray::InitializeWith(int32_t count, uint32_t descFlags, uint32_t width, uint32_t height,
                                            DXGI_FORMAT format, uint32_t mipLevels, uint32_t multisampleCount,
                                            uint32_t multisampleQuality, DXGI_FORMAT viewFormat, int32_t depthFormat,
                                            int32_t flags) {
  RenderTextureDesc desc;
  desc.Flags = descFlags;
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.MipLevels = mipLevels;
  desc.MultisampleCount = multisampleCount;
  desc.MultisampleQuality = multisampleQuality;
  desc.ViewFormat = viewFormat;
  return Initialize(count, &desc, depthFormat, true, flags);
}

// No reference is added here, and the calls made to the entries in this code do not release what
// they get, so the surface must not be released by the caller either. Every negative alternate is
// passed on as -1.
IGPUSurface* CRenderTextureArray::GetAlternateSurface(int32_t index, int32_t level, int32_t alternate) const {
  const CRenderTexture* entry = EntryAt(index);
  if (entry == nullptr) return nullptr;
  return entry->GetAlternateSurface(level, alternate < 0 ? -1 : alternate);
}

// Judges the format recorded by CreateReadableDepth, so the answer is false until readable depth
// has been set up and again after UninitializeDevice.
bool CRenderTextureArray::IsStencilDepthFormat() const {
  return m_iDepthTextureFormat == DXGI_FORMAT_D32_FLOAT_S8X24_UINT ||
         m_iDepthTextureFormat == DXGI_FORMAT_D24_UNORM_S8_UINT;
}

HRESULT CRenderTextureArray::ForwardSurfaceCall(int32_t index, int32_t first, int32_t second) {
  const int32_t resolved = ResolveIndex(index);
  if (resolved < 0 || m_ppTexture[resolved] == nullptr) return E_INVALIDARG;
  // The entry is told its resolved position, so a call with the current marker reaches it with a
  // real index.
  return m_ppTexture[resolved]->ForwardSurfaceCall(resolved, first, second);
}

}  // namespace PPFX
