/*
 * Keeps vertex and index data in rings of equally sized Direct3D 11 buffers and builds the input
 * layouts that describe vertex elements. The vertex and index classes record usage and flags, then
 * share one ring build, which leaves the ring at its last buffer. A discarding map steps to the
 * next buffer and Unmap closes that same one, so a map must end before the next begins. Each
 * buffer's size is reported to the device when it is made and taken back when it is released. An
 * input attribute works on its own copy of the elements, fills in their offsets there and makes
 * the layout from that copy.
 */
#include "GPUInterfaceBuffer.h"

#include <cstring>

#include "GPUInterfaceDevice.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceBuffer.cpp"

namespace PPFX {

// Read on each Map, so a change takes effect from the next map on.
bool s_bEnableDeferredContextDiscard = true;

namespace {

constexpr uint32_t kBufferFlagStaging = 0x1;
constexpr uint32_t kBufferFlagsNotStaging = 0x2 | 0x4;
constexpr uint32_t kImmutableDroppedFlags = 0x100 | 0x200;

// The order decides when several bits are set: immutable wins over dynamic, and both win over the
// staging flag. Staging needs bit 0x1 without 0x2 and 0x4, so flags 0x1 give staging while 0x3
// gives default usage.
D3D11_USAGE ChooseD3DUsage(uint32_t usage, uint32_t flags) {
  if ((usage & GPUUSAGE_IMMUTABLE) != 0) return D3D11_USAGE_IMMUTABLE;
  if ((usage & GPUUSAGE_DYNAMIC) != 0) return D3D11_USAGE_DYNAMIC;
  if ((flags & kBufferFlagStaging) != 0 && (flags & kBufferFlagsNotStaging) == 0) return D3D11_USAGE_STAGING;
  return D3D11_USAGE_DEFAULT;
}

// Kit map types 1, 2, 3 and 6 have a Direct3D map of their own; every other value maps without
// overwrite.
D3D11_MAP ChooseD3DMap(uint32_t type) {
  switch (type) {
    case GPUMAPA_FLAG_READ:
      return D3D11_MAP_READ;
    case GPUMAPA_FLAG_WRITE:
      return D3D11_MAP_WRITE;
    case GPUMAPA_FLAG_READ | GPUMAPA_FLAG_WRITE:
      return D3D11_MAP_READ_WRITE;
    case GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD:
      return D3D11_MAP_WRITE_DISCARD;
    default:
      return D3D11_MAP_WRITE_NO_OVERWRITE;
  }
}

// Byte size and component count of the element formats the kit builds layouts from.
struct ElementFormat {
  DXGI_FORMAT format;
  uint32_t bytes;
  uint32_t components;
};
constexpr ElementFormat kElementFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 4}, {DXGI_FORMAT_R32G32B32_FLOAT, 12, 3},
    {DXGI_FORMAT_R16G16B16A16_SINT, 8, 4},   {DXGI_FORMAT_R32G32_FLOAT, 8, 2},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, 4},       {DXGI_FORMAT_R16G16_SINT, 4, 2},
    {DXGI_FORMAT_R32_FLOAT, 4, 1},
};

// Null for a format outside the table; BuildInputAttribute then counts the element as 0 bytes and
// 0 components.
const ElementFormat* FindElementFormat(DXGI_FORMAT format) {
  for (const ElementFormat& entry : kElementFormats) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

}  // namespace

IGPUBuffer::IGPUBuffer(IGPUDevice* device) : IGPUResource(device) { m_eResourceType = GPURESOURCETYPE_BUFFER; }

IGPUBuffer::~IGPUBuffer() { ReleaseBuffers(); }

// Works from the size and count of the ring being released, so BuildBuffer has to call it before
// it stores new ones.
void IGPUBuffer::ReleaseBuffers() {
  if (m_apD3DBuffer == nullptr) return;
  // One buffer of the ring at most is mapped, and it is the current one, because Map refuses a
  // second map and nothing else moves the index while a map is open.
  if (m_bMapped != 0 && m_pGPUDevice != nullptr && m_pGPUDevice->GetD3DDeviceContext() != nullptr) {
    m_pGPUDevice->GetD3DDeviceContext()->Unmap(m_apD3DBuffer[m_uiCurrentIndex], 0);
  }
  m_bMapped = 0;
  for (uint32_t i = 0; i < m_uiBufferCount; ++i) {
    // A build that failed partway leaves slots without a buffer; these were not counted as device
    // memory either.
    if (m_apD3DBuffer[i] == nullptr) continue;
    if (m_pGPUDevice != nullptr) m_pGPUDevice->DecreaseGPUAllocatedMemorySizeInBytes(m_uiBufferSize);
    ReleaseRef(m_apD3DBuffer[i]);
  }
  FreeKitArray(m_apD3DBuffer);
}

// Must run before BuildBuffer, which chooses the Direct3D usage from these two fields. Immutable
// buffers lose bits 0x100 and 0x200: flags 0x301 are stored as 0x1.
void IGPUBuffer::SetUsageAndFlags(uint32_t usage, uint32_t flags) {
  m_uiUsage = usage;
  m_uiFlags = (usage & GPUUSAGE_IMMUTABLE) != 0 ? flags & ~kImmutableDroppedFlags : flags;
}

HRESULT IGPUBuffer::BuildBuffer(uint32_t size, uint32_t count, const void* data) {
  // A second build replaces the ring; the old buffers would otherwise leak and stay counted.
  ReleaseBuffers();
  m_bMemoryCounted = false;
  m_uiBufferSize = size;
  m_uiBufferCount = count;
  m_uiCurrentIndex = 0;
  if (size == 0 || count == 0) return E_INVALIDARG;
  if (m_pGPUDevice == nullptr || m_pGPUDevice->GetD3DDevice() == nullptr) return E_UNEXPECTED;
  ID3D11Device* d3dDevice = m_pGPUDevice->GetD3DDevice();

  // Declared outside the loop on purpose: once a buffer has fallen back to dynamic usage, the rest
  // of the ring is made dynamic at the first try.
  D3D11_USAGE usage = ChooseD3DUsage(m_uiUsage, m_uiFlags);
  m_apD3DBuffer = AllocateKitArray<ID3D11Buffer*>(count, PPFX_SOURCE_FILE, __LINE__, "IGPUBuffer::m_apD3DBuffer");
  if (m_apD3DBuffer == nullptr) return E_OUTOFMEMORY;
  // The type comes from the derived constructor; whatever is not a vertex buffer is bound as an
  // index buffer.
  const UINT bind =
      m_eResourceType == GPURESOURCETYPE_VERTEXBUFFER ? D3D11_BIND_VERTEX_BUFFER : D3D11_BIND_INDEX_BUFFER;
  // The same bytes fill every buffer of the ring. The two pitches stay 0 because Direct3D uses
  // them for textures only.
  const D3D11_SUBRESOURCE_DATA initial{data, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    // Two tries at most per buffer: the chosen usage first, then dynamic.
    for (int attempt = 0;; ++attempt) {
      // Worked out again on each try because the retry changes the usage. Direct3D demands CPU
      // write access for a dynamic buffer and refuses it for default and immutable ones.
      const bool cpuWrite = usage == D3D11_USAGE_DYNAMIC || usage == D3D11_USAGE_STAGING;
      const D3D11_BUFFER_DESC desc{size, usage, bind, cpuWrite ? static_cast<UINT>(D3D11_CPU_ACCESS_WRITE) : 0u, 0, 0};
      const HRESULT hr = d3dDevice->CreateBuffer(&desc, data != nullptr ? &initial : nullptr, &m_apD3DBuffer[i]);
      if (SUCCEEDED(hr)) {
        m_D3DBufferDesc = desc;
        // Counted per buffer, mirroring ReleaseBuffers: a ring of 3 buffers of 1000 bytes adds
        // 3000 in total.
        m_pGPUDevice->IncreaseGPUAllocatedMemorySizeInBytes(size);
        break;
      }
      if (attempt != 0) {
        PPFX_ERROR("IGPUBuffer::BuildBuffer(): GetD3DDevice()->CreateBuffer() failed (0x%x: %s).\n",
                   static_cast<unsigned>(hr), GetErrorCodeName(hr));
        // Buffers made before the failure stay in the array, counted, until ReleaseBuffers runs.
        return hr;
      }
      PPFX_WARNING("IGPUBuffer::BuildBuffer()GetD3DDevice()->CreateBuffer() failed.\n");
      PPFX_WARNING("\tRetrying dynamic usage.\n");
      usage = D3D11_USAGE_DYNAMIC;
    }
  }
  // The first discard map moves on to buffer 0.
  m_uiCurrentIndex = count - 1;
  m_bMapped = 0;
  m_bWrapped = 0;
  m_bWrappedAgain = 0;
  return S_OK;
}

ID3D11Buffer* IGPUBuffer::GetD3DBuffer() const { return GetD3DBuffer(m_uiCurrentIndex); }

// Null before a build and for an index past the ring, so callers have to check the result.
ID3D11Buffer* IGPUBuffer::GetD3DBuffer(uint32_t index) const {
  if (m_apD3DBuffer == nullptr || index >= m_uiBufferCount) return nullptr;
  return m_apD3DBuffer[index];
}

// Maps the whole current buffer and returns a pointer `offset` bytes into it, or null on failure.
// Without the discard flag the ring stays where it is, so successive maps can append to one
// buffer.
void* IGPUBuffer::Map(uint32_t type, uint32_t offset) {
  if (m_bMapped != 0) {
    PPFX_ERROR("IGPUBuffer::Map(): Buffer is already mapped.\n");
    return nullptr;
  }
  // A pointer at or past the end of the buffer would be written through by the caller.
  if (m_apD3DBuffer == nullptr || offset >= m_uiBufferSize || m_pGPUDevice == nullptr) return nullptr;
  ID3D11DeviceContext* context = m_pGPUDevice->GetD3DDeviceContext();
  if (context == nullptr) return nullptr;

  // Tells of this call alone, whereas m_bWrappedAgain stays set through later maps until a build
  // resets it.
  m_bWrapped = 0;
  const bool dynamic = (m_uiUsage & GPUUSAGE_DYNAMIC) != 0;
  if ((type & GPUMAPA_FLAG_DISCARD) != 0) {
    if (!dynamic) {
      PPFX_ERROR(
          "IGPUBuffer::Map(): GPUUSAGE_DYNAMIC must be set at initialize for Map() with GPUMAPA_FLAG_DISCARD.\n");
      return nullptr;
    }
    // With 3 buffers the build leaves index 2, so discarding maps use 0 (wrapped), 1, 2, then 0
    // (wrapped) again. A ring of one buffer wraps on each discard.
    if (++m_uiCurrentIndex >= m_uiBufferCount) {
      m_uiCurrentIndex = 0;
      m_bWrapped = 1;
      m_bWrappedAgain = 1;
    }
  }
  D3D11_MAP map = ChooseD3DMap(type);
  // Direct3D does not accept a plain write map on a dynamic buffer, so dynamic buffers map without
  // overwrite unless this call wrapped. The caller then promises not to touch bytes the GPU may
  // still be reading.
  if (dynamic && m_bWrapped == 0) map = D3D11_MAP_WRITE_NO_OVERWRITE;
  // Direct3D requires the first map of a resource on a deferred context to discard. The old
  // contents are lost even when the caller asked to append, so data needed later must be written
  // again.
  if (s_bEnableDeferredContextDiscard && context->GetType() == D3D11_DEVICE_CONTEXT_DEFERRED) {
    map = D3D11_MAP_WRITE_DISCARD;
  }

  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context->Map(m_apD3DBuffer[m_uiCurrentIndex], 0, map, 0, &mapped)) || mapped.pData == nullptr) {
    return nullptr;
  }
  // Set after success only, so a failed Map must not be followed by Unmap.
  m_bMapped = 1;
  return static_cast<uint8_t*>(mapped.pData) + offset;
}

HRESULT IGPUBuffer::Unmap() {
  if (m_bMapped == 0) {
    PPFX_ERROR("IGPUBuffer::Unmap(): Buffer is not mapped.\n");
    return E_UNEXPECTED;
  }
  // The context is fetched anew, so the device must still give the one that Map used.
  m_pGPUDevice->GetD3DDeviceContext()->Unmap(m_apD3DBuffer[m_uiCurrentIndex], 0);
  m_bMapped = 0;
  return S_OK;
}

IGPUVertexBuffer::IGPUVertexBuffer(IGPUDevice* device) : IGPUBuffer(device) {
  // Replaces the plain type set by the base constructor; BuildBuffer picks the bind flag from it.
  m_eResourceType = GPURESOURCETYPE_VERTEXBUFFER;
  m_eOrigin = GPURESOURCEORIGIN_VERTEXBUFFER;
}

HRESULT IGPUVertexBuffer::BuildVertexBuffer(uint32_t size, uint32_t count, uint32_t usage, uint32_t flags,
                                            const void* data) {
  SetUsageAndFlags(usage, flags);
  return BuildBuffer(size, count, data);
}

// Gives either a fully built buffer or null; a failed build is logged and the object released
// here.
IGPUVertexBuffer* IGPUVertexBuffer::CreateVertexBuffer(IGPUDevice* device, uint32_t size, uint32_t count,
                                                       uint32_t usage, uint32_t flags, const void* data) {
  IGPUVertexBuffer* buffer = PFX_NEW("IGPUVertexBuffer") IGPUVertexBuffer(device);
  if (buffer == nullptr) return nullptr;
  const HRESULT hr = buffer->BuildVertexBuffer(size, count, usage, flags, data);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUVertexBuffer::CreateVertexBufferpGPUVertexBuffer->BuildVertexBuffer(Size: %d, nBuffers: %d, Usage: 0x%x, "
        "Flag:0x%x) failed (0x%x: %s).\n",
        static_cast<int>(size), static_cast<int>(count), usage, flags, static_cast<unsigned>(hr), GetErrorCodeName(hr));
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

IGPUIndexBuffer::IGPUIndexBuffer(IGPUDevice* device) : IGPUBuffer(device) {
  m_eResourceType = GPURESOURCETYPE_INDEXBUFFER;
  m_eOrigin = GPURESOURCEORIGIN_INDEXBUFFER;
}

// The size is in bytes, not indices: 300 indices of 16 bits need 600.
HRESULT IGPUIndexBuffer::BuildIndexBuffer(uint32_t size, uint32_t count, DXGI_FORMAT format, uint32_t usage,
                                          uint32_t flags, const void* data) {
  SetUsageAndFlags(usage, flags);
  m_eIndexFormat = format;
  // Direct3D draws indices of 16 or 32 bits only; any other format could never be bound.
  if (format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT) return E_INVALIDARG;
  return BuildBuffer(size, count, data);
}

IGPUIndexBuffer* IGPUIndexBuffer::CreateIndexBuffer(IGPUDevice* device, uint32_t size, uint32_t count,
                                                    DXGI_FORMAT format, uint32_t usage, uint32_t flags,
                                                    const void* data) {
  IGPUIndexBuffer* buffer = PFX_NEW("IGPUIndexBuffer") IGPUIndexBuffer(device);
  if (buffer == nullptr) return nullptr;
  const HRESULT hr = buffer->BuildIndexBuffer(size, count, format, usage, flags, data);
  if (FAILED(hr)) {
    // The name can be null, and passing null for %s is undefined, so the message falls back to
    // empty text.
    const char* formatName = GetIndexBufferFormatName(static_cast<int32_t>(format));
    PPFX_ERROR(
        "IGPUIndexBuffer::CreateIndexBufferpGPUIndexBuffer->BuildIndexBuffer(Size: %d, nBuffers: %d, %s, Usage: 0x%x, "
        "Flag:0x%x) failed (0x%x: %s).\n",
        static_cast<int>(size), static_cast<int>(count), formatName != nullptr ? formatName : "", usage, flags,
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

IGPUInputAttribute::IGPUInputAttribute(IGPUDevice* device) : m_pGPUDevice(device) {}

IGPUInputAttribute::~IGPUInputAttribute() { ReleaseElements(); }

// Serves the destructor, a rebuild and a failed allocation alike. The zeroed count makes the
// element getters answer 0 instead of reading freed arrays, and the strides must restart at 0
// because the build adds to them.
void IGPUInputAttribute::ReleaseElements() {
  FreeKitArray(m_pElements);
  FreeKitArray(m_puiElementSize);
  FreeKitArray(m_puiElementComponentCount);
  ReleaseRef(m_pD3DInputLayout);
  m_uiElementCount = 0;
  std::memset(m_auiStreamStride, 0, sizeof(m_auiStreamStride));
}

IGPUInputAttribute* IGPUInputAttribute::CreateInputAttribute(IGPUDevice* device, const GPUINPUTELEMENT* elements,
                                                             uint32_t count, const void* bytecode,
                                                             SIZE_T bytecodeLength) {
  IGPUInputAttribute* attribute = PFX_NEW("IGPUInputAttribute") IGPUInputAttribute(device);
  if (attribute == nullptr) return nullptr;
  const HRESULT hr = attribute->BuildInputAttribute(elements, count, bytecode, bytecodeLength);
  if (FAILED(hr)) {
    PPFX_ERROR("IGPUInputAttribute::CreateInputAttributepGPUInputAttribute->BuildInputAttribute() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    attribute->Release();
    return nullptr;
  }
  return attribute;
}

HRESULT IGPUInputAttribute::BuildInputAttribute(const GPUINPUTELEMENT* elements, uint32_t count, const void* bytecode,
                                                SIZE_T bytecodeLength) {
  ReleaseElements();
  if (count != 0 && elements == nullptr) return E_INVALIDARG;
  // Checked before anything is allocated, because the stream number later indexes
  // m_auiStreamStride.
  for (uint32_t i = 0; i < count; ++i) {
    if (elements[i].Stream >= GPUINPUTATTRIBUTE_STREAM_COUNT) return E_INVALIDARG;
  }
  if (m_pGPUDevice == nullptr || m_pGPUDevice->GetD3DDevice() == nullptr) return E_UNEXPECTED;

  if (count != 0) {
    m_pElements =
        AllocateKitArray<GPUINPUTELEMENT>(count, PPFX_SOURCE_FILE, __LINE__, "IGPUInputAttribute::m_pElements");
    m_puiElementSize =
        AllocateKitArray<uint32_t>(count, PPFX_SOURCE_FILE, __LINE__, "IGPUInputAttribute::m_puiElementSize");
    m_puiElementComponentCount =
        AllocateKitArray<uint32_t>(count, PPFX_SOURCE_FILE, __LINE__, "IGPUInputAttribute::m_puiElementComponentCount");
    if (m_pElements == nullptr || m_puiElementSize == nullptr || m_puiElementComponentCount == nullptr) {
      ReleaseElements();
      return E_OUTOFMEMORY;
    }
    std::memcpy(m_pElements, elements, sizeof(GPUINPUTELEMENT) * count);
  }
  m_uiElementCount = count;

  // Elements without an offset follow the one before; one with an offset moves the packing there.
  uint32_t offset = 0;
  // Three elements of 12, 4 and 8 bytes on one stream, given without offsets, land at 0, 12 and
  // 16, and that stream's stride becomes 24. If the next one gives offset 32 and takes 16 bytes,
  // packing goes on at 48.
  for (uint32_t i = 0; i < count; ++i) {
    GPUINPUTELEMENT& element = m_pElements[i];
    const ElementFormat* format = FindElementFormat(element.Format);
    m_puiElementSize[i] = format != nullptr ? format->bytes : 0;
    m_puiElementComponentCount[i] = format != nullptr ? format->components : 0;
    // Offset 0 stands for "none given", so an explicit 0 cannot be told apart from it.
    if (element.Offset == 0) {
      element.Offset = offset;
    } else {
      offset = element.Offset;
    }
    offset += m_puiElementSize[i];
    m_auiStreamStride[element.Stream] += m_puiElementSize[i];
  }

  D3D11_INPUT_ELEMENT_DESC* descs = CreateD3D11InputElementDescs(m_pElements, count);
  if (descs == nullptr) return E_FAIL;
  // Direct3D checks the elements against the input signature in the bytecode, so it must come from
  // a vertex shader whose inputs these elements supply.
  const HRESULT hr =
      m_pGPUDevice->GetD3DDevice()->CreateInputLayout(descs, count, bytecode, bytecodeLength, &m_pD3DInputLayout);
  if (FAILED(hr)) {
    PPFX_ERROR("IGPUInputAttribute::BuildInputAttribute: pD3DDevice->CreateInputLayout() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
  }
  // Reached after success and failure alike; the layout keeps no pointer to the descriptions.
  FreeKitArray(descs);
  return hr;
}

// The bound is the element count, which is 0 before a build and after a release, so the array is
// not touched then.
uint32_t IGPUInputAttribute::GetElementSize(uint32_t element) const {
  return element < m_uiElementCount ? m_puiElementSize[element] : 0;
}

uint32_t IGPUInputAttribute::GetElementComponentCount(uint32_t element) const {
  return element < m_uiElementCount ? m_puiElementComponentCount[element] : 0;
}

// Streams that no element uses have stride 0, the same answer as a stream number out of range.
uint32_t IGPUInputAttribute::GetStreamStride(uint32_t stream) const {
  return stream < GPUINPUTATTRIBUTE_STREAM_COUNT ? m_auiStreamStride[stream] : 0;
}

}  // namespace PPFX
