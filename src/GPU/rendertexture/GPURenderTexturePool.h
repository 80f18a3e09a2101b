// Hands out render textures by size, format and flags, and lets passes that need the same kind of
// intermediate target share one. A render texture's reference count is its number of holders and
// its permission flag its shareable mark. The pool passes its device on to the render textures it
// created; textures added from outside keep their own device.
#pragma once

#include <cstdint>
#include <list>

#include <dxgiformat.h>
#include <windows.h>

#include "GPURenderTexture.h"
#include "GPUResourceManage.h"

namespace PPFX {

class CRenderTexturePool : public CGPUResourceManage {
 public:
  // Debug name "CRenderTexturePool", with a blank and the instance name when one is given.
  explicit CRenderTexturePool(const char* instanceName = nullptr);
  // Owned render textures are destroyed even while others still hold them: holders release first.
  ~CRenderTexturePool() override;

  // Fills out[0..count-1], sharing shareable matches first (in list order) and creating the rest;
  // returns the number created. E_INVALIDARG for a null out, and for a size of 0 or past the
  // device's largest or the unknown format (nothing shared or made, out holds nulls); E_OUTOFMEMORY
  // when a render texture could not be made (then the call is undone and out holds nulls). A texture
  // whose resources the device cannot make stays in the pool without them.
  int32_t AllocateTextures(uint32_t count, CRenderTexture** out, uint32_t width, uint32_t height, DXGI_FORMAT format,
                           bool shareable, uint32_t flags, uint32_t flagMask);
  int32_t AllocateTexture(CRenderTexture** out, uint32_t width, uint32_t height, DXGI_FORMAT format, bool shareable,
                          uint32_t flags, uint32_t flagMask) {
    return AllocateTextures(1, out, width, height, format, shareable, flags, flagMask);
  }
  // Takes one reference per listed pooled texture; returns how many were destroyed. Textures the
  // pool does not hold are ignored.
  int32_t ReleaseTextures(uint32_t count, CRenderTexture* const* textures);
  int32_t ReleaseTexture(CRenderTexture* texture) { return ReleaseTextures(1, &texture); }
  // Adds an outside render texture with one more reference. E_INVALIDARG for null or for a texture
  // the pool already holds.
  HRESULT AddTexture(CRenderTexture* texture, bool atFront);
  // Clears every level of every pooled texture; the last failure, else 0.
  HRESULT ClearTextures(const float* color);

  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override { return S_OK; }
  HRESULT ReleaseSystemObjects() override;

  uint32_t GetTextureCount() const { return static_cast<uint32_t>(m_Entries.size()); }
  bool Contains(const CRenderTexture* texture) const;

 private:
  struct Entry {
    uint8_t owned;  // 1: made by the pool, which follows its device
    CRenderTexture* texture;
  };

  static Entry* CreateEntry(bool owned, CRenderTexture* texture);
  static void FreeEntry(Entry* entry);
  // Puts an entry on the list; without room for it, frees the entry and returns false.
  bool ListEntry(Entry* entry, bool atFront);
  std::list<Entry*>::const_iterator FindEntry(const CRenderTexture* texture) const;
  // Gives back what one AllocateTextures call took: a reference of each shared texture, and the
  // entries and textures it created.
  void UndoAllocation(CRenderTexture** out, uint32_t filled, uint32_t shared);

  std::list<Entry*> m_Entries;
};

}  // namespace PPFX
