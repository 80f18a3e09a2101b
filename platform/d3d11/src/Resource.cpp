#include "Resource.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include "Cast.h"
#include "Device.h"
#include "ThreadPool.h"

namespace d3d11sw {
namespace {

constexpr std::align_val_t kAlignment{64};

// Blocks of 2 MiB and more start on a 2 MiB boundary and ask for huge pages: rasterization walks
// a texture or target in tiles, touching a short piece of many rows (each row of a full-HD RGBA16F
// surface spans about four small pages), and with small pages the address translations of that
// walk cost more than the texels. The request is advice only; without huge pages nothing changes.
constexpr size_t kHugePage = size_t{2} << 20;

std::align_val_t AlignmentFor(size_t bytes) { return bytes >= kHugePage ? std::align_val_t{kHugePage} : kAlignment; }

// Blocks from this size on come straight from the kernel as anonymous mappings, which are zero
// already: a new target or texture is then not written twice (once by the kernel's page clearing,
// once by a memset), and pages nothing ever touches cost nothing. In the sanitizer build the slack
// after the block's end is marked unreadable, so that reads and writes past a resource's end are
// still reported.
constexpr size_t kMappedBlock = size_t{256} << 10;
constexpr size_t kPage = size_t{4} << 10;

bool IsMapped(size_t bytes) { return bytes >= kMappedBlock; }

size_t MappedSize(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// A mapping of whole pages; from 2 MiB on it starts on a huge-page boundary (the slack before and
// after the aligned range goes back at once) and its whole huge pages ask for huge pages.
uint8_t* MapBlock(size_t bytes) {
  const size_t size = MappedSize(bytes);
  const size_t slack = bytes >= kHugePage ? kHugePage : 0;
  void* raw = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = slack ? (start + kHugePage - 1) / kHugePage * kHugePage : start;
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + slack;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  auto* block = reinterpret_cast<uint8_t*>(aligned);
  if (bytes >= kHugePage) madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  ASAN_POISON_MEMORY_REGION(block + bytes, size - bytes);
  return block;
}

// Mapped blocks given back wait here a while for a new block of the same mapped size. A new
// mapping's first touch of every page costs a fault (and, in a virtual machine, often a second one
// in the host), which for a large target or buffer costs more than writing it; resources are often
// released and made again at the same size (a second attach, a device reset), and those then take
// the pages already in place. A block taken back holds old bytes: the caller clears it unless it
// writes it whole at once, or unless the block was given back holding only zeros (a target made
// and released without ever being written, as the first of two attaches leaves its targets). The kept bytes are capped; the oldest blocks go first. In the sanitizer
// build a kept block is unreadable, so that a use after release is still reported.
class MappedBlockCache {
 public:
  static MappedBlockCache& Instance() {
    // Never destroyed: resources released by other static objects may still give blocks back.
    static auto* cache = new MappedBlockCache;
    return *cache;
  }

  // A kept block of this size, or null; *zero tells whether it holds only zeros.
  uint8_t* Take(size_t bytes, bool* zero) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
      if (it->size != MappedSize(bytes) || it->huge != (bytes >= kHugePage)) continue;
      uint8_t* block = it->block;
      *zero = it->zero;
      m_kept -= it->size;
      m_blocks.erase(std::next(it).base());
      ASAN_UNPOISON_MEMORY_REGION(block, bytes);
      return block;
    }
    return nullptr;
  }

  // False when the block is not kept; the caller then unmaps it.
  bool Keep(uint8_t* block, size_t bytes, bool zero) {
    const size_t size = MappedSize(bytes);
    if (size > kKeptBytes / 2) return false;
    std::vector<Kept> evicted;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      ASAN_POISON_MEMORY_REGION(block, size);
      m_blocks.push_back({block, size, bytes >= kHugePage, zero});
      m_kept += size;
      while (m_kept > kKeptBytes) {
        evicted.push_back(m_blocks.front());
        m_kept -= m_blocks.front().size;
        m_blocks.erase(m_blocks.begin());
      }
    }
    for (const Kept& k : evicted) {
      ASAN_UNPOISON_MEMORY_REGION(k.block, k.size);
      munmap(k.block, k.size);
    }
    return true;
  }

 private:
  static constexpr size_t kKeptBytes = size_t{256} << 20;
  struct Kept {
    uint8_t* block;
    size_t size;
    bool huge;  // aligned to a huge page and advised to use them
    bool zero;  // holds only zeros
  };
  std::mutex m_mutex;
  std::vector<Kept> m_blocks;  // oldest first
  size_t m_kept = 0;
};

// A new block; *zeroed tells whether its bytes are known to be zero.
uint8_t* NewBlock(size_t bytes, bool* zeroed) {
  if (IsMapped(bytes)) {
    if (uint8_t* kept = MappedBlockCache::Instance().Take(bytes, zeroed)) return kept;
    *zeroed = true;
    return MapBlock(bytes);
  }
  *zeroed = false;
  const size_t size = std::max<size_t>(bytes, 1);
  auto* block = static_cast<uint8_t*>(::operator new[](size, AlignmentFor(bytes), std::nothrow));
  // Only the whole huge pages inside the block: the advice must not reach memory of others.
  if (block != nullptr && bytes >= kHugePage) madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  return block;
}

// `zero`: the block holds only zeros.
void DeleteBlock(uint8_t* block, size_t bytes, bool zero = false) {
  if (block == nullptr) return;
  if (IsMapped(bytes)) {
    if (MappedBlockCache::Instance().Keep(block, bytes, zero)) return;
    // The next mapping at this address must not inherit the marks.
    ASAN_UNPOISON_MEMORY_REGION(block, MappedSize(bytes));
    munmap(block, MappedSize(bytes));
  } else {
    ::operator delete[](block, AlignmentFor(bytes));
  }
}

constexpr uint64_t kMaxResourceBytes = uint64_t{2048} << 20;
constexpr UINT kKnownBindFlags = 0xFF;
constexpr UINT kKnownCpuFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
constexpr UINT kKnownMiscFlags = 0x3F7;

UINT FullChain(UINT w, UINT h, UINT d) {
  UINT largest = std::max({w, h, d});
  UINT levels = 1;
  while (largest > 1) {
    largest >>= 1;
    ++levels;
  }
  return levels;
}

// The rules every resource shares: usage against CPU access and bind flags.
HRESULT CheckUsage(D3D11_USAGE usage, UINT bindFlags, UINT cpuAccess, UINT miscFlags, bool hasInitialData) {
  if ((bindFlags & ~kKnownBindFlags) || (cpuAccess & ~kKnownCpuFlags) || (miscFlags & ~kKnownMiscFlags)) {
    return E_INVALIDARG;
  }
  // Immutable and dynamic contents change only through the CPU, so no binding may write them.
  constexpr UINT kGpuWritten =
      D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_UNORDERED_ACCESS;
  switch (usage) {
    case D3D11_USAGE_DEFAULT:
      return cpuAccess == 0 ? S_OK : E_INVALIDARG;
    case D3D11_USAGE_IMMUTABLE:
      if (!hasInitialData || cpuAccess != 0) return E_INVALIDARG;
      return (bindFlags & kGpuWritten) ? E_INVALIDARG : S_OK;
    case D3D11_USAGE_DYNAMIC:
      if (cpuAccess != D3D11_CPU_ACCESS_WRITE) return E_INVALIDARG;
      return (bindFlags & kGpuWritten) ? E_INVALIDARG : S_OK;
    case D3D11_USAGE_STAGING:
      return (bindFlags == 0 && cpuAccess != 0) ? S_OK : E_INVALIDARG;
  }
  return E_INVALIDARG;
}

// Format rules of a texture: the dimension must be supported, and so must every binding (for a
// typeless format, by some member of its family).
HRESULT CheckTextureFormat(DXGI_FORMAT format, UINT dimensionSupport, UINT bindFlags, UINT width, UINT height) {
  const FormatInfo& info = GetFormatInfo(format);
  if (info.cls == FormatClass::kUnsupported || !(info.support & dimensionSupport)) return E_INVALIDARG;
  if (bindFlags &
      (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_STREAM_OUTPUT)) {
    return E_INVALIDARG;
  }
  if ((bindFlags & D3D11_BIND_RENDER_TARGET) && (bindFlags & D3D11_BIND_DEPTH_STENCIL)) return E_INVALIDARG;
  const UINT support = FamilySupport(format);
  if ((bindFlags & D3D11_BIND_RENDER_TARGET) && !(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET)) return E_INVALIDARG;
  if ((bindFlags & D3D11_BIND_DEPTH_STENCIL) && !(support & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL)) return E_INVALIDARG;
  if ((bindFlags & D3D11_BIND_SHADER_RESOURCE) && !(support & D3D11_FORMAT_SUPPORT_SHADER_LOAD)) return E_INVALIDARG;
  if (info.blockSize > 1 && (width % info.blockSize != 0 || height % info.blockSize != 0)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CheckInitialData(const D3D11_SUBRESOURCE_DATA* initialData, UINT count) {
  if (initialData == nullptr) return S_OK;
  for (UINT i = 0; i < count; ++i) {
    if (initialData[i].pSysMem == nullptr) return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CheckMipLevels(UINT requested, UINT w, UINT h, UINT d, UINT* resolved) {
  const UINT full = FullChain(w, h, d);
  if (requested > full) return E_INVALIDARG;
  *resolved = requested == 0 ? full : requested;
  return S_OK;
}

// Dynamic textures hold one subresource: a discard renews the whole storage.
HRESULT CheckDynamicTexture(D3D11_USAGE usage, UINT mipLevels, UINT arraySize, UINT bindFlags) {
  if (usage != D3D11_USAGE_DYNAMIC) return S_OK;
  if (mipLevels != 1 || arraySize != 1) return E_INVALIDARG;
  return (bindFlags & ~D3D11_BIND_SHADER_RESOURCE) ? E_INVALIDARG : S_OK;
}

}  // namespace

template <class Desc>
HRESULT ResourceCore::CompleteTexture(const Desc& desc, UINT mips, const D3D11_SUBRESOURCE_DATA* initialData) {
  format = desc.Format;
  width = desc.Width;
  mipLevels = mips;
  usage = desc.Usage;
  bindFlags = desc.BindFlags;
  cpuAccessFlags = desc.CPUAccessFlags;
  miscFlags = desc.MiscFlags;
  if (const HRESULT hr = AllocateStorage(); FAILED(hr)) {
    ReleasePublic();
    return hr;
  }
  Fill(initialData);
  return S_OK;
}

Storage::~Storage() {
  DeleteBlock(m_data, m_size, KnownZero());
  DeleteBlock(m_spare, m_size);
}

bool Storage::Allocate(size_t bytes, bool clear) {
  bool zeroed = false;
  uint8_t* block = NewBlock(bytes, &zeroed);
  if (block == nullptr) return false;
  if (clear && !zeroed) std::memset(block, 0, std::max<size_t>(bytes, 1));
  DeleteBlock(m_data, m_size, KnownZero());
  DeleteBlock(m_spare, m_size);
  m_spare = nullptr;
  m_data = block;
  m_size = bytes;
  m_zero.store(clear, std::memory_order_relaxed);
  return true;
}

void Storage::TouchPages(ThreadPool& pool, size_t offset, size_t bytes) const {
  // A block below kMappedBlock was cleared when it was allocated: its pages are in place.
  if (!KnownZero() || !IsMapped(m_size) || bytes == 0 || offset >= m_size) return;
  // The first byte of each page: the block starts on a page, so these all lie inside it.
  const size_t first = offset / kPage, end = (std::min(offset + bytes, m_size) + kPage - 1) / kPage;
  // Jobs of 256 KiB: a block of small pages takes a fault for each, and they spread over the pool
  // as a clear's writes did.
  constexpr size_t kPagesPerJob = (size_t{256} << 10) / kPage;
  const size_t jobs = (end - first + kPagesPerJob - 1) / kPagesPerJob;
  volatile uint8_t* const data = m_data;
  pool.Run(static_cast<uint32_t>(jobs), [&](uint32_t job) {
    const size_t from = first + job * kPagesPerJob, to = std::min(end, from + kPagesPerJob);
    for (size_t page = from; page < to; ++page) data[page * kPage] = 0;
  });
}

bool Storage::Renew(bool fill, uint32_t pattern) {
  // The spare is a different live block, and a new one is allocated while the old still exists,
  // so either way the address differs.
  m_zero.store(false, std::memory_order_relaxed);
  uint8_t* block = m_spare;
  bool zeroed = false;
  if (block == nullptr) block = NewBlock(m_size, &zeroed);
  if (block == nullptr) return false;
  if (fill) {
    for (size_t i = 0; i < m_size; ++i) block[i] = static_cast<uint8_t>(pattern >> (8 * (i % 4)));
  } else if (!zeroed) {
    std::memset(block, 0, m_size);
  }
  m_spare = m_data;
  m_data = block;
  return true;
}

UINT RowBytes(const FormatInfo& format, UINT width) {
  return (width + format.blockSize - 1) / format.blockSize * format.bytes;
}

UINT RowCount(const FormatInfo& format, UINT height) { return (height + format.blockSize - 1) / format.blockSize; }

HRESULT ResourceCore::AllocateStorage(bool clear) {
  m_layouts.clear();
  // Pitches are 32-bit and the platform caps a resource at 2 GiB: larger ones are refused before
  // any pitch could wrap.
  uint64_t total = width;
  if (!IsBuffer()) {
    total = 0;
    const FormatInfo& info = Format();
    for (UINT mip = 0; mip < mipLevels; ++mip) {
      total += uint64_t{RowBytes(info, std::max(width >> mip, 1u))} * RowCount(info, std::max(height >> mip, 1u)) *
               std::max(depth >> mip, 1u);
    }
    total *= arraySize;
  }
  if (total > kMaxResourceBytes) return E_OUTOFMEMORY;
  size_t offset = 0;
  if (IsBuffer()) {
    m_layouts.push_back({width, 1, 1, width, width, 0, width});
    offset = width;
  } else {
    const FormatInfo& info = Format();
    for (UINT slice = 0; slice < arraySize; ++slice) {
      for (UINT mip = 0; mip < mipLevels; ++mip) {
        SubresourceLayout layout{};
        layout.width = std::max(width >> mip, 1u);
        layout.height = std::max(height >> mip, 1u);
        layout.depth = std::max(depth >> mip, 1u);
        layout.rowPitch = RowBytes(info, layout.width);
        layout.depthPitch = layout.rowPitch * RowCount(info, layout.height);
        layout.offset = offset;
        layout.size = static_cast<size_t>(layout.depthPitch) * layout.depth;
        offset += (layout.size + 15) & ~size_t{15};
        m_layouts.push_back(layout);
      }
    }
  }
  mapped.assign(m_layouts.size(), 0);
  return m_storage.Allocate(offset, clear) ? S_OK : E_OUTOFMEMORY;
}

void ResourceCore::Fill(const D3D11_SUBRESOURCE_DATA* initialData) {
  if (initialData == nullptr) return;
  const FormatInfo& info = Format();
  for (UINT sub = 0; sub < SubresourceCount(); ++sub) {
    const SubresourceLayout& layout = m_layouts[sub];
    const auto* source = static_cast<const uint8_t*>(initialData[sub].pSysMem);
    if (IsBuffer()) {
      std::memcpy(Data(sub), source, layout.size);
      continue;
    }
    const UINT rows = RowCount(info, layout.height);
    const UINT rowPitch = initialData[sub].SysMemPitch;
    const UINT slicePitch = initialData[sub].SysMemSlicePitch;
    for (UINT z = 0; z < layout.depth; ++z) {
      for (UINT y = 0; y < rows; ++y) {
        std::memcpy(Data(sub) + z * layout.depthPitch + y * layout.rowPitch,
                    source + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch, layout.rowPitch);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
Buffer::Buffer(Device* device) : RefCounted(device, true) { dimension = D3D11_RESOURCE_DIMENSION_BUFFER; }

HRESULT Buffer::Create(Device* device, const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                       ID3D11Buffer** ppBuffer) {
  if (desc == nullptr || desc->ByteWidth == 0) return E_INVALIDARG;
  HRESULT hr = CheckUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, initialData != nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckInitialData(initialData, 1))) return hr;
  if (desc->BindFlags & D3D11_BIND_DEPTH_STENCIL) return E_INVALIDARG;
  if (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) return E_INVALIDARG;
  if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
    // Constant buffers stand alone, in whole 16-byte constants, at most 4096 of them.
    if (desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER || desc->ByteWidth % 16 != 0 ||
        desc->ByteWidth > D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16) {
      return E_INVALIDARG;
    }
  }
  if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) &&
      (desc->StructureByteStride == 0 || desc->ByteWidth % desc->StructureByteStride != 0)) {
    return E_INVALIDARG;
  }
  if (ppBuffer == nullptr) return S_FALSE;
  auto* buffer = new (std::nothrow) Buffer(device);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  buffer->width = desc->ByteWidth;
  buffer->usage = desc->Usage;
  buffer->bindFlags = desc->BindFlags;
  buffer->cpuAccessFlags = desc->CPUAccessFlags;
  buffer->miscFlags = desc->MiscFlags;
  buffer->structureByteStride = desc->StructureByteStride;
  // Initial data covers a buffer's every byte: its storage need not be cleared first.
  hr = buffer->AllocateStorage(initialData == nullptr);
  if (FAILED(hr)) {
    buffer->Release();
    return hr;
  }
  buffer->Fill(initialData);
  *ppBuffer = buffer;
  return S_OK;
}

void Buffer::GetDesc(D3D11_BUFFER_DESC* pDesc) {
  if (pDesc == nullptr) return;
  *pDesc = {width, usage, bindFlags, cpuAccessFlags, miscFlags, structureByteStride};
}

// ---------------------------------------------------------------------------------------------------
Texture1D::Texture1D(Device* device) : RefCounted(device, true) { dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D; }

HRESULT Texture1D::Create(Device* device, const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                          ID3D11Texture1D** ppTexture) {
  if (desc == nullptr || desc->Width == 0 || desc->Width > D3D11_REQ_TEXTURE1D_U_DIMENSION || desc->ArraySize == 0 ||
      desc->ArraySize > D3D11_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION) {
    return E_INVALIDARG;
  }
  UINT mips = 0;
  HRESULT hr = CheckMipLevels(desc->MipLevels, desc->Width, 1, 1, &mips);
  if (FAILED(hr)) return hr;
  if (FAILED(
          hr = CheckUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, initialData != nullptr)))
    return hr;
  if (FAILED(hr = CheckTextureFormat(desc->Format, D3D11_FORMAT_SUPPORT_TEXTURE1D, desc->BindFlags, desc->Width, 1)))
    return hr;
  if (FAILED(hr = CheckDynamicTexture(desc->Usage, mips, desc->ArraySize, desc->BindFlags))) return hr;
  if (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) return E_INVALIDARG;
  if (FAILED(hr = CheckInitialData(initialData, mips * desc->ArraySize))) return hr;
  if (ppTexture == nullptr) return S_FALSE;
  auto* texture = new (std::nothrow) Texture1D(device);
  if (texture == nullptr) return E_OUTOFMEMORY;
  texture->arraySize = desc->ArraySize;
  if (FAILED(hr = texture->CompleteTexture(*desc, mips, initialData))) return hr;
  *ppTexture = texture;
  return S_OK;
}

void Texture1D::GetDesc(D3D11_TEXTURE1D_DESC* pDesc) {
  if (pDesc == nullptr) return;
  *pDesc = {width, mipLevels, arraySize, format, usage, bindFlags, cpuAccessFlags, miscFlags};
}

// ---------------------------------------------------------------------------------------------------
Texture2D::Texture2D(Device* device) : RefCounted(device, true) { dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }

HRESULT Texture2D::Create(Device* device, const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                          ID3D11Texture2D** ppTexture) {
  if (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      desc->Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || desc->ArraySize == 0 ||
      desc->ArraySize > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION) {
    return E_INVALIDARG;
  }
  UINT mips = 0;
  HRESULT hr = CheckMipLevels(desc->MipLevels, desc->Width, desc->Height, 1, &mips);
  if (FAILED(hr)) return hr;
  if (FAILED(
          hr = CheckUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, initialData != nullptr)))
    return hr;
  const bool cube = (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
  if (FAILED(hr = CheckTextureFormat(desc->Format,
                                     cube ? D3D11_FORMAT_SUPPORT_TEXTURECUBE : D3D11_FORMAT_SUPPORT_TEXTURE2D,
                                     desc->BindFlags, desc->Width, desc->Height)))
    return hr;
  if (FAILED(hr = CheckDynamicTexture(desc->Usage, mips, desc->ArraySize, desc->BindFlags))) return hr;
  if (cube && (desc->ArraySize % 6 != 0 || desc->Width != desc->Height)) return E_INVALIDARG;
  const DXGI_SAMPLE_DESC& sample = desc->SampleDesc;
  if (sample.Count == 0) return E_INVALIDARG;
  if (sample.Count > 1 || sample.Quality > 0) {
    // Multisample surfaces are default-usage targets without mips, at a count the format offers.
    if (sample.Quality >= device->QualityLevels(desc->Format, sample.Count) || mips != 1 ||
        desc->Usage != D3D11_USAGE_DEFAULT || initialData != nullptr || cube ||
        !(desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL))) {
      return E_INVALIDARG;
    }
  }
  if (FAILED(hr = CheckInitialData(initialData, mips * desc->ArraySize))) return hr;
  if (ppTexture == nullptr) return S_FALSE;
  auto* texture = new (std::nothrow) Texture2D(device);
  if (texture == nullptr) return E_OUTOFMEMORY;
  texture->height = desc->Height;
  texture->arraySize = desc->ArraySize;
  texture->sampleCount = sample.Count;
  texture->sampleQuality = sample.Quality;
  if (FAILED(hr = texture->CompleteTexture(*desc, mips, initialData))) return hr;
  *ppTexture = texture;
  return S_OK;
}

void Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* pDesc) {
  if (pDesc == nullptr) return;
  const DXGI_SAMPLE_DESC sample{sampleCount, sampleQuality};
  *pDesc = {width, height, mipLevels, arraySize, format, sample, usage, bindFlags, cpuAccessFlags, miscFlags};
}

// ---------------------------------------------------------------------------------------------------
Texture3D::Texture3D(Device* device) : RefCounted(device, true) { dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D; }

HRESULT Texture3D::Create(Device* device, const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                          ID3D11Texture3D** ppTexture) {
  constexpr UINT kMax = D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
  if (desc == nullptr || desc->Width == 0 || desc->Height == 0 || desc->Depth == 0 || desc->Width > kMax ||
      desc->Height > kMax || desc->Depth > kMax) {
    return E_INVALIDARG;
  }
  UINT mips = 0;
  HRESULT hr = CheckMipLevels(desc->MipLevels, desc->Width, desc->Height, desc->Depth, &mips);
  if (FAILED(hr)) return hr;
  if (FAILED(
          hr = CheckUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, initialData != nullptr)))
    return hr;
  if (desc->BindFlags & D3D11_BIND_DEPTH_STENCIL) return E_INVALIDARG;
  if (FAILED(hr = CheckTextureFormat(desc->Format, D3D11_FORMAT_SUPPORT_TEXTURE3D, desc->BindFlags, desc->Width,
                                     desc->Height)))
    return hr;
  if (FAILED(hr = CheckDynamicTexture(desc->Usage, mips, 1, desc->BindFlags))) return hr;
  if (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) return E_INVALIDARG;
  if (FAILED(hr = CheckInitialData(initialData, mips))) return hr;
  if (ppTexture == nullptr) return S_FALSE;
  auto* texture = new (std::nothrow) Texture3D(device);
  if (texture == nullptr) return E_OUTOFMEMORY;
  texture->height = desc->Height;
  texture->depth = desc->Depth;
  if (FAILED(hr = texture->CompleteTexture(*desc, mips, initialData))) return hr;
  *ppTexture = texture;
  return S_OK;
}

void Texture3D::GetDesc(D3D11_TEXTURE3D_DESC* pDesc) {
  if (pDesc == nullptr) return;
  *pDesc = {width, height, depth, mipLevels, format, usage, bindFlags, cpuAccessFlags, miscFlags};
}

ResourceCore* ToResource(ID3D11Resource* resource, const Device* device) {
  if (resource == nullptr) return nullptr;
  auto* core = Cast<ResourceCore>(resource);
  return (core && core->GetOwner() == device) ? core : nullptr;
}

}  // namespace d3d11sw
