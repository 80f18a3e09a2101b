// A fixed set of render textures made from descriptions, with a current entry and depth buffers
// shared by the entries: per alternate surface set one depth-stencil surface sized for the largest
// entry, attached to every entry surface it fits, and optionally readable as a depth texture. The
// post-effect object keeps its scene and feedback buffers in such arrays and works on several of
// the members below directly, so they stay public under these names.
//
// Two things the array makes are used by nobody yet: description flag 0x200, which it adds to
// multisampled entries asking for flag 0x100 and which the render texture's device code does not
// read, and the mip generators, which are made, cleared and released but never drawn into.
//
// Index arguments: -1 names the current entry, 0x7FFFFFFF every entry where a member accepts it;
// any other index must name an entry, else the member answers E_INVALIDARG and changes nothing.
#pragma once

#include <cstdint>

#include <windows.h>

#include "GPURenderTexture.h"
#include "GPUResourceManage.h"

namespace PPFX {

class IGPUDevice;
class IGPUSurface;
class IGPUTexture;

// Array flags.
// Alternate 1 takes part in depth like alternate 0 (its hint is set, its entries count for its
// depth size, the readable-depth step covers it); also keeps the array from adding flag 0x200.
constexpr int32_t RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1 = 0x10000;
// Readable depth: depth textures where the device allows, else a colour substitute.
constexpr int32_t RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH = 0x20000;

// Entry description flags the array reads.
constexpr uint32_t RENDERTEXTUREARRAY_DESC_NO_DEPTH = 0x40000;
constexpr uint32_t RENDERTEXTUREARRAY_DESC_MULTISAMPLE_MARK = 0x100;
constexpr uint32_t RENDERTEXTUREARRAY_DESC_MULTISAMPLE_ADDED = 0x200;

constexpr int32_t RENDERTEXTUREARRAY_INDEX_CURRENT = -1;
constexpr int32_t RENDERTEXTUREARRAY_INDEX_ALL = 0x7FFFFFFF;
// Depth format: follow the depth-stencil surface bound on the device.
constexpr int32_t RENDERTEXTUREARRAY_DEPTH_BOUND = 0x7FFFFFFF;
// AverageTextures stages at most this many entries.
constexpr int32_t RENDERTEXTUREARRAY_AVERAGE_LIMIT = 16;
// The most entries an array takes: far past the kit's largest (the render buffer's 16 render and
// 257 work entries), and small enough that a count past it is refused before a table of that many
// entries is cleared and walked.
constexpr int32_t RENDERTEXTUREARRAY_MAX_COUNT = 4096;

class CRenderTextureArray : public CGPUResourceManage {
 public:
  // Debug name "CRenderTextureArray", with a blank and the instance name when one is given.
  explicit CRenderTextureArray(const char* instanceName = nullptr);
  ~CRenderTextureArray() override;

  // Releases everything, then builds `count` entries (every one from descriptions[0] when
  // oneDescription is set) and the mip generators, and makes their device resources on the device
  // held before. Count 0: E_FAIL after the release. A negative count, one past
  // RENDERTEXTUREARRAY_MAX_COUNT or no descriptions: E_INVALIDARG, nothing released. E_OUTOFMEMORY when the kit allocator has no block; what was
  // made stays until the next Initialize or ReleaseSystemObjects.
  HRESULT Initialize(int32_t count, const RenderTextureDesc* descriptions, int32_t depthFormat, bool oneDescription,
                     int32_t flags);
  // Initialize with `count` entries of one description made from the loose values.
  HRESULT InitializeWith(int32_t count, uint32_t descFlags, uint32_t width, uint32_t height, DXGI_FORMAT format,
                         uint32_t mipLevels, uint32_t multisampleCount, uint32_t multisampleQuality,
                         DXGI_FORMAT viewFormat, int32_t depthFormat, int32_t flags);

  // Makes the entries', the generators' and the array's depth objects. The first failure is
  // returned; what was made stays until UninitializeDevice.
  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;

  // Per-entry settings (index -1, 0x7FFFFFFF or an entry). A negative rectangle is refused before
  // any entry changes.
  HRESULT SetViewportRect(int32_t width, int32_t height, int32_t x, int32_t y, int32_t index);
  // Fractions of each entry's described size, truncated toward zero.
  HRESULT SetViewportScale(float width, float height, float x, float y, int32_t index);
  HRESULT SetViewportDepthRange(float minimum, float maximum, int32_t index);
  HRESULT SetAlternateIndex(int32_t alternate, int32_t index);

  // Binds the entry in colour slot `colorSlot` (0 to 7) and empties the other slots, with the
  // array's depth of the entry's current alternate when useDepth is set. The current index takes
  // the index when it names an entry, also when the call then fails (E_ABORT without a device).
  // Without depth, an index naming no entry binds the empty slot table; with depth it is
  // E_INVALIDARG.
  HRESULT SetRenderTarget(int32_t index, bool useDepth, uint32_t clearFlags, const float* clearColor, float clearDepth,
                          uint32_t clearStencil, uint32_t colorSlot, uint32_t flags, uint32_t deviceFlags);
  // Clears every level of every entry (both alternates) to the colour, with the array's depth
  // where it fits, and the mip generators. The device's target 0, depth-stencil surface and
  // viewport are put back on every exit. A failing binding ends the clear with its error; a failing
  // clear or resolve is returned once everything else was cleared. E_INVALIDARG, nothing cleared,
  // for a colour that is not finite or a depth outside [0, 1].
  HRESULT Clear(const float* color, float depth, uint32_t stencil);
  // CRenderTexture::Clear of the entry at the level (-1: every level). 0x7FFFFFFF: every entry in
  // order, ending at the first failure, which is returned.
  HRESULT ClearTexture(const float* color, int32_t index, int32_t level);

  // Null for an index that names no entry.
  CRenderTexture* GetRenderTexture(int32_t index) const;
  // The texture object of an entry (-1: the current one); null for an index that names no entry.
  IGPUTexture* GetEntryTexture(int32_t index) const;
  // The entry's surface of the alternate (negative: the entry's current one) at the level.
  IGPUSurface* GetAlternateSurface(int32_t index, int32_t level, int32_t alternate) const;
  // True for a depth-texture format with stencil (20 or 45).
  bool IsStencilDepthFormat() const;
  HRESULT ForwardSurfaceCall(int32_t index, int32_t first, int32_t second);

  // ---- Passes through the shared texture utility (GPURenderTextureArrayPasses.cpp) ----
  // Draws the equally weighted sum (scale / count each) of `count` consecutive entries from
  // `first` into `destination`, which becomes current; first + k = -1 names the current entry.
  // Afterwards every averaged texture samples bilinearly. E_INVALIDARG, before anything is
  // staged or bound, for a count outside 0..16 or an index that names no entry with a texture;
  // a count of 0 draws nothing and answers E_NOTIMPL before it binds. A refused draw leaves the
  // binding, the current entry and the entries' sampler modes as they were.
  HRESULT AverageTextures(int32_t destination, int32_t first, int32_t count, uint32_t pair, float scale, bool reset);
  // Copies the source's rectangle (0, 0, right, bottom) into the rectangle r = (width, height,
  // x, y), fractions of the target: the surface when given, else the bound target with the
  // device's viewport. Scaled by `scale` and converted by the format pair. Point sampling unless
  // the filter is asked for and the size changes; the texture's filter is put back.
  static HRESULT CopyToSurface(IGPUSurface* surface, IGPUTexture* source, uint32_t pair, float scale,
                               const float* rect4, float right, float bottom, bool deviceFlag, uint32_t filter);
  // The render texture's viewport as the source rectangle. S_FALSE, drawing nothing, for a
  // render texture without a texture.
  static HRESULT CopyTextureToSurface(IGPUSurface* surface, CRenderTexture* source, uint32_t pair, float scale,
                                      const float* rect4, bool deviceFlag, uint32_t filter);
  HRESULT CopyEntryToSurface(IGPUSurface* surface, int32_t index, uint32_t pair, float scale, const float* rect4,
                             bool deviceFlag, uint32_t filter);
  // These bind the destination as target 0 without depth first; E_FAIL for a destination without
  // a device.
  HRESULT CopyEntryToRenderTexture(CRenderTexture* destination, int32_t index, uint32_t pair, float scale,
                                   const float* rect4, bool deviceFlag, uint32_t filter);
  static HRESULT CopyToRenderTexture(CRenderTexture* destination, IGPUTexture* source, uint32_t pair, float scale,
                                     const float* rect4, float right, float bottom, bool deviceFlag, uint32_t filter);
  static HRESULT CopyTextureToRenderTexture(CRenderTexture* destination, CRenderTexture* source, uint32_t pair,
                                            float scale, const float* rect4, bool deviceFlag, uint32_t filter);

  // Fields, in order. Every pointer holds a reference (entries, generators and wrappers a manager
  // reference); the pointer arrays are kit arrays with their count in front.
  int32_t m_iFlags = 0;
  int32_t m_iCount = 0;
  int32_t m_iMipMapCount = 0;
  CRenderTexture** m_ppTexture = nullptr;
  CRenderTexture** m_ppTexGenMipMap = nullptr;
  int32_t m_iDepthFormat = 0;
  int32_t m_iDepthTextureFormat = 0;
  IGPUSurface* m_apDepthStencilSurface[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  IGPUTexture* m_apDepthTexture[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  IGPUSurface* m_apDepthTextureSurface[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  CRenderTexture* m_apTextureDepthTexture[RENDERTEXTURE_ALTERNATE_COUNT] = {};
  int32_t m_iCurrentIndex = 0;
  int32_t m_iDepthTextureAlternate = 0;

 private:
  // The entry an index names (-1: the current one); -1 when it names none.
  int32_t ResolveIndex(int32_t index) const;
  CRenderTexture* EntryAt(int32_t index) const;
  // Calls `apply` on the entry the index names, or on every entry for 0x7FFFFFFF; E_INVALIDARG
  // for an index that names no entry. The first failure otherwise.
  template <class Apply>
  HRESULT ForSelectedEntries(int32_t index, Apply apply);
  // Releases the depth-stencil surfaces, depth textures, their surfaces and the wrappers.
  void ReleaseDepthObjects();
  void ReleaseEntries();
  HRESULT CreateMipGenerators();
  // Steps of InitializeDevice.
  HRESULT CreateDepthObjects(int32_t hintFormat, const bool* tiling);
  HRESULT CreateReadableDepth(uint32_t largestWidth, uint32_t largestHeight);
  HRESULT CreateDepthTextureWrappers();
};

}  // namespace PPFX
