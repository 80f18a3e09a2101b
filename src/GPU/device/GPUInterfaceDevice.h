// The kit's one way to Direct3D 11: a wrapper of the immediate device context that the host hands
// over. It wraps the render target and depth view bound at creation as the kit's back buffer and
// depth buffer, binds targets and textures, clears and draws, creates every kit resource, counts
// frames and the GPU memory the kit holds, and answers format and multisample queries.
#pragma once

#include <cstdint>

#include <d3d11.h>

#include "GPUInterfaceResource.h"
#include "GPUUtil.h"

namespace PPFX {

class IGPUSurface;
class IGPUBaseTexture;
class IGPUTexture;
class IGPUVolumeTexture;
class IGPUVertexBuffer;
class IGPUIndexBuffer;
class IGPUInputAttribute;
class IGPUQueryOcclusion;

// The optional description given to CreateDevice, InitializeDevice and Reset.
struct GPUDeviceDesc {
  uint32_t Width;   // 0: the width of viewport 0 bound on the context
  uint32_t Height;  // 0: the height of viewport 0
  uint8_t Reserved[8];
  uint32_t AlternateFrameCount;  // frames the GPU works on at once; 0 and 1 both mean one
  // When set and not the context given to InitializeDevice, all drawing goes here instead.
  ID3D11DeviceContext* pD3DDrawingContext;
  // When set, wrapped as the back buffer instead of the view bound on the context.
  ID3D11RenderTargetView* pD3DBackBufferView;
};

// The process-wide copy of the last description, read with the frame counter to pick per-frame
// resources.
extern GPUDeviceDesc s_GPUDeviceDesc;
// The device most recently initialised; textures made without a device fall back to it.
extern IGPUDevice* s_pCurrentGPUDevice;

struct GPUViewport {
  uint32_t X;
  uint32_t Y;
  uint32_t Width;
  uint32_t Height;
  float MinZ;
  float MaxZ;
};

// Clear flags: depth and stencil keep the Direct3D values.
constexpr uint32_t GPUCLEAR_DEPTH = 0x1;
constexpr uint32_t GPUCLEAR_STENCIL = 0x2;
constexpr uint32_t GPUCLEAR_COLOR = 0x10000000;

// Capability bits of CheckDeviceFormat.
constexpr uint32_t GPUFORMATCAPS_RENDERTARGET = 0x1;
constexpr uint32_t GPUFORMATCAPS_DEPTHSTENCIL = 0x2;
constexpr uint32_t GPUFORMATCAPS_SRGB = 0x50000;
constexpr uint32_t GPUFORMATCAPS_TEXTURE2D_FILTER = 0x20000;
constexpr uint32_t GPUFORMATCAPS_BLENDABLE = 0x80000;
constexpr uint32_t GPUFORMATCAPS_TEXTURE2D = 0x10000000;
constexpr uint32_t GPUFORMATCAPS_CUBETEXTURE = 0x20000000;
constexpr uint32_t GPUFORMATCAPS_VOLUMETEXTURE = 0x40000000;

// What the kit may rely on this device for; one byte each, in this order.
struct GPUDeviceCaps {
  uint8_t m_bSupported_DirectlyRenderToSelfTexture;
  uint8_t m_bSupported_FreeToRenderToSelfTexture;
  uint8_t m_bSupported_DirectlyRenderToSelfMipmap;
  uint8_t m_bSupported_DirectlyFetchFromDepthTexture;
  uint8_t m_bSupported_DepthTexture;
  uint8_t m_bSupported_RestoreDeviceStates;
  uint8_t m_bSupported_AsyncAccessRendertarget;
  uint8_t m_bTreatTargetsAsSrgb;        // a non-sRGB destination is tone mapped like an sRGB one
  uint8_t m_bSingleFrameInFlight;       // one frame in flight: read-backs may wait for the GPU
  uint8_t m_bSingleFrameInFlightQuery;  // the same, for query read-backs
  uint8_t m_bRenderTargetMemoryCanBeDiscarded;
  uint8_t m_bMultipleFramesInFlight;
};
static_assert(sizeof(GPUDeviceCaps) == 12, "twelve capability bytes");

// Render-state modes: bits 0-2 blend mode, bits 3-4 write mask, bit 5 scissor. Blend modes 6 and 7
// and write mask 3 have no states.
constexpr int32_t GPURENDERSTATEMODE_COUNT = 64;
constexpr int32_t GPURENDERSTATEMODE_BLEND_OPAQUE = 0;
constexpr int32_t GPURENDERSTATEMODE_BLEND_ALPHA = 1;
constexpr int32_t GPURENDERSTATEMODE_BLEND_ADD = 2;
constexpr int32_t GPURENDERSTATEMODE_BLEND_SCREEN = 3;
constexpr int32_t GPURENDERSTATEMODE_BLEND_MULTIPLY = 4;
constexpr int32_t GPURENDERSTATEMODE_BLEND_FACTOR = 5;
constexpr int32_t GPURENDERSTATEMODE_BLEND_COUNT = 6;
constexpr int32_t GPURENDERSTATEMODE_WRITEMASK_RGBA = 0;
constexpr int32_t GPURENDERSTATEMODE_WRITEMASK_RGB = 1;
constexpr int32_t GPURENDERSTATEMODE_WRITEMASK_ALPHA = 2;
constexpr int32_t GPURENDERSTATEMODE_WRITEMASK_COUNT = 3;

// Sampler modes: bits 0-1 filter (bilinear top level, point top level, bilinear with the nearest
// mip, trilinear), bits 2-3 address mode of u and v (border, clamp, mirror, wrap).
constexpr int32_t GPUSAMPLERSTATEMODE_COUNT = 16;
// Slots 0-15 are the pixel-program samplers, 16-19 the vertex-program samplers 0-3.
constexpr int32_t GPUSAMPLERSLOT_PIXEL_COUNT = 16;
constexpr int32_t GPUSAMPLERSLOT_COUNT = 20;

// Process-wide switches of the state caches; both on. Off, every apply binds.
extern bool s_bEnableRenderStateCache;
extern bool s_bEnableSamplerStateCache;

constexpr uint32_t GPUDEVICE_RENDERTARGET_COUNT = 8;
constexpr uint32_t GPUDEVICE_TEXTURE_STAGE_COUNT = 16;
constexpr uint32_t GPUDEVICE_NULL_SHADER_RESOURCE_COUNT = 128;

class IGPUDevice : public IGPUInterface {
 public:
  // Allocates, constructs and initialises a device; null (nothing kept) when initialisation fails.
  static IGPUDevice* CreateDevice(const GPUDeviceDesc* desc, ID3D11DeviceContext* context);

  HRESULT InitializeDevice(const GPUDeviceDesc* desc, ID3D11DeviceContext* context);
  HRESULT InitializeDeviceBuffers();
  HRESULT ReleaseDeviceBuffers();
  uint32_t UpdateAlternateFrame() { return ++m_uiAlternateFrame; }
  uint32_t GetAlternateFrame() const { return m_uiAlternateFrame; }
  uint32_t IncreaseGPUAllocatedMemorySizeInBytes(uint32_t bytes);
  uint32_t DecreaseGPUAllocatedMemorySizeInBytes(uint32_t bytes);
  uint32_t GetGPUAllocatedMemorySizeInBytes() const { return uiGPUAllocatedMemorySizeInBytes; }
  DXGI_FORMAT GetFirstSupportedFormat(uint32_t requiredCaps, int32_t resourceType, const DXGI_FORMAT* formats,
                                      uint32_t count, DXGI_FORMAT defaultFormat);

  // Every device this kit runs on has shader model 3 or better, so passes never need their
  // reduced forms; true for any device, null included.
  static bool IsSupported_ShaderModel3(IGPUDevice* device);

  ID3D11Device* GetD3DDevice() const { return m_pD3DDevice; }
  ID3D11DeviceContext* GetD3DDeviceContext() const { return m_pD3DDeviceContext; }
  ID3D11DeviceContext* GetD3DMasterDeviceContext() const { return m_pD3DMasterDeviceContext; }
  // Draws through `context` from now on (null: the context InitializeDevice was given), holding
  // a reference on it and dropping the one on the previous drawing context, which it returns.
  // The state caches start empty for the new context.
  ID3D11DeviceContext* SetD3DDeviceContext(ID3D11DeviceContext* context);
  const GPUDeviceCaps& GetDeviceCaps() const { return m_abDeviceCaps; }
  // Always null: passed whole to unbind every shader resource of a stage in one call.
  ID3D11ShaderResourceView* const* GetNullShaderResourceViews() const { return m_apNullShaderResourceViews; }

  // Legacy render-state setters. Blending, write masks and scissor take effect through the
  // render-state modes; these do nothing and answer 1.
  HRESULT ApplyRenderState_ColorWriteEnable(uint32_t mask);
  HRESULT ApplyRenderState_AlphaBlendEnable(int32_t enable);
  HRESULT ApplyRenderState_DestBlend(int32_t sourceFactor, int32_t destinationFactor);
  HRESULT ApplyRenderState_BlendFactor(float r, float g, float b, float a);
  HRESULT ApplyLegacyRenderStateDefaults(int32_t value);
  HRESULT ApplyRenderState_ScissorTestEnable(int32_t enable);
  HRESULT ApplyRenderState_SRGBWriteEnable(int32_t enable);

  // 0 for null or for this device on the same drawing context, else E_FAIL.
  virtual HRESULT IsSameDevice(const IGPUDevice* other) const;
  virtual HRESULT GetDeviceStatus();
  virtual HRESULT Reset(const GPUDeviceDesc* desc);

  // Binds the surface's framebuffer (its colour views and depth view) whatever the index, records
  // it at the index and sets the viewport to its size. Without a surface only index 0 unbinds.
  virtual HRESULT SetRenderTarget(uint32_t index, IGPUSurface* surface);
  // Records the depth surface; its view reaches the context through the colour target's
  // framebuffer. Null also unbinds the depth view from the context.
  virtual HRESULT SetDepthStencilSurface(IGPUSurface* surface);
  // Records the buffer and the byte offset; DrawIndices binds them.
  virtual HRESULT SetIndexBuffer(IGPUIndexBuffer* indexBuffer, uint32_t offset);
  // Getters add a reference; an empty entry answers PFX_E_EMPTY_SLOT with a null out.
  virtual HRESULT GetRenderTarget(uint32_t index, IGPUSurface** surface);
  virtual HRESULT GetDepthStencilSurface(IGPUSurface** surface);
  virtual HRESULT GetBackBuffer(IGPUSurface** surface);
  virtual HRESULT GetIndexBuffer(IGPUIndexBuffer** indexBuffer);
  // Records only: textures are bound by the passes that sample them.
  virtual HRESULT SetTexture(uint32_t stage, IGPUBaseTexture* texture);
  virtual HRESULT GetTexture(uint32_t stage, IGPUBaseTexture** texture);
  virtual HRESULT SetViewport(const GPUViewport* viewport);
  // Rounds each of x, y, width and height to the nearest integer.
  virtual HRESULT GetViewport(GPUViewport* viewport);
  // Null: the current viewport becomes the scissor.
  virtual HRESULT SetScissorRect(const D3D11_RECT* rect);
  virtual HRESULT SetScissor(const GPUViewport* rect);

  // Fixed-function states this device does not have; the warnings are throttled.
  virtual HRESULT ApplyRenderState_DepthTestEnable(int32_t enable);
  virtual HRESULT ApplyRenderState_DepthFunc(int32_t function);
  virtual HRESULT ApplyRenderState_AlphaTestEnable(int32_t enable);
  virtual HRESULT ApplyRenderState_AlphaFunc(int32_t function, float reference);

  // Render-state and sampler modes. Setting only stores the mode; applying binds the prebuilt
  // states, skipping what the caches say is bound already.
  virtual HRESULT InvalidateRenderStateCache(int32_t unused = 0);
  // A negative slot invalidates all of them.
  virtual HRESULT InvalidateSamplerStateCache(int32_t slot);
  // -1 applies the current mode. 1 when the cache says the mode is bound already.
  virtual HRESULT ApplyRenderStateMode(int32_t mode, int32_t useCache);
  virtual HRESULT SetRenderStateMode(int32_t mode);
  virtual int32_t GetRenderStateMode() { return m_iRenderStateMode; }
  virtual HRESULT SetRenderStateMode_Blend(int32_t blend);
  virtual HRESULT SetRenderStateMode_WriteMask(int32_t writeMask);
  virtual HRESULT SetRenderStateMode_Scissor(int32_t scissor);
  virtual int32_t GetRenderStateMode_Blend() { return m_iRenderStateMode & 7; }
  virtual int32_t GetRenderStateMode_WriteMask() { return (m_iRenderStateMode >> 3) & 3; }
  virtual int32_t GetRenderStateMode_Scissor() { return (m_iRenderStateMode >> 5) & 1; }
  // The factor reaches the context with the next blend-state bind, which this forces.
  virtual HRESULT SetBlendFactor(float r, float g, float b, float a);
  // 1 when the cache says the slot has the mode already.
  virtual HRESULT ApplySamplerStateMode(int32_t slot, int32_t mode, int32_t useCache);
  // Resets rasterizer, depth-stencil and blend state for full-screen passes; the render-state
  // cache is left as it is.
  HRESULT ApplyDrawRectDefaultStates();

  // Clears the framebuffer of colour target 0: every colour view with GPUCLEAR_COLOR, its depth
  // view with the depth and stencil flags. E_UNEXPECTED when no colour target is set.
  virtual HRESULT Clear(uint32_t flags, uint32_t colorARGB, float depth, uint32_t stencil);
  virtual HRESULT Clear(uint32_t flags, const float* colorRGBA, float depth, uint32_t stencil);
  virtual HRESULT ResetInputAssembler();
  virtual HRESULT StoreFlagAndValue(uint8_t flag, uint32_t value);
  virtual HRESULT StoreTwoFloats(float first, float second);
  virtual HRESULT OnBeginScene();
  virtual HRESULT DrawPrimitives(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t vertexCount, uint32_t startVertex);
  // Draw from the recorded index buffer's current ring entry; E_UNEXPECTED without one. Vertex
  // buffers are bound by the caller.
  virtual HRESULT DrawIndices(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t indexCount, uint32_t startIndex);
  virtual HRESULT DrawIndicesInstanced(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t indicesPerInstance,
                                       uint32_t instanceCount, uint32_t startIndex);
  virtual HRESULT SetInputLayout(ID3D11InputLayout* layout);

  // Factories. Each answers E_INVALIDARG for a null out or an empty size and E_FAIL when creation
  // fails, with a null out.
  // "Ref2D": a texture around an existing shader-resource view.
  virtual HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage, DXGI_FORMAT format,
                                ID3D11ShaderResourceView* view, IGPUTexture** texture);
  // "Tex2D": a new texture with a surface per level.
  virtual HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage, DXGI_FORMAT format,
                                GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality, IGPUTexture** texture,
                                uint32_t flags);
  // "Ref3D": a volume texture around an existing 3D shader-resource view.
  virtual HRESULT CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t mipLevels,
                                      uint32_t usage, DXGI_FORMAT format, ID3D11ShaderResourceView* view,
                                      IGPUVolumeTexture** texture);
  // "Tex3D": this device does not create new volume textures; always E_FAIL.
  virtual HRESULT CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t mipLevels,
                                      uint32_t usage, DXGI_FORMAT format, IGPUVolumeTexture** texture, uint32_t flags);
  virtual HRESULT CreateRenderTarget(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                     GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                     IGPUSurface** surface, uint32_t flags, int32_t unused1 = 0, int32_t unused2 = 0);
  virtual HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                            GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                            IGPUSurface** surface, uint32_t flags, int32_t unused1 = 0,
                                            int32_t unused2 = 0);
  // "RefRT": a surface around an existing render-target or depth-stencil view.
  virtual HRESULT CreateSurface(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality, ID3D11View* view,
                                IGPUSurface** surface);
  // "PSURF": a plain image; flag 0x1 (without 0x2 and 0x4) makes a staging copy the CPU can read.
  virtual HRESULT CreateSurface(uint32_t width, uint32_t height, DXGI_FORMAT format, IGPUSurface** surface,
                                uint32_t flags);
  // A ring of `count` buffers of `size` bytes, each starting with the data when given.
  virtual HRESULT CreateVertexBuffer(uint32_t size, uint32_t count, uint32_t usage, IGPUVertexBuffer** buffer,
                                     uint32_t flags, const void* data);
  virtual HRESULT CreateIndexBuffer(uint32_t size, uint32_t count, DXGI_FORMAT format, uint32_t usage,
                                    IGPUIndexBuffer** buffer, uint32_t flags, const void* data);
  virtual HRESULT CreateInputAttribute(const GPUINPUTELEMENT* elements, uint32_t count, const void* bytecode,
                                       SIZE_T bytecodeLength, IGPUInputAttribute** attribute);
  virtual HRESULT CreateQueryOcclusion(IGPUQueryOcclusion** query);

  virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, uint32_t sampleCount, uint32_t* levelCount);
  virtual HRESULT CheckMultisampleType(DXGI_FORMAT format, GPUMULTISAMPLE_TYPE type, int32_t quality);
  // GPUFORMATCAPS_* bits for resource types 3 to 6; 0 for the others.
  virtual uint32_t CheckDeviceFormat(int32_t resourceType, DXGI_FORMAT format);
  virtual HRESULT CheckDeviceMultisampleType(DXGI_FORMAT format, GPUMULTISAMPLE_TYPE type, int32_t quality);
  virtual HRESULT CheckDeviceFormatCaps(uint32_t requiredCaps, int32_t resourceType, DXGI_FORMAT format);

 protected:
  IGPUDevice();
  ~IGPUDevice() override;

 private:
  void InitializeDevice_Caps();
  // Creates the draw-rectangle defaults, the render-state modes and the sampler modes in that
  // order; the first failure stops and is returned.
  HRESULT InitializeDevice_CreateDeviceStates();
  HRESULT InitializeDevice_CreateDeviceStates_DrawRectDefaultStates();
  // 1 for a mode without states.
  HRESULT InitializeDevice_CreateDeviceStates_RenderStateMode(int32_t mode);
  HRESULT InitializeDevice_CreateDeviceStates_SamplerStateMode(int32_t mode);
  void ReleaseDeviceStates();
  // The description's back-buffer view, or the first render-target view bound on the drawing
  // context; the caller owns the reference.
  ID3D11RenderTargetView* GetD3DDeviceBackBuffer();
  void ReportDeviceBuffer(const char* tag, IGPUSurface* surface);
  void ReportBufferCreation(const char* tag, uint32_t usage, uint32_t size, uint32_t count, int32_t indexFormat,
                            uint32_t flags);
  void ReportSurfaceCreation(const char* tag, uint32_t usage, uint32_t width, uint32_t height, DXGI_FORMAT format,
                             int32_t sampleCount, int32_t quality, uint32_t flags);
  void ReportVolumeCreation(const char* tag, uint32_t usage, uint32_t width, uint32_t height, uint32_t depth,
                            DXGI_FORMAT format, uint32_t flags);

  uint32_t m_uiAlternateFrame = 0;
  ID3D11DeviceContext* m_pD3DDeviceContext = nullptr;        // drawing context
  ID3D11DeviceContext* m_pD3DMasterDeviceContext = nullptr;  // the context InitializeDevice was given
  ID3D11Device* m_pD3DDevice = nullptr;
  ID3D11RasterizerState* m_pD3DDrawRectRasterizerState = nullptr;
  ID3D11DepthStencilState* m_pD3DDrawRectDepthStencilState = nullptr;
  ID3D11BlendState* m_pD3DDrawRectBlendState = nullptr;
  struct RenderStateModeStates {
    ID3D11BlendState* pBlendState;
    ID3D11RasterizerState* pRasterizerState;
  };
  RenderStateModeStates m_aRenderStateMode[GPURENDERSTATEMODE_COUNT] = {};
  ID3D11SamplerState* m_apD3DSamplerState[GPUSAMPLERSTATEMODE_COUNT] = {};
  ID3D11ShaderResourceView* m_apNullShaderResourceViews[GPUDEVICE_NULL_SHADER_RESOURCE_COUNT] = {};
  GPUDeviceCaps m_abDeviceCaps = {};
  IGPUSurface* m_apGPUSurfaceRenderTarget[GPUDEVICE_RENDERTARGET_COUNT] = {};
  IGPUSurface* m_pGPUSurfaceDepthStencil = nullptr;
  IGPUBaseTexture* m_apGPUTexture[GPUDEVICE_TEXTURE_STAGE_COUNT] = {};
  IGPUIndexBuffer* m_pGPUIndexBuffer = nullptr;
  uint32_t m_uiIndexBufferOffset = 0;
  IGPUSurface* m_pGPUSurfaceBackBuffer = nullptr;   // "DevBS"
  IGPUSurface* m_pGPUSurfaceDepthBuffer = nullptr;  // "DevDS", may be absent
  uint8_t m_ucStoredFlag = 0;
  uint32_t m_uiStoredValue = 0;
  float m_afStoredFloats[2] = {};
  uint32_t uiGPUAllocatedMemorySizeInBytes = 0;
  int32_t m_iRenderStateModeApplied = -1;  // -1: nothing bound through the modes yet
  int32_t m_iRenderStateMode = 0;
  float m_afBlendFactor[4] = {};
  int32_t m_aiSamplerStateModeApplied[GPUSAMPLERSLOT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t m_uiDepthTestEnableCalls = 0;
  uint32_t m_uiDepthFuncCalls = 0;
  uint32_t m_uiAlphaFuncCalls = 0;
};

// Whether a shader view reads the subresource a colour target view writes: a pass that binds both
// would read what it draws. Plain 2-D views are compared level by level (a chain reads one level
// while it writes the next); any other kind of view of the target's resource counts as reading it.
bool ShaderViewReadsTarget(ID3D11ShaderResourceView* view, ID3D11RenderTargetView* target);

}  // namespace PPFX
