// Buffers and textures: their descriptions and their storage, laid out per subresource in each
// format's real byte layout (rows of texels or of 4x4 blocks, tightly packed).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Format.h"
#include "Object.h"

namespace d3d11sw {

class ThreadPool;

struct SubresourceLayout {
  UINT width;  // texels (bytes for a buffer)
  UINT height;
  UINT depth;
  UINT rowPitch;    // bytes from one row of texels (or blocks) to the next
  UINT depthPitch;  // bytes from one depth slice to the next
  size_t offset;    // from the start of the storage
  size_t size;
};

// A block of storage, 64-byte aligned.
class Storage {
 public:
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();
  // A new block, zeroed unless `clear` is false (the caller then writes every byte before anything
  // reads it); false (and the old block kept) when memory runs out.
  bool Allocate(size_t bytes, bool clear = true);
  // Replaces the block by one whose address differs from the old, filled with the pattern (a
  // 32-bit word repeated) or zeros.
  bool Renew(bool fill, uint32_t pattern);
  // The block, for whoever may read or write it: from here on it is no longer known to be zero.
  uint8_t* Data() const {
    if (m_zero.load(std::memory_order_relaxed)) m_zero.store(false, std::memory_order_relaxed);
    return m_data;
  }
  size_t Size() const { return m_size; }
  // True while every byte is still the zero the block was allocated with: nobody has asked for
  // Data since.
  bool KnownZero() const { return m_zero.load(std::memory_order_relaxed); }
  // While the block is known zero: writes a zero to the first byte of every page under
  // [offset, offset + bytes), over the pool, so that those pages are in place as a clear's writes
  // would have put them, at a fraction of a clear's cost. Changes no byte, and the block stays
  // known zero.
  void TouchPages(ThreadPool& pool, size_t offset, size_t bytes) const;

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  // Set when a zeroed block is allocated; Data and Renew end it, never to return for that block.
  // Atomic because draws ask for Data on several threads at once.
  mutable std::atomic<bool> m_zero{false};
  // The block a renewal gave up, of the same size: the next renewal takes it back, so a buffer
  // discarded on every pass swaps two blocks instead of allocating and freeing one each time.
  uint8_t* m_spare = nullptr;
};

class ResourceCore : public virtual RefCounted {
 public:
  ResourceCore() : RefCounted(nullptr, false) {}

  virtual ID3D11Resource* AsResource() = 0;

  UINT SubresourceCount() const { return static_cast<UINT>(m_layouts.size()); }
  const SubresourceLayout& Layout(UINT subresource) const { return m_layouts[subresource]; }
  // The bytes of a subresource, for reading or writing: the storage is no longer known to be zero.
  uint8_t* Data(UINT subresource) const { return m_storage.Data() + m_layouts[subresource].offset; }
  // True while the storage holds only the zeros it was created with. A clear to zero bytes or a copy
  // of such a resource into it then changes nothing and is skipped: a new target's pages stay
  // untouched until something really writes them, and those nothing writes cost nothing.
  bool KnownZero() const { return m_storage.KnownZero(); }
  // The pages of a subresource put in place without changing a byte (see Storage::TouchPages).
  void TouchPages(ThreadPool& pool, UINT subresource) const {
    m_storage.TouchPages(pool, m_layouts[subresource].offset, m_layouts[subresource].size);
  }
  UINT MipOf(UINT subresource) const { return subresource % mipLevels; }
  UINT SliceOf(UINT subresource) const { return subresource / mipLevels; }
  const FormatInfo& Format() const { return GetFormatInfo(format); }
  bool IsBuffer() const { return dimension == D3D11_RESOURCE_DIMENSION_BUFFER; }

  // Discards the whole storage for a write-discard map.
  bool Discard(bool poison) { return m_storage.Renew(poison, 0x7FC00000u); }

  // What the description holds, resolved (the mip count of a full chain, for example).
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT width = 1;
  UINT height = 1;
  UINT depth = 1;
  UINT mipLevels = 1;
  UINT arraySize = 1;
  UINT sampleCount = 1;
  UINT sampleQuality = 0;
  D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
  UINT bindFlags = 0;
  UINT cpuAccessFlags = 0;
  UINT miscFlags = 0;
  UINT structureByteStride = 0;
  UINT evictionPriority = 0;

  // Map state per subresource, and the polls a non-blocking map must still wait (latency knob).
  std::vector<uint8_t> mapped;
  UINT pendingPolls = 0;

 protected:
  // Lays out the subresources and allocates zeroed storage; E_OUTOFMEMORY when it does not fit.
  // `clear` false: the caller writes every byte at once (a buffer's initial data).
  HRESULT AllocateStorage(bool clear = true);
  // Copies the initial data of every subresource.
  void Fill(const D3D11_SUBRESOURCE_DATA* initialData);
  // A new texture takes the fields every texture description shares, then its storage and initial
  // data; when the storage cannot be had it gives up its one reference (and goes).
  template <class Desc>
  HRESULT CompleteTexture(const Desc& desc, UINT mips, const D3D11_SUBRESOURCE_DATA* initialData);

 private:
  std::vector<SubresourceLayout> m_layouts;
  Storage m_storage;
};

template <class Interface>
class ResourceObject : public DeviceChild<Interface>, public ResourceCore {
 public:
  ResourceObject() : RefCounted(nullptr, false) {}
  ID3D11Resource* AsResource() override { return this; }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) override {
    if (pResourceDimension) *pResourceDimension = dimension;
  }
  void STDMETHODCALLTYPE SetEvictionPriority(UINT priority) override { evictionPriority = priority; }
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return evictionPriority; }
};

class Buffer final : public ResourceObject<ID3D11Buffer> {
 public:
  // S_FALSE and no object when ppBuffer is null and the description is valid.
  static HRESULT Create(Device* device, const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                        ID3D11Buffer** ppBuffer);
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* pDesc) override;

 private:
  explicit Buffer(Device* device);
};

class Texture1D final : public ResourceObject<ID3D11Texture1D> {
 public:
  static HRESULT Create(Device* device, const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                        ID3D11Texture1D** ppTexture);
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE1D_DESC* pDesc) override;

 private:
  explicit Texture1D(Device* device);
};

class Texture2D final : public ResourceObject<ID3D11Texture2D> {
 public:
  static HRESULT Create(Device* device, const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                        ID3D11Texture2D** ppTexture);
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;

 private:
  explicit Texture2D(Device* device);
};

class Texture3D final : public ResourceObject<ID3D11Texture3D> {
 public:
  static HRESULT Create(Device* device, const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                        ID3D11Texture3D** ppTexture);
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC* pDesc) override;

 private:
  explicit Texture3D(Device* device);
};

// The device's own resource behind an interface pointer; null for null, foreign objects and
// resources of another device.
ResourceCore* ToResource(ID3D11Resource* resource, const Device* device);

// Bytes of one row of texels (or 4x4 blocks) and the number of such rows.
UINT RowBytes(const FormatInfo& format, UINT width);
UINT RowCount(const FormatInfo& format, UINT height);

}  // namespace d3d11sw
