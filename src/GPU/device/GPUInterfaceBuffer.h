// Vertex and index buffers as rings of equal Direct3D buffers, and input attributes (an input
// layout built from a list of kit vertex elements). The kit rewrites small buffers every draw: a
// ring lets each map move on to a buffer the GPU is not reading, so that only the map that comes
// back round to the first buffer has to discard.
#pragma once

#include <cstdint>

#include <d3d11.h>

#include "GPUInterfaceResource.h"
#include "GPUUtil.h"

namespace PPFX {

// Map types of IGPUBuffer::Map.
constexpr uint32_t GPUMAPA_FLAG_READ = 0x1;
constexpr uint32_t GPUMAPA_FLAG_WRITE = 0x2;
constexpr uint32_t GPUMAPA_FLAG_DISCARD = 0x4;

// Process-wide switch, on: a deferred drawing context always maps with write-discard, since a
// no-overwrite map there cannot know what the recorded commands still read.
extern bool s_bEnableDeferredContextDiscard;

class IGPUBuffer : public IGPUResource {
 public:
  // Builds `count` buffers of `size` bytes, each starting with the data when given. A buffer the
  // device refuses is tried again as dynamic, and so are the ones after it.
  HRESULT BuildBuffer(uint32_t size, uint32_t count, const void* data);

  // A pointer `offset` bytes into the current buffer, or null. GPUMAPA_FLAG_DISCARD moves on to
  // the next buffer of the ring (dynamic buffers only); only a map that wraps round to buffer 0
  // discards, the others map without overwrite.
  void* Map(uint32_t type, uint32_t offset);
  // E_UNEXPECTED when not mapped.
  HRESULT Unmap();

  uint32_t GetBufferSize() const { return m_uiBufferSize; }
  uint32_t GetBufferCount() const { return m_uiBufferCount; }
  uint32_t GetCurrentIndex() const { return m_uiCurrentIndex; }
  bool IsMapped() const { return m_bMapped != 0; }
  // The current buffer of the ring; null before a build.
  ID3D11Buffer* GetD3DBuffer() const;
  ID3D11Buffer* GetD3DBuffer(uint32_t index) const;
  const D3D11_BUFFER_DESC& GetD3DBufferDesc() const { return m_D3DBufferDesc; }

 protected:
  explicit IGPUBuffer(IGPUDevice* device);
  ~IGPUBuffer() override;
  // Usage and flags for a build; immutable contents drop flag bits 0x100 and 0x200.
  void SetUsageAndFlags(uint32_t usage, uint32_t flags);

 private:
  void ReleaseBuffers();

  uint32_t m_uiBufferSize = 0;
  uint32_t m_uiBufferCount = 0;
  ID3D11Buffer** m_apD3DBuffer = nullptr;
  uint32_t m_uiCurrentIndex = 0;
  uint8_t m_bMapped = 0;
  uint8_t m_bWrapped = 0;
  uint8_t m_bWrappedAgain = 0;
  D3D11_BUFFER_DESC m_D3DBufferDesc = {};
};

class IGPUVertexBuffer : public IGPUBuffer {
 public:
  // Null on failure, with the reason logged.
  static IGPUVertexBuffer* CreateVertexBuffer(IGPUDevice* device, uint32_t size, uint32_t count, uint32_t usage,
                                              uint32_t flags, const void* data);
  HRESULT BuildVertexBuffer(uint32_t size, uint32_t count, uint32_t usage, uint32_t flags, const void* data);

 protected:
  explicit IGPUVertexBuffer(IGPUDevice* device);
  ~IGPUVertexBuffer() override = default;
};

class IGPUIndexBuffer : public IGPUBuffer {
 public:
  // Null on failure, with the reason logged. The format is DXGI_FORMAT_R16_UINT or R32_UINT.
  static IGPUIndexBuffer* CreateIndexBuffer(IGPUDevice* device, uint32_t size, uint32_t count, DXGI_FORMAT format,
                                            uint32_t usage, uint32_t flags, const void* data);
  HRESULT BuildIndexBuffer(uint32_t size, uint32_t count, DXGI_FORMAT format, uint32_t usage, uint32_t flags,
                           const void* data);
  // -1 until built.
  DXGI_FORMAT GetIndexFormat() const { return m_eIndexFormat; }

 protected:
  explicit IGPUIndexBuffer(IGPUDevice* device);
  ~IGPUIndexBuffer() override = default;

 private:
  DXGI_FORMAT m_eIndexFormat = static_cast<DXGI_FORMAT>(-1);
};

constexpr uint32_t GPUINPUTATTRIBUTE_STREAM_COUNT = 32;

class IGPUInputAttribute : public IGPUInterface {
 public:
  // Null on failure, with the reason logged.
  static IGPUInputAttribute* CreateInputAttribute(IGPUDevice* device, const GPUINPUTELEMENT* elements, uint32_t count,
                                                  const void* bytecode, SIZE_T bytecodeLength);
  // Copies the elements, packs those without an offset behind the one before, sums the stream
  // strides and creates the input layout against the vertex program's bytecode.
  HRESULT BuildInputAttribute(const GPUINPUTELEMENT* elements, uint32_t count, const void* bytecode,
                              SIZE_T bytecodeLength);

  uint32_t GetElementCount() const { return m_uiElementCount; }
  // The copies, with the offsets the build gave them.
  const GPUINPUTELEMENT* GetElements() const { return m_pElements; }
  uint32_t GetElementSize(uint32_t element) const;
  uint32_t GetElementComponentCount(uint32_t element) const;
  uint32_t GetStreamStride(uint32_t stream) const;
  ID3D11InputLayout* GetD3DInputLayout() const { return m_pD3DInputLayout; }

 protected:
  explicit IGPUInputAttribute(IGPUDevice* device);
  ~IGPUInputAttribute() override;

 private:
  void ReleaseElements();

  IGPUDevice* m_pGPUDevice;  // not counted: the device outlives its objects
  uint32_t m_uiElementCount = 0;
  GPUINPUTELEMENT* m_pElements = nullptr;
  uint32_t* m_puiElementSize = nullptr;
  uint32_t* m_puiElementComponentCount = nullptr;
  uint32_t m_auiStreamStride[GPUINPUTATTRIBUTE_STREAM_COUNT] = {};
  ID3D11InputLayout* m_pD3DInputLayout = nullptr;
};

}  // namespace PPFX
