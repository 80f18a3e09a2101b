// The kit's render target: a shader-readable texture with its mip chain and, per level and per
// alternate, the surface that is actually rendered into. A render texture renders through a
// separate surface when it is multisampled, renders in another view format, or is asked to, and
// copies that surface into its texture when its binding ends (the resolve). One process-wide table
// records what is bound, so that binding a new target first resolves and forgets the old one.
#pragma once

#include <cstdint>

#include <dxgiformat.h>
#include <windows.h>

#include "GPUResourceManage.h"

namespace PPFX {

class IGPUDevice;
class IGPUSurface;
class IGPUTexture;
class CRenderTexture;

// The description a render texture is made from.
struct RenderTextureDesc {
  uint32_t Flags = 0;  // RENDERTEXTURE_FLAG_* bits
  uint32_t Width = 0;
  uint32_t Height = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  uint32_t MipLevels = 1;
  uint32_t MultisampleCount = 0;
  uint32_t MultisampleQuality = 0;
  DXGI_FORMAT ViewFormat = DXGI_FORMAT_UNKNOWN;  // the rendered surfaces' format; unknown: Format
};
static_assert(sizeof(RenderTextureDesc) == 32, "eight 32-bit fields");

// Description flags. The sampler bits pick the texture's sampler mode (0x10 over 0x8 over 0x4);
// the creation bits are passed on to the device's factories as the table in the source maps them.
constexpr uint32_t RENDERTEXTURE_FLAG_POWER_OF_TWO = 0x1;  // round a size up instead of marking it
constexpr uint32_t RENDERTEXTURE_FLAG_SEPARATE_SURFACE = 0x2;
constexpr uint32_t RENDERTEXTURE_FLAG_SAMPLER_MODE_4 = 0x4;
constexpr uint32_t RENDERTEXTURE_FLAG_SAMPLER_MODE_0 = 0x8;
constexpr uint32_t RENDERTEXTURE_FLAG_SAMPLER_MODE_8 = 0x10;
constexpr uint32_t RENDERTEXTURE_FLAG_DISABLED = 0x80000000;  // no device resources at all

// State flags.
constexpr uint32_t RENDERTEXTURE_STATE_NOT_POWER_OF_TWO = 0x2;

// Binding flags of SetRenderTarget and of the resolve operations.
constexpr uint32_t RENDERTEXTURE_BIND_KEEP_PREVIOUS = 0x2;  // do not end what the slot held
constexpr uint32_t RENDERTEXTURE_BIND_NO_TILING = 0x4;
constexpr uint32_t RENDERTEXTURE_RESOLVE_KEEP_BINDING = 0x100000;

constexpr uint32_t RENDERTEXTURE_SLOT_COUNT = 8;
constexpr uint32_t RENDERTEXTURE_ALTERNATE_COUNT = 2;

// One rectangle of a tiling list, corners x0, y0 (inclusive) to x1, y1 (exclusive).
struct RenderTextureTilingRect {
  int32_t X0;
  int32_t Y0;
  int32_t X1;
  int32_t Y1;
};

// A tiling list and its largest tile; the rectangles follow the record in the same kit block.
struct RenderTextureTilingList {
  uint32_t Count;
  RenderTextureTilingRect* Rects;
  int32_t MaxWidth;
  int32_t MaxHeight;

  // A new list holding a copy of the rectangles, with the maxima computed from them. Null for no
  // rectangles or when the allocator has no block.
  static RenderTextureTilingList* Create(const RenderTextureTilingRect* rects, uint32_t count);
  static RenderTextureTilingList* Copy(const RenderTextureTilingList* source);
  static void Free(RenderTextureTilingList*& list);
};

struct RenderTextureLevelViewport {
  void* Reserved;
  uint32_t Width;
  uint32_t Height;
  float MinZ;
  float MaxZ;
};

// What is bound, for the whole process. The depth slot records the texture that owns the bound
// depth-stencil surface without holding a reference: its owner forgets it (SetDepthStencilSurface
// with none) before releasing it.
struct RenderTextureBindingTable {
  CRenderTexture* apRenderTexture[RENDERTEXTURE_SLOT_COUNT];
  IGPUTexture* pDepthTexture;
  int32_t aiLevel[RENDERTEXTURE_SLOT_COUNT];
  uint8_t bTilingActive;
  int32_t iTilingMode;
  float afTilingClearColor[4];  // zero when none was given
  float fTilingClearDepth;
  uint32_t uiTilingClearStencil;
  uint32_t uiTilingTargetCount;
  // Render textures that hold a device; the table starts afresh with the first and the last.
  int32_t iInitializedCount;
};
extern RenderTextureBindingTable CurrentRenderTextureTable;

// Per alternate: while non-zero, the separate render surfaces of that alternate keep creation
// flag 0x10000000. The render-texture array sets them while its entries create their surfaces.
extern int32_t s_aiDepthFormatHint[RENDERTEXTURE_ALTERNATE_COUNT];

// True when a resolve is asked for, the setting is multisampled (a count of 1 included) and the
// format is not a depth format; for more than one sample the format must also be one the device
// can resolve (integer formats cannot be), asked of the registry's device when there is one. So it
// answers what ResolveMultisampleLevels will accept for a rendered surface of the texture's family;
// without a device only the format rule is applied.
bool IsMultisampleResolvable(int32_t count, int32_t quality, DXGI_FORMAT format, bool resolveAsked);

// Whether a description can make a render texture (sizes, sample count; formats and quality against
// `device` when one is given), judged without touching any texture: an owner of several render
// textures asks for each before it lets any of its own go.
HRESULT CheckRenderTextureDescription(const RenderTextureDesc& desc, IGPUDevice* device);

class CRenderTexture : public CGPUResourceManage {
 public:
  // Debug name "CRenderTexture", with a blank and the instance name when one is given.
  explicit CRenderTexture(const char* instanceName = nullptr);
  ~CRenderTexture() override;

  // Releases everything, keeps the description and, on the device held before, creates the
  // resources again. 0 or a failure. A description that cannot make a render texture (a size of 0
  // or past the device's largest, more than 32 samples; with a device held, a format it cannot
  // render into or a sample count and quality it does not offer) is refused with E_INVALIDARG
  // before anything is released: the render texture keeps what it held.
  HRESULT Initialize(const RenderTextureDesc& desc);
  // Initialize with a description made from the loose values.
  HRESULT InitializeWith(uint32_t flags, uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t mipLevels = 1,
                         uint32_t multisampleCount = 0, uint32_t multisampleQuality = 0,
                         DXGI_FORMAT viewFormat = DXGI_FORMAT_UNKNOWN);

  // 1 for a disabled render texture; creation failures are returned, and what was created stays
  // until UninitializeDevice.
  HRESULT InitializeDevice(IGPUDevice* device) override;
  // Ends every binding of the process, puts the device's back buffer back as target 0, and
  // releases the device resources.
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;

  // Wraps an existing texture instead of creating one; a render-target texture is rendered into
  // directly. A null device or texture gives E_INVALIDARG even while a device is held, and every
  // check comes before anything is released: a refused attach changes nothing.
  virtual HRESULT AttachTexture(IGPUDevice* device, IGPUTexture* texture);

  // Binds the current alternate's surface at the level as colour target `slot`, ending what the
  // slot held first (unless RENDERTEXTURE_BIND_KEEP_PREVIOUS). When that earlier binding cannot be
  // resolved, its error is returned and nothing is bound, but the slot is free for the next call.
  // With setViewport, a viewport other than the full level is set on the device.
  HRESULT SetRenderTarget(uint32_t slot, uint32_t flags = 0, bool setViewport = true, uint32_t level = 0,
                          uint32_t deviceFlags = 0);
  // Ends every binding, sets the depth surface, binds level 0 of the given render textures in
  // slots 0 to 7 (empty slots unbound) and clears them when clearFlags asks.
  static HRESULT SetRenderTargets(uint32_t count, CRenderTexture* const* renderTextures, IGPUSurface* depthSurface,
                                  IGPUTexture* depthTexture, uint32_t clearFlags, const float* clearColor,
                                  float clearDepth, uint32_t clearStencil, uint32_t flags, uint32_t deviceFlags);
  // Records the depth surface (null: none) on the device and its texture in the bound-target
  // table. E_INVALIDARG, nothing changed, for a surface made without depth usage (also through
  // SetRenderTargets).
  static HRESULT SetDepthStencilSurface(IGPUSurface* surface, IGPUTexture* depthTexture);

  // Ending bindings. Each resolves without forcing. Ending a binding always frees its slot (unless
  // RENDERTEXTURE_RESOLVE_KEEP_BINDING asks to keep it): a refused resolve is logged and its error
  // returned, but it never leaves the slot locked for every later binder. The clear values are the
  // ones tiling would clear the next tile with; no render texture has tiling lists on this device,
  // so nothing reads them. The result byte, when given, is set to false.
  // Mask bit i ends colour slot i; bit 0x10 ends the depth target first. Every selected binding is
  // ended; the first failure is returned.
  static HRESULT ResolveCurrentRenderTargets(uint32_t mask, uint32_t flags = 0, uint32_t depthFlags = 0,
                                             CRenderTexture* depthRenderTexture = nullptr,
                                             const float* clearColor = nullptr, float clearDepth = 1.0f,
                                             uint32_t clearStencil = 0, uint8_t* result = nullptr);
  static HRESULT ResolveCurrentRenderTarget(uint32_t slot, uint32_t flags = 0, const float* clearColor = nullptr,
                                            float clearDepth = 1.0f, uint32_t clearStencil = 0,
                                            uint8_t* result = nullptr);
  static HRESULT ResolveCurrentDepthStencilTexture(uint32_t flags = 0, CRenderTexture* renderTexture = nullptr,
                                                   const float* clearColor = nullptr, float clearDepth = 1.0f,
                                                   uint32_t clearStencil = 0, uint8_t* result = nullptr);
  // Copies the rendered surface of the level (-1: the slot's bound level) into the texture level.
  // Unless forced, E_INVALIDARG when the slot does not hold this render texture's surface. A
  // rendered surface of another format family, or a multisampled one whose format the device
  // cannot resolve, is refused with E_INVALIDARG and logged.
  HRESULT ResolveMultisampleLevels(uint32_t slot, int32_t level = -1, bool force = false,
                                   const float* clearColor = nullptr, float clearDepth = 1.0f,
                                   uint32_t clearStencil = 0, uint8_t* result = nullptr);

  // Clears one level (-1: every level) of both alternates; a null colour is zero. A failure of any
  // surface's clear or resolve is returned (the last one), never reported as success; the caller's
  // targets are put back either way.
  HRESULT Clear(const float* color, int32_t level);
  HRESULT ClearAllLevels(const float* color) { return Clear(color, -1); }

  // 0 for a size means the texture's; a negative value keeps the current one. E_NOTIMPL when the
  // rectangle leaves the texture, E_UNEXPECTED while bound as a colour target.
  HRESULT SetViewportRect(int32_t width, int32_t height, int32_t x, int32_t y);
  // Each bound within 0 to 1 (minimum above maximum for reversed depth); E_INVALIDARG, nothing
  // changed, for a bound outside it or NaN.
  HRESULT SetViewportDepthRange(float minimum, float maximum);
  // True when the viewport size, format and masked flags equal the given ones.
  bool MatchesTextureDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t flags, uint32_t flagMask) const;

  // The surface rendered into at a level, for an alternate (-1: the current one); no reference.
  IGPUSurface* GetAlternateSurface(int32_t level, int32_t alternate = -1) const;
  HRESULT SetCurrentAlternate(int32_t alternate);
  int32_t GetCurrentAlternate() const { return m_iCurrentAlternate; }

  // Tiling information of level 0 of the current alternate.
  bool HasTilingInformation() const;
  uint32_t GetTilingCount() const;
  const RenderTextureTilingRect* GetTilingRects() const;
  int32_t GetTilingMaxWidth() const;
  int32_t GetTilingMaxHeight() const;
  // Replaces the templates of the two alternates by copies (null: none); they shape the tiling
  // lists of surfaces created from then on.
  HRESULT SetTilingTemplates(const RenderTextureTilingList* list0, const RenderTextureTilingList* list1);
  // Tiling runs only on targets with tiling lists, which this device never gives; the two keep
  // their checks.
  static HRESULT BeginTiling(int32_t mode, const float* clearColor, float clearDepth, uint32_t clearStencil);
  static HRESULT EndTiling();

  // True unless the device discards render-target contents between passes.
  bool IsContentPersistent() const;
  // The texture operation this would reach does nothing on this device.
  HRESULT ForwardSurfaceCall(int32_t first, int32_t second, int32_t third);

  // The process-wide option byte of the render-texture layer: 1 at load; the post-effect and
  // render-to-texture initialisations clear it. Level building does not depend on it.
  static uint8_t GetLayerOption() { return s_ucLayerOption; }
  static void ClearLayerOption() { s_ucLayerOption = 0; }

  const RenderTextureDesc& GetDesc() const { return m_Desc; }
  uint32_t GetCreationFlags() const { return m_uiCreationFlags; }
  uint32_t GetStateFlags() const { return m_uiStateFlags; }
  DXGI_FORMAT GetViewFormat() const { return m_eViewFormat; }
  bool IsDisabled() const { return (m_Desc.Flags & RENDERTEXTURE_FLAG_DISABLED) != 0; }
  IGPUTexture* GetTexture() const { return m_pTexture; }
  IGPUSurface* GetSurface() const { return m_pSurface; }
  IGPUSurface* GetLevelSurface(uint32_t level) const;
  uint32_t GetLevelCount() const { return m_uiLevelCount; }
  const RenderTextureLevelViewport* GetLevelViewport(uint32_t level) const;
  int32_t GetViewportWidth() const { return m_aiViewportRect[0]; }
  int32_t GetViewportHeight() const { return m_aiViewportRect[1]; }
  int32_t GetViewportX() const { return m_aiViewportRect[2]; }
  int32_t GetViewportY() const { return m_aiViewportRect[3]; }
  float GetViewportMinZ() const { return m_afViewportDepthRange[0]; }
  float GetViewportMaxZ() const { return m_afViewportDepthRange[1]; }
  float GetTexelWidth() const { return m_afTexelSize[0]; }
  float GetTexelHeight() const { return m_afTexelSize[1]; }
  float GetViewportOriginU() const { return m_afViewportOrigin[0]; }
  float GetViewportOriginV() const { return m_afViewportOrigin[1]; }
  int32_t GetBorder() const { return m_iBorder; }
  bool IsBoundAsColorTarget() const;

 private:
  // Tests put the process-wide layer option back to its load value.
  friend struct RenderTextureTestAccess;

  enum class SurfaceSource { kTextureLevel, kSeparate, kSharedWithAlternate0 };

  // The base InitializeDevice, counting the render textures that hold a device.
  HRESULT InitializeDeviceBase(IGPUDevice* device);
  HRESULT CreateDeviceObjects();
  HRESULT AllocateLevelArrays();
  bool IsMultisampled() const;
  SurfaceSource GetSurfaceSource(uint32_t alternate) const;
  // A separate surface for an alternate's level, after giving the level its tiling list.
  HRESULT CreateRenderSurface(uint32_t alternate, uint32_t level, uint32_t width, uint32_t height, bool multisample,
                              IGPUSurface** surface);
  void ReleaseDeviceObjects();
  void ResetFields();
  void ResetViewport();
  // Stores the viewport rectangle and updates what derives from it.
  void StoreViewportRect(int32_t width, int32_t height, int32_t x, int32_t y);
  void UpdateTexelSizeAndOrigin();
  uint32_t GetTextureWidth() const;
  uint32_t GetTextureHeight() const;
  const RenderTextureTilingList* GetTilingList(uint32_t alternate, uint32_t level) const;
  const RenderTextureTilingList* GetCurrentTilingList(uint32_t level) const;
  void FreeTilingTemplates();
  // The resolve or, for a single-sample surface, the copy of one level.
  HRESULT CopyRenderedLevel(IGPUSurface* rendered, IGPUSurface* target);

  // Ends the depth target and colour slots 0 to 4, all of them; the first failure is returned.
  static HRESULT EndAllBindings();
  static void ResetBindingTable();
  static CRenderTexture* FirstBoundRenderTexture(uint32_t* slot);
  // The tiling list of the first bound target at its bound level; null without one.
  static const RenderTextureTilingList* FirstBoundTilingList(CRenderTexture** first);

  static uint8_t s_ucLayerOption;

  RenderTextureDesc m_Desc;
  uint32_t m_uiCreationFlags = 0;
  int32_t m_aiViewportRect[4] = {};  // width, height, x, y
  float m_afViewportDepthRange[2] = {0.0f, 1.0f};
  uint32_t m_uiStateFlags = 0;
  DXGI_FORMAT m_eViewFormat = DXGI_FORMAT_UNKNOWN;
  RenderTextureLevelViewport* m_pLevelViewports = nullptr;
  float m_afTexelSize[2] = {};
  float m_afViewportOrigin[2] = {};
  uint32_t m_uiLevelCount = 0;
  int32_t m_iBorder = 0;  // guard band around the viewport; none on this device
  int32_t m_iCurrentAlternate = 0;
  // Every surface pointer below holds its own reference.
  IGPUTexture* m_pTexture = nullptr;
  IGPUSurface* m_pSurface = nullptr;
  IGPUSurface* m_apAlternateSurface[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  IGPUSurface** m_apLevelSurface = nullptr;
  IGPUSurface** m_apAlternateLevelSurface[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  RenderTextureTilingList** m_apAlternateTilingList[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  RenderTextureTilingList* m_apTilingTemplate[RENDERTEXTURE_ALTERNATE_COUNT] = {};
};

}  // namespace PPFX
