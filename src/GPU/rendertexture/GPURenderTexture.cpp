/*
 * Makes textures that can be drawn on and later sampled, and keeps a table of which of them sit in
 * the device's target slots. Each texture level has one rendered surface per alternate, which is
 * either the level itself or a separate surface, for instance a multisampled one. Drawing goes to
 * the rendered surface, and ending the binding copies or resolves it into the texture level when
 * the two differ. The table CurrentRenderTextureTable is shared by all objects, so binding,
 * resolving, tiling and clearing work on common state. While tiling is active, ending a binding
 * without the keep flag goes to EndTiling, which empties the whole table.
 */
#include "GPURenderTexture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderTexture.cpp"

namespace PPFX {

namespace {

// Description bits passed on to the device's factories as creation flags.
struct CreationFlagMapping {
  // Any single bit of this mask found in the description's Flags selects the row.
  uint32_t descriptionBits;
  uint32_t creationBits;
};
// Rows add up independently: description flags 0x4000 | 0x100000 give 0x1200000 | 0x1000 =
// 0x1201000. Bits that match no row are dropped and do not reach the device.
constexpr CreationFlagMapping kCreationFlagMappings[] = {
    {0x100, 0x10000000},  {0x4000, 0x1200000},   {0x100000, 0x1000},      {0x200000, 0x2000},
    {0x1000000, 0x10000}, {0x2000000, 0x240000}, {0x10000000, 0x1000000},
};

// Creation flag that a separate render surface keeps only while its alternate's depth-format hint
// is set.
constexpr uint32_t kHintedCreationFlag = 0x10000000;

// Description bits that keep the texture's own creation flags 0x100 and 0x200 off.
constexpr uint32_t kTextureFlag100Off = 0x400 | 0x1000;
// Description bit 0x400 keeps both creation flags off, while 0x1000 keeps only 0x100 off, so a
// description with 0x1000 alone still gets 0x200.
constexpr uint32_t kTextureFlag200Off = 0x400;

// Assigned as a whole by ResetBindingTable, so every binding goes at once. The count of
// initialized objects is zero in here too, which is why that method saves the count and puts it
// back.
constexpr RenderTextureBindingTable kEmptyBindingTable = {{}, nullptr, {-1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, {}, 1.0f, 0,
                                                          0,  0};

uint32_t DeriveCreationFlags(uint32_t descriptionFlags) {
  uint32_t flags = 0;
  for (const CreationFlagMapping& mapping : kCreationFlagMappings) {
    if ((descriptionFlags & mapping.descriptionBits) != 0) flags |= mapping.creationBits;
  }
  return flags;
}

// Subtracting one flips the lowest set bit and those below it, so the AND is zero only for a
// single set bit: 64 & 63 is 0, but 96 & 95 is 64. Zero would pass that test and is excluded
// first.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// 0 when the power of two does not fit 32 bits.
uint32_t CeilPowerOfTwo(uint32_t value) {
  // Above 2^31 the shift below would push the only set bit out, leaving 0, which stays smaller
  // than the value forever. Smaller values double up from 1: 5 gives 1, 2, 4, 8. An input of 0
  // gives 1.
  if (value > 0x80000000u) return 0;
  uint32_t power = 1;
  while (power < value) power <<= 1;
  return power;
}

// Typed depth formats only; a typeless format of the same family is not recognised here.
// IsMultisampleResolvable uses this to refuse depth before it asks the device.
bool IsDepthFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_D32_FLOAT ||
         format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D16_UNORM;
}

// Decides in SetRenderTargets whether a depth clear takes the stencil along.
bool HasStencil(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_D24_UNORM_S8_UINT;
}

// The out-parameter is optional, so callers that do not want it may pass null.
void SetResultFalse(uint8_t* result) {
  if (result != nullptr) *result = 0;
}

// Whether a description can make a render texture, judged before anything is let go, so that a
// refused description leaves the render texture as it was. A disabled description or one without a
// format makes nothing and is always taken. The sizes (after rounding to powers of two when asked)
// and the sample count are judged always; the formats and the multisample quality only against a
// device held, as the device itself would judge them: the texture's format must be a render-target
// texture format, the rendered surfaces' format a render-target format with that many
// samples and quality levels.
HRESULT CheckDescription(const RenderTextureDesc& desc, IGPUDevice* device) {
  if ((desc.Flags & RENDERTEXTURE_FLAG_DISABLED) != 0 || desc.Format == DXGI_FORMAT_UNKNOWN) return S_OK;
  uint32_t width = desc.Width;
  uint32_t height = desc.Height;
  if ((desc.Flags & RENDERTEXTURE_FLAG_POWER_OF_TWO) != 0) {
    width = CeilPowerOfTwo(width);
    height = CeilPowerOfTwo(height);
  }
  // The rounding reports overflow as 0, so the zero test catches that too. With rounding asked
  // for, 9000 becomes 16384, which is exactly the Direct3D 11 limit and is taken, while 16385
  // becomes 32768 and is refused.
  if (width == 0 || height == 0 || width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
    return E_INVALIDARG;
  }
  // A count of 0 means no multisampling, but Direct3D counts samples from 1, so the limit and the
  // quality query below see 1.
  const uint32_t samples = desc.MultisampleCount == 0 ? 1 : desc.MultisampleCount;
  if (samples > D3D11_MAX_MULTISAMPLE_SAMPLE_COUNT) return E_INVALIDARG;
  ID3D11Device* d3dDevice = device != nullptr ? device->GetD3DDevice() : nullptr;
  if (d3dDevice == nullptr) return S_OK;
  // The same fallback as m_eViewFormat in Initialize, so the format judged here is the one the
  // separate surfaces will be made with.
  const DXGI_FORMAT viewFormat = desc.ViewFormat != DXGI_FORMAT_UNKNOWN ? desc.ViewFormat : desc.Format;
  constexpr UINT kTextureSupport = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
  UINT support = 0;
  // Both support bits are needed, hence the comparison with the whole mask rather than a test for
  // non-zero.
  if (FAILED(d3dDevice->CheckFormatSupport(desc.Format, &support)) || (support & kTextureSupport) != kTextureSupport) {
    return E_INVALIDARG;
  }
  support = 0;
  if (FAILED(d3dDevice->CheckFormatSupport(viewFormat, &support)) ||
      (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) == 0) {
    return E_INVALIDARG;
  }
  const bool multisample = desc.MultisampleCount != 0 || desc.MultisampleQuality != 0;
  UINT levels = 0;
  // A combination the device cannot do reports 0 levels, so even quality 0 is refused by the
  // comparison. With 4 levels, qualities 0 to 3 pass.
  if (multisample && (FAILED(d3dDevice->CheckMultisampleQualityLevels(viewFormat, samples, &levels)) ||
                      desc.MultisampleQuality >= levels)) {
    return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

// Makes the check available outside the unnamed namespace, so a description can be tried without
// touching any render texture.
HRESULT CheckRenderTextureDescription(const RenderTextureDesc& desc, IGPUDevice* device) {
  return CheckDescription(desc, device);
}

// The pointers in the table are borrowed: binding takes no reference on the render texture or the
// depth texture. UninitializeDevice therefore empties the table before an object that holds a
// device lets its surfaces go.
RenderTextureBindingTable CurrentRenderTextureTable = kEmptyBindingTable;
// One hint per alternate, read at the moment CreateRenderSurface makes a surface. Changing it
// later has no effect on surfaces that already exist.
int32_t s_aiDepthFormatHint[RENDERTEXTURE_ALTERNATE_COUNT] = {};
uint8_t CRenderTexture::s_ucLayerOption = 1;

bool IsMultisampleResolvable(int32_t count, int32_t quality, DXGI_FORMAT format, bool resolveAsked) {
  // A quality without a count still counts as multisampled: count 0 with quality 0 is refused
  // here, while count 0 with quality 1 goes on and is answered as a one-sample copy.
  if (!resolveAsked || (count <= 0 && quality == 0) || IsDepthFormat(format)) return false;
  // One sample is copied, which any format allows.
  if (count <= 1) return true;
  IGPUDevice* device = CGPUResourceManage::GetStaticGPUDevice();
  ID3D11Device* d3dDevice = device != nullptr ? device->GetD3DDevice() : nullptr;
  // Without a device nothing can be asked, so the answer is yes; CopyRenderedLevel tests the
  // format support again before it really resolves.
  if (d3dDevice == nullptr) return true;
  UINT support = 0;
  return SUCCEEDED(d3dDevice->CheckFormatSupport(format, &support)) &&
         (support & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE) != 0;
}

// Tiling lists.

RenderTextureTilingList* RenderTextureTilingList::Create(const RenderTextureTilingRect* rects, uint32_t count) {
  // Null is the answer for an empty list as well as for a failed allocation. Elsewhere a null list
  // means that the target is not tiled.
  if (rects == nullptr || count == 0) return nullptr;
  // Header and rectangles share one block, so a single Free releases both and Rects must never be
  // freed on its own.
  void* block = s_pMemoryAllocator->Allocate(sizeof(RenderTextureTilingList) + sizeof(RenderTextureTilingRect) * count,
                                             PPFX_SOURCE_FILE, __LINE__, "RenderTextureTilingList");
  if (block == nullptr) return nullptr;
  auto* list = static_cast<RenderTextureTilingList*>(block);
  list->Count = count;
  list->Rects = reinterpret_cast<RenderTextureTilingRect*>(list + 1);
  std::memcpy(list->Rects, rects, sizeof(RenderTextureTilingRect) * count);
  list->MaxWidth = 0;
  list->MaxHeight = 0;
  // The two maxima are taken separately and may come from different rectangles: (0,0)-(100,50) and
  // (0,50)-(80,120) give a MaxWidth of 100 and a MaxHeight of 70. CreateRenderSurface sizes its
  // surface by them, so that each tile fits.
  for (uint32_t i = 0; i < count; ++i) {
    list->MaxWidth = std::max(list->MaxWidth, rects[i].X1 - rects[i].X0);
    list->MaxHeight = std::max(list->MaxHeight, rects[i].Y1 - rects[i].Y0);
  }
  return list;
}

// A deep copy with its own rectangles, which the receiver must release with Free. Null in gives
// null out.
RenderTextureTilingList* RenderTextureTilingList::Copy(const RenderTextureTilingList* source) {
  return source != nullptr ? Create(source->Rects, source->Count) : nullptr;
}

// The pointer is taken by reference and set to null, so freeing the same variable twice does
// nothing the second time.
void RenderTextureTilingList::Free(RenderTextureTilingList*& list) {
  if (list != nullptr) s_pMemoryAllocator->Free(list);
  list = nullptr;
}

namespace {

// One full-width band per tile; none when the target is drawn in one piece.
RenderTextureTilingList* CreateDefaultTilingList(uint32_t width, uint32_t height) {
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  const int32_t tiles = ComputeTileSplit(&tileWidth, &tileHeight, width, height);
  // A split into fewer than two tiles means the surface can be drawn whole, and the null list
  // makes CreateRenderSurface keep its full size.
  if (tiles < 2 || tileHeight == 0) return nullptr;
  RenderTextureTilingRect rects[64];
  const auto count = static_cast<uint32_t>(std::min(tiles, 64));
  for (uint32_t i = 0; i < count; ++i) {
    // The last band is cut off at the bottom edge: a height of 1000 in three tiles of 400 gives
    // rows 0 to 400, 400 to 800 and 800 to 1000. The lower and right bounds are exclusive.
    rects[i] = {0, static_cast<int32_t>(i * tileHeight), static_cast<int32_t>(width),
                static_cast<int32_t>(std::min((i + 1) * tileHeight, height))};
  }
  return RenderTextureTilingList::Create(rects, count);
}

}  // namespace

// Construction and the manager protocol.

CRenderTexture::CRenderTexture(const char* instanceName) { SetName("CRenderTexture", instanceName); }

CRenderTexture::~CRenderTexture() { Uninitialize(); }

HRESULT CRenderTexture::InitializeWith(uint32_t flags, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                       uint32_t mipLevels, uint32_t multisampleCount, uint32_t multisampleQuality,
                                       DXGI_FORMAT viewFormat) {
  RenderTextureDesc desc;
  desc.Flags = flags;
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.MipLevels = mipLevels;
  desc.MultisampleCount = multisampleCount;
  desc.MultisampleQuality = multisampleQuality;
  desc.ViewFormat = viewFormat;
  return Initialize(desc);
}

// Looks at the description alone: an object with a format counts as valid even while its device
// objects do not exist yet.
HRESULT CRenderTexture::Validate() { return m_Desc.Format == DXGI_FORMAT_UNKNOWN ? E_FAIL : S_OK; }

HRESULT CRenderTexture::ReleaseSystemObjects() {
  // Device objects are normally gone with the device; a direct call must not leak them.
  ReleaseDeviceObjects();
  // ReleaseDeviceObjects leaves the templates alone, since they are plain memory that outlives the
  // device objects. They are freed here and whenever new ones or a new description come in.
  FreeTilingTemplates();
  ResetFields();
  return CGPUResourceManage::ReleaseSystemObjects();
}

// Only values are reset here, no pointer is released. It has to run after ReleaseDeviceObjects,
// whose loops need m_uiLevelCount to find the surfaces and lists; zeroing the count first would
// leave them unreleased.
void CRenderTexture::ResetFields() {
  m_Desc = RenderTextureDesc{};
  m_uiCreationFlags = 0;
  std::fill(std::begin(m_aiViewportRect), std::end(m_aiViewportRect), 0);
  SetViewportDepthRange(0.0f, 1.0f);
  m_uiStateFlags = 0;
  m_eViewFormat = DXGI_FORMAT_UNKNOWN;
  m_afTexelSize[0] = m_afTexelSize[1] = 0.0f;
  m_afViewportOrigin[0] = m_afViewportOrigin[1] = 0.0f;
  m_uiLevelCount = 0;
  m_iBorder = 0;
  m_iCurrentAlternate = 0;
}

HRESULT CRenderTexture::Initialize(const RenderTextureDesc& desc) {
  // Kept in a local because Uninitialize below may let go of the member, and ResetDevice at the
  // end needs the device again.
  IGPUDevice* device = m_pGPUDevice;
  const HRESULT checked = CheckDescription(desc, device);
  if (FAILED(checked)) {
    PPFX_ERROR(
        "CRenderTexture::Initialize(): %s: %u x %u, format %d (view %d), %u samples of quality %u cannot be made "
        "(0x%x: %s).\n",
        m_strName.GetBuffer(), desc.Width, desc.Height, static_cast<int>(desc.Format),
        static_cast<int>(desc.ViewFormat), desc.MultisampleCount, desc.MultisampleQuality,
        static_cast<unsigned>(checked), GetErrorCodeName(checked));
    return checked;
  }
  Uninitialize();
  m_Desc = desc;
  m_uiCreationFlags = DeriveCreationFlags(desc.Flags);
  // From here on m_eViewFormat is never the unknown format for a described texture, and
  // GetSurfaceSource can compare it directly with the texture's format.
  m_eViewFormat = desc.ViewFormat != DXGI_FORMAT_UNKNOWN ? desc.ViewFormat : desc.Format;
  // No level exists yet, so the viewport covers the described size.
  if (!IsBoundAsColorTarget()) ResetViewport();
  SetViewportDepthRange(0.0f, 1.0f);
  // Templates do not carry over to a new description. Those set after this call are read the next
  // time surfaces are created, because CreateRenderSurface copies them at that point.
  FreeTilingTemplates();
  return ResetDevice(device);
}

HRESULT CRenderTexture::InitializeDeviceBase(IGPUDevice* device) {
  IGPUDevice* previous = m_pGPUDevice;
  const HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(hr)) return hr;
  // Counts the object only when it goes from no device to having one, so repeated calls do not
  // count it twice. UninitializeDevice takes one off on the opposite change.
  if (previous == nullptr && m_pGPUDevice != nullptr) {
    // The first object to get a device starts with an empty table, whatever was left in it.
    if (CurrentRenderTextureTable.iInitializedCount <= 0) ResetBindingTable();
    ++CurrentRenderTextureTable.iInitializedCount;
  }
  return S_OK;
}

HRESULT CRenderTexture::InitializeDevice(IGPUDevice* device) {
  // S_FALSE passes a SUCCEEDED test, so a disabled render texture does not make its caller fail
  // although nothing was created.
  if (IsDisabled()) return S_FALSE;
  const HRESULT hr = InitializeDeviceBase(device);
  if (FAILED(hr)) return hr;
  if (m_pGPUDevice == nullptr || m_Desc.Format == DXGI_FORMAT_UNKNOWN) return S_OK;
  // A repeated call on a complete object keeps what is there. If either the texture or its
  // rendered surface is absent, CreateDeviceObjects builds everything anew.
  if (m_pTexture != nullptr && m_apAlternateSurface[0] != nullptr) return S_OK;
  return CreateDeviceObjects();
}

// Either field alone is enough, matching the condition under which CheckDescription asks the
// device about quality levels.
bool CRenderTexture::IsMultisampled() const { return m_Desc.MultisampleCount != 0 || m_Desc.MultisampleQuality != 0; }

CRenderTexture::SurfaceSource CRenderTexture::GetSurfaceSource(uint32_t alternate) const {
  const bool multisample = IsMultisampled();
  const bool otherViewFormat = m_eViewFormat != m_Desc.Format;
  // Three cases follow. With 4 samples and one format, alternate 0 is separate and alternate 1
  // draws straight on the texture level. With another view format and no multisampling, alternate
  // 0 is separate and alternate 1 shares its surface. With both, each gets its own, and
  // CreateDeviceObjects makes alternate 1's with one sample.
  if (alternate == 0) {
    const bool separate = multisample || (m_Desc.Flags & RENDERTEXTURE_FLAG_SEPARATE_SURFACE) != 0 || otherViewFormat;
    return separate ? SurfaceSource::kSeparate : SurfaceSource::kTextureLevel;
  }
  if (!otherViewFormat) return SurfaceSource::kTextureLevel;
  return multisample ? SurfaceSource::kSeparate : SurfaceSource::kSharedWithAlternate0;
}

HRESULT CRenderTexture::AllocateLevelArrays() {
  // The level count must be set before this runs, since every array has one entry per level and
  // ReleaseDeviceObjects walks them with the same count.
  const uint32_t n = m_uiLevelCount;
  m_apLevelSurface = AllocateKitArray<IGPUSurface*>(n, PPFX_SOURCE_FILE, __LINE__, "CRenderTexture::m_apLevelSurface");
  m_pLevelViewports =
      AllocateKitArray<RenderTextureLevelViewport>(n, PPFX_SOURCE_FILE, __LINE__, "CRenderTexture::m_pLevelViewports");
  bool complete = m_apLevelSurface != nullptr && m_pLevelViewports != nullptr;
  for (uint32_t a = 0; a < RENDERTEXTURE_ALTERNATE_COUNT; ++a) {
    m_apAlternateLevelSurface[a] =
        AllocateKitArray<IGPUSurface*>(n, PPFX_SOURCE_FILE, __LINE__, "CRenderTexture::m_apAlternateLevelSurface");
    m_apAlternateTilingList[a] = AllocateKitArray<RenderTextureTilingList*>(n, PPFX_SOURCE_FILE, __LINE__,
                                                                            "CRenderTexture::m_apAlternateTilingList");
    complete = complete && m_apAlternateLevelSurface[a] != nullptr && m_apAlternateTilingList[a] != nullptr;
  }
  // All allocations are tried even after one failed. The arrays that were made stay in the
  // members, where ReleaseDeviceObjects frees them.
  return complete ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRenderTexture::CreateRenderSurface(uint32_t alternate, uint32_t level, uint32_t width, uint32_t height,
                                            bool multisample, IGPUSurface** surface) {
  // A template set by SetTilingTemplates wins over the computed bands. Either way the level gets a
  // list of its own, which is freed with the level.
  RenderTextureTilingList* list = m_apTilingTemplate[alternate] != nullptr
                                      ? RenderTextureTilingList::Copy(m_apTilingTemplate[alternate])
                                      : CreateDefaultTilingList(width, height);
  // Stored before the surface is created, so that the list already has an owner if the creation
  // fails.
  m_apAlternateTilingList[alternate][level] = list;
  // A tiled surface is only as large as its largest tile: bands of 400 rows over a 1920 x 1000
  // level need a surface of 1920 x 400. The floor of 1 keeps the size from reaching zero.
  if (list != nullptr) {
    width = static_cast<uint32_t>(std::max(list->MaxWidth, 1));
    height = static_cast<uint32_t>(std::max(list->MaxHeight, 1));
  }
  uint32_t flags = m_uiCreationFlags;
  if (s_aiDepthFormatHint[alternate] == 0) flags &= ~kHintedCreationFlag;
  const auto type = multisample ? static_cast<GPUMULTISAMPLE_TYPE>(m_Desc.MultisampleCount) : GPUMULTISAMPLE_NONE;
  const auto quality = multisample ? static_cast<int32_t>(m_Desc.MultisampleQuality) : 0;
  // Made in the view format, which may differ from the texture's. CopyRenderedLevel later requires
  // both to belong to one typeless family.
  return m_pGPUDevice->CreateRenderTarget(width, height, m_eViewFormat, type, quality, surface, flags);
}

HRESULT CRenderTexture::CreateDeviceObjects() {
  // A failed attempt may have left part of the objects; start from none.
  ReleaseDeviceObjects();

  uint32_t width = m_Desc.Width;
  uint32_t height = m_Desc.Height;
  // With the rounding flag, 1000 x 512 is made as 1024 x 512. Without it the size stays and a
  // state flag records it; ReleaseDeviceObjects has just cleared the state flags, so the flag
  // speaks for this texture only.
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
    if ((m_Desc.Flags & RENDERTEXTURE_FLAG_POWER_OF_TWO) != 0) {
      width = CeilPowerOfTwo(width);
      height = CeilPowerOfTwo(height);
      if (width == 0 || height == 0) return E_INVALIDARG;
    } else {
      m_uiStateFlags |= RENDERTEXTURE_STATE_NOT_POWER_OF_TWO;
    }
  }

  uint32_t textureFlags = m_uiCreationFlags;
  if ((m_Desc.Flags & kTextureFlag100Off) == 0) textureFlags |= 0x100;
  if ((m_Desc.Flags & kTextureFlag200Off) == 0) textureFlags |= 0x200;
  HRESULT hr = m_pGPUDevice->CreateTexture(width, height, m_Desc.MipLevels, GPUUSAGE_RENDERTARGET, m_Desc.Format,
                                           GPUMULTISAMPLE_NONE, 0, &m_pTexture, textureFlags);
  if (FAILED(hr)) {
    // Second try with a single level, for a format or size whose mip chain the device refuses. The
    // description keeps the count that was asked for.
    hr = m_pGPUDevice->CreateTexture(width, height, 1, GPUUSAGE_RENDERTARGET, m_Desc.Format, GPUMULTISAMPLE_NONE, 0,
                                     &m_pTexture, textureFlags);
    if (FAILED(hr)) return hr;
  }

  // The first flag that is set wins, in the order 8, 0, 4. With none of them the texture keeps the
  // mode it was created with.
  if ((m_Desc.Flags & RENDERTEXTURE_FLAG_SAMPLER_MODE_8) != 0) {
    m_pTexture->SetSamplerStateMode(8);
  } else if ((m_Desc.Flags & RENDERTEXTURE_FLAG_SAMPLER_MODE_0) != 0) {
    m_pTexture->SetSamplerStateMode(0);
  } else if ((m_Desc.Flags & RENDERTEXTURE_FLAG_SAMPLER_MODE_4) != 0) {
    m_pTexture->SetSamplerStateMode(4);
  }

  // Read back from the texture rather than taken from the description, because the fallback above
  // may have made fewer levels than were asked for.
  m_uiLevelCount = m_pTexture->GetLevelCount();
  // A reference of its own on level 0, apart from the one kept in m_apLevelSurface[0]; both are
  // released separately.
  hr = m_pTexture->GetSurfaceLevel(0, &m_pSurface);
  if (FAILED(hr)) return hr;
  hr = AllocateLevelArrays();
  if (FAILED(hr)) return hr;

  const SurfaceSource sources[RENDERTEXTURE_ALTERNATE_COUNT] = {GetSurfaceSource(0), GetSurfaceSource(1)};
  const bool multisample = IsMultisampled();
  for (uint32_t level = 0; level < m_uiLevelCount; ++level) {
    IGPUSurface* levelSurface = nullptr;
    hr = m_pTexture->GetSurfaceLevel(level, &levelSurface);
    // An early return leaves the levels made so far in the members. The next CreateDeviceObjects
    // releases them before it starts again, as does any call of ReleaseDeviceObjects.
    if (FAILED(hr)) return hr;
    m_apLevelSurface[level] = levelSurface;
    const GPUPixelDesc& pixels = levelSurface->GetPixels();
    m_pLevelViewports[level] = {nullptr, pixels.Width, pixels.Height, 0.0f, 1.0f};

    // Alternate 0 must come first at each level, because a shared alternate 1 takes over the
    // surface and tiling list that alternate 0 has just stored.
    for (uint32_t a = 0; a < RENDERTEXTURE_ALTERNATE_COUNT; ++a) {
      IGPUSurface*& rendered = m_apAlternateLevelSurface[a][level];
      switch (sources[a]) {
        case SurfaceSource::kTextureLevel:
          rendered = levelSurface;
          // The level array already owns the reference from GetSurfaceLevel. This entry needs one
          // more, as ReleaseDeviceObjects releases both arrays entry by entry.
          rendered->AddRef();
          break;
        case SurfaceSource::kSharedWithAlternate0:
          rendered = m_apAlternateLevelSurface[0][level];
          if (rendered != nullptr) rendered->AddRef();
          // Copied instead of shared: lists are not reference counted, and each alternate's entry
          // is freed on its own.
          m_apAlternateTilingList[1][level] = RenderTextureTilingList::Copy(m_apAlternateTilingList[0][level]);
          break;
        case SurfaceSource::kSeparate:
          hr = CreateRenderSurface(a, level, pixels.Width, pixels.Height, a == 0 && multisample, &rendered);
          if (FAILED(hr)) return hr;
          break;
      }
    }
  }
  for (uint32_t a = 0; a < RENDERTEXTURE_ALTERNATE_COUNT; ++a) {
    // A second handle on level 0 with its own reference. InitializeDevice tests alternate 0's to
    // tell whether the objects are complete.
    m_apAlternateSurface[a] = m_apAlternateLevelSurface[a][0];
    if (m_apAlternateSurface[a] != nullptr) m_apAlternateSurface[a]->AddRef();
  }

  // While the texture is bound its viewport stays as it is, the same rule by which SetViewportRect
  // refuses a change.
  if (!IsBoundAsColorTarget()) ResetViewport();
  SetViewportDepthRange(0.0f, 1.0f);
  // The resources stand even when a level cannot be resolved: that failure is logged where it
  // happens, and the surfaces themselves were cleared.
  ClearAllLevels(nullptr);
  return S_OK;
}

HRESULT CRenderTexture::AttachTexture(IGPUDevice* device, IGPUTexture* texture) {
  if (IsDisabled()) return S_FALSE;
  // Checked before the release, so that a refused attach keeps what the render texture held.
  if (device == nullptr || texture == nullptr) return E_INVALIDARG;
  Uninitialize();
  HRESULT hr = InitializeDeviceBase(device);
  if (FAILED(hr)) return hr;

  // The texture is shared with the caller, who keeps the reference already held;
  // ReleaseDeviceObjects gives back only this one.
  texture->AddRef();
  m_pTexture = texture;
  m_uiLevelCount = texture->GetLevelCount();
  if (m_uiLevelCount == 0 || FAILED(texture->GetSurfaceLevel(0, &m_pSurface))) return E_INVALIDARG;
  hr = AllocateLevelArrays();
  if (FAILED(hr)) return hr;
  const bool renderTarget = (texture->GetUsage() & GPUUSAGE_RENDERTARGET) != 0;
  for (uint32_t level = 0; level < m_uiLevelCount; ++level) {
    IGPUSurface* levelSurface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(level, &levelSurface))) continue;
    m_apLevelSurface[level] = levelSurface;
    m_pLevelViewports[level] = {nullptr, levelSurface->GetPixels().Width, levelSurface->GetPixels().Height, 0.0f, 1.0f};
    // A texture without render-target usage keeps its alternate entries empty, so SetRenderTarget
    // finds no surface and refuses it, while its levels can still be queried.
    if (!renderTarget) continue;
    for (uint32_t a = 0; a < RENDERTEXTURE_ALTERNATE_COUNT; ++a) {
      m_apAlternateLevelSurface[a][level] = levelSurface;
      levelSurface->AddRef();
    }
  }
  if (renderTarget) {
    for (IGPUSurface*& surface : m_apAlternateSurface) {
      surface = m_pSurface;
      surface->AddRef();
    }
  }

  const GPUPixelDesc& pixels = texture->GetPixels();
  // The description is rebuilt from the texture itself, with no flags and no multisampling. The
  // view format is left unknown there and equals the texture's format in m_eViewFormat.
  m_Desc = RenderTextureDesc{0, pixels.Width, pixels.Height, pixels.Format, m_uiLevelCount, 0, 0, DXGI_FORMAT_UNKNOWN};
  m_eViewFormat = pixels.Format;
  m_uiCreationFlags = 0;
  if (!IsPowerOfTwo(pixels.Width) || !IsPowerOfTwo(pixels.Height))
    m_uiStateFlags |= RENDERTEXTURE_STATE_NOT_POWER_OF_TWO;
  if (!IsBoundAsColorTarget()) ResetViewport();
  return S_OK;
}

HRESULT CRenderTexture::UninitializeDevice() {
  if (m_pGPUDevice != nullptr) {
    // This ends the bindings of all render textures, not just this one's, while the surfaces still
    // exist to be resolved. The reset after it also drops whatever EndAllBindings left in the
    // table.
    EndAllBindings();
    ResetBindingTable();
    IGPUSurface* backBuffer = nullptr;
    m_pGPUDevice->GetBackBuffer(&backBuffer);
    // The device is moved to the back buffer, and the other slots and depth are unbound, so that
    // it no longer draws on surfaces about to be released.
    m_pGPUDevice->SetRenderTarget(0, backBuffer);
    ReleaseRef(backBuffer);
    for (uint32_t slot = 1; slot < 4; ++slot) m_pGPUDevice->SetRenderTarget(slot, nullptr);
    m_pGPUDevice->SetDepthStencilSurface(nullptr);
  }
  ReleaseDeviceObjects();
  const bool held = m_pGPUDevice != nullptr;
  const HRESULT hr = CGPUResourceManage::UninitializeDevice();
  // The decrement sits behind both tests and so runs only when this call really gave up the
  // device, the mirror of the count in InitializeDeviceBase. The last object to go empties the
  // table.
  if (held && m_pGPUDevice == nullptr && --CurrentRenderTextureTable.iInitializedCount <= 0) {
    ResetBindingTable();
    CurrentRenderTextureTable.iInitializedCount = 0;
  }
  return hr;
}

void CRenderTexture::ReleaseDeviceObjects() {
  // Also works on half-built objects: each array is tested before it is walked, and a shared
  // surface is released once for every entry that holds it.
  for (uint32_t a = 0; a < RENDERTEXTURE_ALTERNATE_COUNT; ++a) {
    ReleaseRef(m_apAlternateSurface[a]);
    if (m_apAlternateLevelSurface[a] != nullptr) {
      for (uint32_t level = 0; level < m_uiLevelCount; ++level) ReleaseRef(m_apAlternateLevelSurface[a][level]);
      FreeKitArray(m_apAlternateLevelSurface[a]);
    }
    if (m_apAlternateTilingList[a] != nullptr) {
      for (uint32_t level = 0; level < m_uiLevelCount; ++level) {
        RenderTextureTilingList::Free(m_apAlternateTilingList[a][level]);
      }
      FreeKitArray(m_apAlternateTilingList[a]);
    }
  }
  if (m_apLevelSurface != nullptr) {
    for (uint32_t level = 0; level < m_uiLevelCount; ++level) ReleaseRef(m_apLevelSurface[level]);
    FreeKitArray(m_apLevelSurface);
  }
  FreeKitArray(m_pLevelViewports);
  // The surfaces go first, so that the texture's last release finds its level surfaces unshared.
  ReleaseRef(m_pSurface);
  ReleaseRef(m_pTexture);
  // Set to zero only now, since all the loops above use it as their bound.
  m_uiLevelCount = 0;
  m_iBorder = 0;
  m_uiStateFlags = 0;
  m_iCurrentAlternate = 0;
}

// Sizes, viewport and queries.

uint32_t CRenderTexture::GetTextureWidth() const {
  // The created texture's size wins over the description's: a width of 1000 rounded up on creation
  // reports 1024 from then on, and 1000 before.
  return m_pLevelViewports != nullptr && m_uiLevelCount > 0 ? m_pLevelViewports[0].Width : m_Desc.Width;
}

uint32_t CRenderTexture::GetTextureHeight() const {
  return m_pLevelViewports != nullptr && m_uiLevelCount > 0 ? m_pLevelViewports[0].Height : m_Desc.Height;
}

void CRenderTexture::ResetViewport() {
  StoreViewportRect(static_cast<int32_t>(GetTextureWidth()), static_cast<int32_t>(GetTextureHeight()), 0, 0);
}

void CRenderTexture::StoreViewportRect(int32_t width, int32_t height, int32_t x, int32_t y) {
  // The order is width, height, x, y, with the size ahead of the position. Every reader of this
  // array relies on it.
  m_aiViewportRect[0] = width;
  m_aiViewportRect[1] = height;
  m_aiViewportRect[2] = x;
  m_aiViewportRect[3] = y;
  UpdateTexelSizeAndOrigin();
}

void CRenderTexture::UpdateTexelSizeAndOrigin() {
  if (m_pGPUDevice == nullptr || m_pLevelViewports == nullptr || m_uiLevelCount == 0 ||
      m_pLevelViewports[0].Width == 0 || m_pLevelViewports[0].Height == 0) {
    // Zero stands for not known yet: without a device and a created level there is no texel to
    // measure, and dividing by a zero size is avoided.
    m_afTexelSize[0] = m_afTexelSize[1] = 0.0f;
    m_afViewportOrigin[0] = m_afViewportOrigin[1] = 0.0f;
    return;
  }
  m_afTexelSize[0] = 1.0f / static_cast<float>(m_pLevelViewports[0].Width);
  m_afTexelSize[1] = 1.0f / static_cast<float>(m_pLevelViewports[0].Height);
  // Position in fractions of the texture: on a width of 1024 with no border, x = 256 gives 256 /
  // 1024 = 0.25. A border moves the origin inward by its width.
  m_afViewportOrigin[0] = static_cast<float>(m_aiViewportRect[2] + m_iBorder) * m_afTexelSize[0];
  m_afViewportOrigin[1] = static_cast<float>(m_aiViewportRect[3] + m_iBorder) * m_afTexelSize[1];
}

HRESULT CRenderTexture::SetViewportRect(int32_t width, int32_t height, int32_t x, int32_t y) {
  // The sums below are made in 64 bits, so a large size plus a large offset is refused instead of
  // wrapping round to a small number.
  const auto textureWidth = static_cast<int64_t>(GetTextureWidth());
  const auto textureHeight = static_cast<int64_t>(GetTextureHeight());
  // Zero means the full texture size and a negative value keeps what is stored, so each part can
  // be changed alone. The result is checked as a whole: on a width of 1024 with x = 256 kept, a
  // width of 0 means 1024 + 256 and is refused.
  const int64_t w = width == 0 ? textureWidth : (width < 0 ? m_aiViewportRect[0] : width);
  const int64_t h = height == 0 ? textureHeight : (height < 0 ? m_aiViewportRect[1] : height);
  const int64_t left = x < 0 ? m_aiViewportRect[2] : x;
  const int64_t top = y < 0 ? m_aiViewportRect[3] : y;
  if (w + left > textureWidth || h + top > textureHeight) return E_NOTIMPL;
  // The device already has the viewport of a bound texture, so changing it here would let the two
  // drift apart. Nothing has been stored before this point.
  if (IsBoundAsColorTarget()) return E_UNEXPECTED;
  StoreViewportRect(static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(left),
                    static_cast<int32_t>(top));
  return S_OK;
}

HRESULT CRenderTexture::SetViewportDepthRange(float minimum, float maximum) {
  // The range goes to the device's viewport as it is, and a device keeps a viewport's depths
  // within 0 to 1 (either way round: a reversed range is how reversed depth is drawn). A NaN fails
  // both comparisons and is refused with the rest.
  const auto inRange = [](float z) { return z >= 0.0f && z <= 1.0f; };
  if (!inRange(minimum) || !inRange(maximum)) return E_INVALIDARG;
  m_afViewportDepthRange[0] = minimum;
  m_afViewportDepthRange[1] = maximum;
  return S_OK;
}

bool CRenderTexture::MatchesTextureDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t flags,
                                        uint32_t flagMask) const {
  // Compares the viewport's size, not the texture's: a 1024 x 1024 texture with a 512 x 512
  // viewport matches a request for 512 x 512. Flags outside flagMask may differ.
  return static_cast<uint32_t>(m_aiViewportRect[0]) == width && static_cast<uint32_t>(m_aiViewportRect[1]) == height &&
         m_Desc.Format == format && (m_Desc.Flags & flagMask) == (flags & flagMask);
}

IGPUSurface* CRenderTexture::GetAlternateSurface(int32_t level, int32_t alternate) const {
  // Any negative alternate means the current one. The surface comes back without an added
  // reference, so the caller must not release it.
  if (alternate < 0) alternate = m_iCurrentAlternate;
  if (alternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT) || level < 0 ||
      static_cast<uint32_t>(level) >= m_uiLevelCount || m_apAlternateLevelSurface[alternate] == nullptr) {
    return nullptr;
  }
  return m_apAlternateLevelSurface[alternate][level];
}

HRESULT CRenderTexture::SetCurrentAlternate(int32_t alternate) {
  if (alternate < 0 || alternate >= static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) return E_INVALIDARG;
  // Nothing is rebound here. If the texture is bound and the two alternates have different
  // surfaces, a later resolve finds the wrong surface on the device and refuses, so switch before
  // binding.
  m_iCurrentAlternate = alternate;
  return S_OK;
}

IGPUSurface* CRenderTexture::GetLevelSurface(uint32_t level) const {
  return m_apLevelSurface != nullptr && level < m_uiLevelCount ? m_apLevelSurface[level] : nullptr;
}

const RenderTextureLevelViewport* CRenderTexture::GetLevelViewport(uint32_t level) const {
  // Points into the level array and is valid only until the device objects are released.
  return m_pLevelViewports != nullptr && level < m_uiLevelCount ? &m_pLevelViewports[level] : nullptr;
}

bool CRenderTexture::IsBoundAsColorTarget() const {
  const auto& slots = CurrentRenderTextureTable.apRenderTexture;
  // Goes by the table, so a surface that Clear binds directly on the device does not count.
  return std::find(std::begin(slots), std::end(slots), this) != std::end(slots);
}

bool CRenderTexture::IsContentPersistent() const {
  // Without a device there is nothing that could discard the content, so the answer is yes.
  return m_pGPUDevice == nullptr || m_pGPUDevice->GetDeviceCaps().m_bRenderTargetMemoryCanBeDiscarded == 0;
}

HRESULT CRenderTexture::ForwardSurfaceCall(int32_t /*first*/, int32_t /*second*/, int32_t /*third*/) { return S_OK; }

// Tiling.

const RenderTextureTilingList* CRenderTexture::GetTilingList(uint32_t alternate, uint32_t level) const {
  if (IsDisabled() || alternate >= RENDERTEXTURE_ALTERNATE_COUNT || level >= m_uiLevelCount ||
      m_apAlternateTilingList[alternate] == nullptr) {
    return nullptr;
  }
  return m_apAlternateTilingList[alternate][level];
}

const RenderTextureTilingList* CRenderTexture::GetCurrentTilingList(uint32_t level) const {
  return GetTilingList(static_cast<uint32_t>(m_iCurrentAlternate), level);
}

// Level 0 of the current alternate speaks for the whole texture; switching the alternate can
// change the answer.
bool CRenderTexture::HasTilingInformation() const { return GetCurrentTilingList(0) != nullptr; }

uint32_t CRenderTexture::GetTilingCount() const {
  const RenderTextureTilingList* list = GetCurrentTilingList(0);
  return list != nullptr ? list->Count : 0;
}

const RenderTextureTilingRect* CRenderTexture::GetTilingRects() const {
  const RenderTextureTilingList* list = GetCurrentTilingList(0);
  return list != nullptr ? list->Rects : nullptr;
}

int32_t CRenderTexture::GetTilingMaxWidth() const {
  const RenderTextureTilingList* list = GetCurrentTilingList(0);
  return list != nullptr ? list->MaxWidth : 0;
}

int32_t CRenderTexture::GetTilingMaxHeight() const {
  const RenderTextureTilingList* list = GetCurrentTilingList(0);
  return list != nullptr ? list->MaxHeight : 0;
}

void CRenderTexture::FreeTilingTemplates() {
  // The lists of existing levels are copies and stay in place.
  for (RenderTextureTilingList*& list : m_apTilingTemplate) RenderTextureTilingList::Free(list);
}

namespace {

// A template is copied rectangle by rectangle: it needs rectangles, each of them with some area.
bool IsSoundTilingList(const RenderTextureTilingList* list) {
  // No list is allowed and stands for the computed default split.
  if (list == nullptr) return true;
  if (list->Rects == nullptr || list->Count == 0) return false;
  return std::all_of(list->Rects, list->Rects + list->Count, [](const RenderTextureTilingRect& r) {
    // The right and lower bounds are exclusive, so X0 = X1 is an empty rectangle and is refused.
    return r.X0 >= 0 && r.Y0 >= 0 && r.X0 < r.X1 && r.Y0 < r.Y1;
  });
}

}  // namespace

HRESULT CRenderTexture::SetTilingTemplates(const RenderTextureTilingList* list0, const RenderTextureTilingList* list1) {
  // Checked before the templates held are freed, so that a refused list leaves them in place.
  if (!IsSoundTilingList(list0) || !IsSoundTilingList(list1)) return E_INVALIDARG;
  FreeTilingTemplates();
  m_apTilingTemplate[0] = RenderTextureTilingList::Copy(list0);
  m_apTilingTemplate[1] = RenderTextureTilingList::Copy(list1);
  // A null copy is an error only where a list was given; without one, null is the expected result.
  const bool copied =
      (list0 == nullptr || m_apTilingTemplate[0] != nullptr) && (list1 == nullptr || m_apTilingTemplate[1] != nullptr);
  return copied ? S_OK : E_OUTOFMEMORY;
}

CRenderTexture* CRenderTexture::FirstBoundRenderTexture(uint32_t* slot) {
  for (uint32_t i = 0; i < RENDERTEXTURE_SLOT_COUNT; ++i) {
    if (CurrentRenderTextureTable.apRenderTexture[i] != nullptr) {
      // The slot is written only when something is found; otherwise the caller's value stays.
      if (slot != nullptr) *slot = i;
      return CurrentRenderTextureTable.apRenderTexture[i];
    }
  }
  return nullptr;
}

const RenderTextureTilingList* CRenderTexture::FirstBoundTilingList(CRenderTexture** first) {
  uint32_t slot = 0;
  CRenderTexture* texture = FirstBoundRenderTexture(&slot);
  if (first != nullptr) *first = texture;
  if (texture == nullptr) return nullptr;
  // Table entries may hold -1 as the level, which would turn into a huge index in the cast below.
  const int32_t level = std::max(CurrentRenderTextureTable.aiLevel[slot], 0);
  return texture->GetCurrentTilingList(static_cast<uint32_t>(level));
}

HRESULT CRenderTexture::BeginTiling(int32_t mode, const float* clearColor, float clearDepth, uint32_t clearStencil) {
  RenderTextureBindingTable& table = CurrentRenderTextureTable;
  if (table.bTilingActive != 0) {
    PPFX_ERROR(
        "CRenderTexture::BeginTiling(): CRenderTexture::BeginTiling() has already been called.\nYou have to call "
        "EndTiling() before next BeginTiling().\n");
    return E_UNEXPECTED;
  }
  CRenderTexture* first = nullptr;
  const RenderTextureTilingList* list = FirstBoundTilingList(&first);
  if (first == nullptr) {
    PPFX_ERROR("CRenderTexture::BeginTiling(): Any render target textures not found.\n");
    return E_UNEXPECTED;
  }
  if (list == nullptr) {
    PPFX_ERROR("CRenderTexture::BeginTiling(): Current render texture(s) must have tiling informations.\n");
    return E_UNEXPECTED;
  }
  // Mode and clear values are only stored here, and no drawing or clearing happens.
  // SetRenderTargets passes its clear flags as the mode, SetRenderTarget passes 8.
  table.iTilingMode = mode;
  for (int i = 0; i < 4; ++i) table.afTilingClearColor[i] = clearColor != nullptr ? clearColor[i] : 0.0f;
  table.fTilingClearDepth = clearDepth;
  table.uiTilingClearStencil = clearStencil;
  table.uiTilingTargetCount =
      static_cast<uint32_t>(std::count_if(std::begin(table.apRenderTexture), std::end(table.apRenderTexture),
                                          [](const CRenderTexture* texture) { return texture != nullptr; }));
  // Set last, after every refusal, because from here on a resolve without the keep flag ends the
  // tiling instead of handling one slot.
  table.bTilingActive = 1;
  return S_OK;
}

HRESULT CRenderTexture::EndTiling() {
  RenderTextureBindingTable& table = CurrentRenderTextureTable;
  if (table.bTilingActive == 0) {
    PPFX_ERROR(
        "CRenderTexture::EndTiling(): CRenderTexture::BeginTiling() was never called.\nEndTiling() must be called "
        "after BeginTiling().\n");
    return E_UNEXPECTED;
  }
  if (FirstBoundTilingList(nullptr) == nullptr) {
    PPFX_ERROR("CRenderTexture::EndTiling(): Current render texture(s) must have tiling informations.\n");
    return E_UNEXPECTED;
  }
  // Drops all bindings, the depth texture and the active flag together, which is why the resolving
  // methods return right after calling EndTiling.
  ResetBindingTable();
  return S_OK;
}

// The bound-target table.

void CRenderTexture::ResetBindingTable() {
  // The count tells how many objects hold a device, not how many are bound, so it has to survive
  // the reset.
  const int32_t count = CurrentRenderTextureTable.iInitializedCount;
  CurrentRenderTextureTable = kEmptyBindingTable;
  CurrentRenderTextureTable.iInitializedCount = count;
}

HRESULT CRenderTexture::EndAllBindings() {
  if (CurrentRenderTextureTable.bTilingActive != 0) return EndTiling();
  HRESULT result = S_OK;
  // Depth goes before the colour slots, because its resolve looks for the first bound render
  // texture, and after the loop there would be none in the slots handled here.
  if (CurrentRenderTextureTable.pDepthTexture != nullptr) result = ResolveCurrentDepthStencilTexture(0, nullptr);
  // Slots 5 to 7 are left to their binder: the kit binds at most five targets this way.
  for (uint32_t slot = 0; slot < 5; ++slot) {
    if (CurrentRenderTextureTable.apRenderTexture[slot] == nullptr) continue;
    const HRESULT hr = ResolveCurrentRenderTarget(slot, 0);
    // The first failure is the one reported, and the remaining slots are still ended.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CRenderTexture::SetRenderTarget(uint32_t slot, uint32_t flags, bool setViewport, uint32_t level,
                                        uint32_t /*deviceFlags*/) {
  if (slot >= RENDERTEXTURE_SLOT_COUNT || m_pGPUDevice == nullptr) return E_INVALIDARG;
  IGPUSurface* surface = GetAlternateSurface(static_cast<int32_t>(level));
  if (surface == nullptr) return E_INVALIDARG;
  RenderTextureBindingTable& table = CurrentRenderTextureTable;
  // Whatever occupies the slot is resolved before it is replaced, since afterwards its surface is
  // no longer on the device and the resolve would refuse it. The keep flag skips this unless
  // tiling is active.
  if ((flags & RENDERTEXTURE_BIND_KEEP_PREVIOUS) == 0 || table.bTilingActive != 0) {
    const HRESULT hr = ResolveCurrentRenderTarget(slot, flags);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = m_pGPUDevice->SetRenderTarget(slot, surface);
  if (FAILED(hr)) return hr;
  // Recorded only after the device accepted the surface, so the table does not name a target that
  // was refused.
  table.apRenderTexture[slot] = this;
  table.aiLevel[slot] = static_cast<int32_t>(level);

  if ((flags & RENDERTEXTURE_BIND_NO_TILING) == 0 && !IsDisabled() && GetCurrentTilingList(level) != nullptr) {
    BeginTiling(8, nullptr, 0.0f, 0);
  }

  if (setViewport) {
    const RenderTextureLevelViewport& levelViewport = m_pLevelViewports[level];
    // The stored rectangle is in level 0 pixels and is halved once per level: a width of 1024
    // becomes 256 at level 2.
    const auto shifted = [level](int32_t value) { return static_cast<uint32_t>(value) >> level; };
    const bool fullLevel = levelViewport.Width == shifted(m_aiViewportRect[0]) &&
                           levelViewport.Height == shifted(m_aiViewportRect[1]) && shifted(m_aiViewportRect[2]) == 0 &&
                           shifted(m_aiViewportRect[3]) == 0;
    const bool defaultDepth = m_afViewportDepthRange[0] == 0.0f && m_afViewportDepthRange[1] == 1.0f;
    // Binding the surface has already set the viewport to all of it, so it is set again only for a
    // border, a partial rectangle or a depth range other than 0 to 1.
    if (m_iBorder != 0 || !fullLevel || !defaultDepth) {
      const GPUViewport viewport{shifted(m_aiViewportRect[2]) + static_cast<uint32_t>(m_iBorder),
                                 shifted(m_aiViewportRect[3]) + static_cast<uint32_t>(m_iBorder),
                                 shifted(m_aiViewportRect[0]),
                                 shifted(m_aiViewportRect[1]),
                                 m_afViewportDepthRange[0],
                                 m_afViewportDepthRange[1]};
      hr = m_pGPUDevice->SetViewport(&viewport);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

namespace {

// A surface made without depth usage (a texture's colour surface) holds no depth: named as the
// depth surface it would be recorded as one while the targets draw without depth.
bool HoldsNoDepth(const IGPUSurface* surface) {
  // Null passes, since it is the way to draw without depth.
  return surface != nullptr && (surface->GetUsage() & GPUUSAGE_DEPTHSTENCIL) == 0;
}

}  // namespace

HRESULT CRenderTexture::SetDepthStencilSurface(IGPUSurface* surface, IGPUTexture* depthTexture) {
  IGPUDevice* device = GetStaticGPUDevice();
  if (device == nullptr) return E_UNEXPECTED;
  if (HoldsNoDepth(surface)) return E_INVALIDARG;
  const HRESULT hr = device->SetDepthStencilSurface(surface);
  // The table changes only if the device took the surface. A null depth texture means there is
  // none to resolve later.
  if (SUCCEEDED(hr)) CurrentRenderTextureTable.pDepthTexture = depthTexture;
  return hr;
}

HRESULT CRenderTexture::SetRenderTargets(uint32_t count, CRenderTexture* const* renderTextures,
                                         IGPUSurface* depthSurface, IGPUTexture* depthTexture, uint32_t clearFlags,
                                         const float* clearColor, float clearDepth, uint32_t clearStencil,
                                         uint32_t flags, uint32_t deviceFlags) {
  IGPUDevice* device = GetStaticGPUDevice();
  if (device == nullptr) return E_UNEXPECTED;
  // Everything refusable is refused before the bindings held are ended. One texture in two slots
  // would be drawn through one surface twice at once.
  if ((clearFlags & GPUCLEAR_DEPTH) != 0 && !(clearDepth >= 0.0f && clearDepth <= 1.0f)) return E_INVALIDARG;
  if (HoldsNoDepth(depthSurface)) return E_INVALIDARG;
  const uint32_t named = renderTextures == nullptr ? 0 : std::min(count, RENDERTEXTURE_SLOT_COUNT);
  for (uint32_t slot = 0; slot < named; ++slot) {
    const CRenderTexture* texture = renderTextures[slot];
    if (texture == nullptr) continue;
    if (texture->m_pGPUDevice == nullptr || texture->GetAlternateSurface(0) == nullptr) return E_INVALIDARG;
    // Looks only at the entries before this one, which is enough to find each pair once: for A, B,
    // A the repeat is refused at slot 2. Null entries were skipped above and may repeat.
    if (std::find(renderTextures, renderTextures + slot, texture) != renderTextures + slot) return E_INVALIDARG;
  }
  HRESULT hr = EndAllBindings();
  if (FAILED(hr)) return hr;
  SetDepthStencilSurface(depthSurface, depthTexture);

  CRenderTexture* first = nullptr;
  // All slots are visited, not just the named ones, so targets from an earlier and larger set do
  // not stay on the device.
  for (uint32_t slot = 0; slot < RENDERTEXTURE_SLOT_COUNT; ++slot) {
    CRenderTexture* texture = renderTextures != nullptr && slot < count ? renderTextures[slot] : nullptr;
    if (texture == nullptr) {
      device->SetRenderTarget(slot, nullptr);
      continue;
    }
    // The previous bindings were ended above, so they need not be resolved again. Tiling is held
    // back because BeginTiling counts the bound targets and must see them all. The first texture
    // alone sets the viewport.
    hr = texture->SetRenderTarget(slot, flags | RENDERTEXTURE_BIND_KEEP_PREVIOUS | RENDERTEXTURE_BIND_NO_TILING,
                                  first == nullptr, 0, deviceFlags);
    if (FAILED(hr)) return hr;
    if (first == nullptr) first = texture;
  }
  if (first == nullptr) return S_OK;
  // For tiled targets the clear is not carried out here; its flags, colour, depth and stencil go
  // into the table with BeginTiling.
  if (first->HasTilingInformation())
    return BeginTiling(static_cast<int32_t>(clearFlags), clearColor, clearDepth, clearStencil);
  if (clearFlags == 0) return S_OK;

  uint32_t deviceClearFlags = clearFlags & ~(GPUCLEAR_DEPTH | GPUCLEAR_STENCIL);
  // Either flag clears everything the surface has: on D24S8 a depth clear takes the stencil too,
  // and on D32_FLOAT a request for stencil alone becomes a depth clear. Without a depth surface
  // both flags are dropped.
  if ((clearFlags & (GPUCLEAR_DEPTH | GPUCLEAR_STENCIL)) != 0 && depthSurface != nullptr) {
    deviceClearFlags |=
        HasStencil(depthSurface->GetPixels().Format) ? GPUCLEAR_DEPTH | GPUCLEAR_STENCIL : GPUCLEAR_DEPTH;
  }
  return first->m_pGPUDevice->Clear(deviceClearFlags, clearColor, clearDepth, clearStencil);
}

// Ending bindings.

HRESULT CRenderTexture::ResolveCurrentRenderTarget(uint32_t slot, uint32_t flags, const float* /*clearColor*/,
                                                   float /*clearDepth*/, uint32_t /*clearStencil*/, uint8_t* result) {
  SetResultFalse(result);
  if (slot >= RENDERTEXTURE_SLOT_COUNT) return E_INVALIDARG;
  RenderTextureBindingTable& table = CurrentRenderTextureTable;
  const bool keep = (flags & RENDERTEXTURE_RESOLVE_KEEP_BINDING) != 0;
  // The tile bindings end together, so one slot cannot be taken out alone. With the keep flag this
  // is passed over and the slot is handled by itself.
  if (!keep && table.bTilingActive != 0) return EndTiling();
  CRenderTexture* texture = table.apRenderTexture[slot];
  if (texture == nullptr) return S_OK;
  // Not forced, so the method first checks that this texture is still the one in the slot, both in
  // the table and on the device.
  const HRESULT hr = texture->ResolveMultisampleLevels(slot, table.aiLevel[slot], false);
  if (FAILED(hr)) {
    PPFX_ERROR("CRenderTexture::ResolveCurrentRenderTarget(): %s in slot %u could not be resolved (0x%x: %s).\n",
               texture->m_strName.GetBuffer(), slot, static_cast<unsigned>(hr), GetErrorCodeName(hr));
  }
  // A binding that cannot be resolved now never can be; keeping it would refuse every later
  // binder of the slot until the device goes.
  if (!keep) {
    table.apRenderTexture[slot] = nullptr;
    table.aiLevel[slot] = 0;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CRenderTexture::ResolveCurrentDepthStencilTexture(uint32_t flags, CRenderTexture* renderTexture,
                                                          const float* /*clearColor*/, float /*clearDepth*/,
                                                          uint32_t /*clearStencil*/, uint8_t* result) {
  SetResultFalse(result);
  RenderTextureBindingTable& table = CurrentRenderTextureTable;
  const bool keep = (flags & RENDERTEXTURE_RESOLVE_KEEP_BINDING) != 0;
  if (!keep && table.bTilingActive != 0) return EndTiling();
  if (table.pDepthTexture == nullptr) return S_OK;
  if (renderTexture == nullptr) renderTexture = FirstBoundRenderTexture(nullptr);
  if (renderTexture == nullptr) {
    // With no colour target bound, only the record of the depth texture is dropped, even when the
    // keep flag is set.
    table.pDepthTexture = nullptr;
    return S_OK;
  }
  // Depth is rendered straight into its texture here, so nothing is copied.
  IGPUSurface* level0 = nullptr;
  if (SUCCEEDED(table.pDepthTexture->GetSurfaceLevel(0, &level0))) ReleaseRef(level0);
  if (!keep) table.pDepthTexture = nullptr;
  return S_OK;
}

HRESULT CRenderTexture::ResolveCurrentRenderTargets(uint32_t mask, uint32_t flags, uint32_t depthFlags,
                                                    CRenderTexture* depthRenderTexture, const float* clearColor,
                                                    float clearDepth, uint32_t clearStencil, uint8_t* result) {
  SetResultFalse(result);
  const bool keep = (flags & RENDERTEXTURE_RESOLVE_KEEP_BINDING) != 0;
  if (!keep && CurrentRenderTextureTable.bTilingActive != 0) return EndTiling();
  HRESULT first = S_OK;
  // Bit 0x10 has two meanings, the depth texture here and slot 4 in the loop below, so a mask of
  // 31 covers slots 0 to 4 and the depth. Depth comes first, while a colour target is still bound
  // for it to find.
  if ((mask & 0x10) != 0) {
    first = ResolveCurrentDepthStencilTexture(depthFlags, depthRenderTexture, clearColor, clearDepth, clearStencil);
  }
  // A slot that cannot be resolved does not keep the later ones bound.
  for (uint32_t slot = 0; slot < RENDERTEXTURE_SLOT_COUNT; ++slot) {
    if ((mask & (1u << slot)) == 0) continue;
    const HRESULT hr = ResolveCurrentRenderTarget(slot, flags, clearColor, clearDepth, clearStencil);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

HRESULT CRenderTexture::ResolveMultisampleLevels(uint32_t slot, int32_t level, bool force, const float* /*clearColor*/,
                                                 float /*clearDepth*/, uint32_t /*clearStencil*/, uint8_t* result) {
  SetResultFalse(result);
  if (slot >= RENDERTEXTURE_SLOT_COUNT || m_pGPUDevice == nullptr) return E_INVALIDARG;
  // A level of -1 means the one recorded for the slot when it was bound.
  if (level == -1) level = CurrentRenderTextureTable.aiLevel[slot];
  IGPUSurface* rendered = GetAlternateSurface(level);
  if (rendered == nullptr) return E_INVALIDARG;
  if (!force) {
    if (CurrentRenderTextureTable.apRenderTexture[slot] != this) return E_INVALIDARG;
    IGPUSurface* bound = nullptr;
    m_pGPUDevice->GetRenderTarget(slot, &bound);
    // An empty device slot is accepted; only a different surface shows that someone has bound past
    // the table, and then the content is not taken as this texture's.
    const bool other = bound != nullptr && bound != rendered;
    ReleaseRef(bound);
    if (other) return E_INVALIDARG;
  }
  IGPUSurface* target = m_apLevelSurface[level];
  // Drawn straight on the texture level, so the content is already where it belongs.
  if (target == nullptr || target == rendered) return S_OK;
  if (GetCurrentTilingList(static_cast<uint32_t>(level)) != nullptr) {
    PPFX_ERROR("CRenderTexture::ResolveMultisampleLevels(): %s: resolving tile by tile is not supported.\n",
               m_strName.GetBuffer());
    return E_NOTIMPL;
  }
  return CopyRenderedLevel(rendered, target);
}

HRESULT CRenderTexture::CopyRenderedLevel(IGPUSurface* rendered, IGPUSurface* target) {
  const DXGI_FORMAT renderedFormat = rendered->GetPixels().Format;
  const DXGI_FORMAT targetFormat = target->GetPixels().Format;
  // Both resources are typeless; a copy or resolve needs one format of both families.
  if (GetTypelessFormat(renderedFormat) != GetTypelessFormat(targetFormat)) {
    PPFX_ERROR(
        "CRenderTexture::ResolveMultisampleLevels(): %s: the rendered surface (%s) and the texture (%s) share no "
        "format (0x%x: %s).\n",
        m_strName.GetBuffer(), GetFormatName(renderedFormat), GetFormatName(targetFormat),
        static_cast<unsigned>(E_INVALIDARG), GetErrorCodeName(E_INVALIDARG));
    return E_INVALIDARG;
  }
  ID3D11DeviceContext* context = m_pGPUDevice->GetD3DDeviceContext();
  if (context == nullptr) return E_UNEXPECTED;
  // A one-sample surface (a count of 1, or a separate surface asked for without multisampling)
  // cannot be resolved; it is copied.
  if (rendered->GetDesc().SampleCount <= 1) {
    // The null box copies the whole subresource, at the same position in the target.
    context->CopySubresourceRegion(target->GetD3DResource(), target->GetSubresourceIndex(), 0, 0, 0,
                                   rendered->GetD3DResource(), rendered->GetSubresourceIndex(), nullptr);
    return S_OK;
  }
  if ((rendered->GetD3DFormatSupport() & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE) == 0) {
    PPFX_ERROR("CRenderTexture::ResolveMultisampleLevels(): %s: %s cannot be resolved (0x%x: %s).\n",
               m_strName.GetBuffer(), GetFormatName(renderedFormat), static_cast<unsigned>(E_INVALIDARG),
               GetErrorCodeName(E_INVALIDARG));
    return E_INVALIDARG;
  }
  // The rendered surface's format is used for both sides, which works because they were found to
  // share a typeless family above. The target's own format may differ, as between a UNORM format
  // and its sRGB twin.
  context->ResolveSubresource(target->GetD3DResource(), target->GetSubresourceIndex(), rendered->GetD3DResource(),
                              rendered->GetSubresourceIndex(), renderedFormat);
  return S_OK;
}

// Clearing.

HRESULT CRenderTexture::Clear(const float* color, int32_t level) {
  if (m_pGPUDevice == nullptr) return E_ABORT;
  if (level < -1 || (level >= 0 && static_cast<uint32_t>(level) >= m_uiLevelCount)) return E_INVALIDARG;
  // Another texture in slot 0 must be resolved before its surface is replaced below. If this
  // texture is the one bound, its binding stays and its surface is put back at the end.
  if (CurrentRenderTextureTable.apRenderTexture[0] != this) {
    if (CurrentRenderTextureTable.bTilingActive != 0) {
      EndTiling();
    } else {
      ResolveCurrentRenderTarget(0, 0);
    }
  }

  IGPUSurface* savedTarget = nullptr;
  IGPUSurface* savedDepth = nullptr;
  m_pGPUDevice->GetRenderTarget(0, &savedTarget);
  m_pGPUDevice->GetDepthStencilSurface(&savedDepth);
  // Binding a surface sets the viewport to all of it; the caller's is put back with its target.
  GPUViewport savedViewport{};
  const bool viewportSaved = SUCCEEDED(m_pGPUDevice->GetViewport(&savedViewport));
  // Saved because the loop switches the current alternate: ResolveMultisampleLevels takes its
  // source surface from the current one.
  const int32_t savedAlternate = m_iCurrentAlternate;

  const uint32_t firstLevel = level < 0 ? 0 : static_cast<uint32_t>(level);
  // The end is exclusive: level -1 runs over all levels, level 2 over the range from 2 to 3.
  const uint32_t endLevel = level < 0 ? m_uiLevelCount : firstLevel + 1;
  HRESULT result = S_OK;
  for (uint32_t l = firstLevel; l < endLevel; ++l) {
    for (int32_t a = 0; a < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT); ++a) {
      IGPUSurface* surface = GetAlternateSurface(static_cast<int32_t>(l), a);
      if (surface == nullptr) continue;
      // Both alternates may hold the same surface, which then needs only one clear.
      if (a == 1 && surface == GetAlternateSurface(static_cast<int32_t>(l), 0)) continue;
      m_iCurrentAlternate = a;
      HRESULT hr = m_pGPUDevice->SetRenderTarget(0, surface);
      if (SUCCEEDED(hr)) {
        SetDepthStencilSurface(nullptr, nullptr);
        hr = m_pGPUDevice->Clear(GPUCLEAR_COLOR, color, 1.0f, 0);
      }
      // Forced: Clear binds the surface itself, without recording it in the table.
      if (SUCCEEDED(hr)) hr = ResolveMultisampleLevels(0, static_cast<int32_t>(l), true);
      // A failure does not stop the loop; the remaining surfaces are still cleared and the last
      // failure is returned.
      if (FAILED(hr)) result = hr;
    }
  }

  m_iCurrentAlternate = savedAlternate;
  m_pGPUDevice->SetRenderTarget(0, savedTarget);
  m_pGPUDevice->SetDepthStencilSurface(savedDepth);
  // Comes after the target is bound again, as that binding resets the viewport. With no target
  // there was no binding to undo it.
  if (viewportSaved && savedTarget != nullptr) m_pGPUDevice->SetViewport(&savedViewport);
  // The two getters handed out references, which are given back once the device holds the surfaces
  // again.
  ReleaseRef(savedTarget);
  ReleaseRef(savedDepth);
  return result;
}

}  // namespace PPFX
