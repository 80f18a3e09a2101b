/*
 * Wraps a Direct3D 11 device and context behind a device interface for drawing. Initialisation
 * takes the context, builds blend, rasterizer and sampler states for each mode, and wraps the
 * bound render target and depth view as surfaces. Render state setters record a mode, and the
 * matching apply call binds it, skipping what the cache says is already bound. Textures and the
 * index buffer are likewise only recorded, the index buffer being bound by the indexed draws. The
 * creation methods log the request, check the arguments and pass on to the resource classes.
 */
#include "GPUInterfaceDevice.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceQuery.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceDevice.cpp"

namespace PPFX {

// Shared by the whole process, not held per device: each initialisation overwrites it, and so does
// a reset that is given a description. The buffer setup also fills in a zero width or height here.
GPUDeviceDesc s_GPUDeviceDesc = {};
// Set once a device has its buffers, and cleared by the destructor only if it still points at that
// device, so destroying an older device does not drop a newer one. It holds no reference.
IGPUDevice* s_pCurrentGPUDevice = nullptr;
// When off, each apply first forgets the applied mode, so blend and rasterizer states are both
// bound every time.
bool s_bEnableRenderStateCache = true;
bool s_bEnableSamplerStateCache = true;

namespace {

// Render target 0 of each blend mode; colour and alpha both add.
struct BlendModeState {
  BOOL enable;
  D3D11_BLEND colorSource;
  D3D11_BLEND colorDestination;
  D3D11_BLEND alphaSource;
  D3D11_BLEND alphaDestination;
};
// Indexed by the low three bits of a render state mode. The result is source times its factor plus
// destination times its factor. With source and destination colour both 0.5, additive gives 1.0,
// screen gives 0.5 + 0.5 * (1 - 0.5) = 0.75, and multiply gives 0.5 * 0.5 + 0 = 0.25. The order
// must match the blend constants.
constexpr BlendModeState kBlendModes[GPURENDERSTATEMODE_BLEND_COUNT] = {
    {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE},  // opaque
    {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_SRC_ALPHA,
     D3D11_BLEND_INV_SRC_ALPHA},                                                                     // alpha blend
    {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE},                      // additive
    {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA},  // screen
    {TRUE, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_ZERO},      // multiply
    {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_ONE, D3D11_BLEND_BLEND_FACTOR},    // blend factor
};

// Indexed by bits 3 and 4 of a render state mode after shifting them down by 3. The second entry
// leaves the target's alpha untouched, the third writes nothing but alpha.
constexpr UINT8 kWriteMasks[GPURENDERSTATEMODE_WRITEMASK_COUNT] = {
    D3D11_COLOR_WRITE_ENABLE_ALL,
    D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN | D3D11_COLOR_WRITE_ENABLE_BLUE,
    D3D11_COLOR_WRITE_ENABLE_ALPHA,
};

// The top-level-only filters clamp the level of detail to 0 so that a texture with mips still
// reads its top level.
struct SamplerFilter {
  D3D11_FILTER filter;
  FLOAT maxLOD;
};
// Indexed by the low two bits of a sampler mode. Entries 0 and 1 stay on the top level, entry 2
// picks the nearest mip level and entry 3 blends between two levels.
constexpr SamplerFilter kSamplerFilters[4] = {
    {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f},
    {D3D11_FILTER_MIN_MAG_MIP_POINT, 0.0f},
    {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FLOAT32_MAX},
    {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FLOAT32_MAX},
};
// Indexed by bits 2 and 3 of a sampler mode, and used for U and V.
constexpr D3D11_TEXTURE_ADDRESS_MODE kSamplerAddresses[4] = {
    D3D11_TEXTURE_ADDRESS_BORDER,
    D3D11_TEXTURE_ADDRESS_CLAMP,
    D3D11_TEXTURE_ADDRESS_MIRROR,
    D3D11_TEXTURE_ADDRESS_WRAP,
};

// A render state mode packs three choices into one integer: blend in bits 0 to 2, write mask in
// bits 3 and 4, scissor in bit 5. Mode 0x2A is therefore blend 2 (additive), write mask 1 (colour
// without alpha) and scissor on. The shifts by 3 and 5 elsewhere must agree with these masks.
constexpr int32_t kRenderStateBlendBits = 0x07;
constexpr int32_t kRenderStateWriteMaskBits = 0x18;
constexpr int32_t kRenderStateScissorBit = 0x20;

// Rasterizer settings shared by the draw-rect state and the render state modes, which differ here
// in nothing but the scissor test. Culling is off, so the winding of a quad does not matter, and
// with depth clip off geometry outside the depth range is not cut away.
D3D11_RASTERIZER_DESC MakeRasterizerDesc(bool scissor) {
  D3D11_RASTERIZER_DESC desc{};
  desc.FillMode = D3D11_FILL_SOLID;
  desc.CullMode = D3D11_CULL_NONE;
  desc.FrontCounterClockwise = TRUE;
  desc.DepthClipEnable = FALSE;
  desc.ScissorEnable = scissor ? TRUE : FALSE;
  desc.MultisampleEnable = TRUE;
  desc.AntialiasedLineEnable = FALSE;
  return desc;
}

D3D11_BLEND_DESC MakeBlendDesc(const BlendModeState& mode, UINT8 writeMask) {
  // Zeroing leaves independent blending off, so Direct3D applies the settings of target 0 to all
  // bound targets.
  D3D11_BLEND_DESC desc{};
  D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
  target.BlendEnable = mode.enable;
  target.SrcBlend = mode.colorSource;
  target.DestBlend = mode.colorDestination;
  target.BlendOp = D3D11_BLEND_OP_ADD;
  target.SrcBlendAlpha = mode.alphaSource;
  target.DestBlendAlpha = mode.alphaDestination;
  target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  target.RenderTargetWriteMask = writeMask;
  return desc;
}

// Guards the index into the table of mode states, so it must hold before that table is read.
bool IsRenderStateMode(int32_t mode) { return mode >= 0 && mode < GPURENDERSTATEMODE_COUNT; }

// The bit fields can hold more values than there are blend modes and write masks. A write mask
// field of 3, as in mode 0x18, has no entry in the mask table, so such a mode passes the range
// check and yet gets no states. This test must come before the tables are indexed.
bool HasRenderStates(int32_t mode) {
  return (mode & kRenderStateBlendBits) < GPURENDERSTATEMODE_BLEND_COUNT &&
         ((mode & kRenderStateWriteMaskBits) >> 3) < GPURENDERSTATEMODE_WRITEMASK_COUNT;
}

// Direct3D format support bits and the capability bits they give.
struct FormatCapsRule {
  UINT support;
  uint32_t caps;
};
// One support bit can give several capabilities: 2D texture support also reports filtering. Rules
// are applied independently and their bits are joined.
constexpr FormatCapsRule kFormatCapsRules[] = {
    {D3D11_FORMAT_SUPPORT_RENDER_TARGET, GPUFORMATCAPS_RENDERTARGET},
    {D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, GPUFORMATCAPS_DEPTHSTENCIL},
    {D3D11_FORMAT_SUPPORT_TEXTURE2D, GPUFORMATCAPS_TEXTURE2D | GPUFORMATCAPS_TEXTURE2D_FILTER},
    {D3D11_FORMAT_SUPPORT_TEXTURECUBE, GPUFORMATCAPS_CUBETEXTURE},
    {D3D11_FORMAT_SUPPORT_TEXTURE3D, GPUFORMATCAPS_VOLUMETEXTURE},
    {D3D11_FORMAT_SUPPORT_BLENDABLE, GPUFORMATCAPS_BLENDABLE},
};

// Relies on the resource type constants from texture to surface being consecutive, so a new type
// inside that range is accepted too.
bool IsFormatQueryResourceType(int32_t resourceType) {
  return resourceType >= GPURESOURCETYPE_TEXTURE && resourceType <= GPURESOURCETYPE_SURFACE;
}

// Viewport values read back as floats come out as integers rounded to nearest; the constant is
// just under one half so that exact halves round down.
uint32_t RoundViewportValue(float value) {
  const float rounded = std::trunc(value + 0.49999f);
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, also
  // gives 0 along with zero and negative values.
  if (!(rounded > 0.0f)) return 0;
  // Converting a float beyond the range of the integer type is undefined in C++, so large values
  // are clamped before the cast.
  if (rounded >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(rounded);
}

// The first call and every hundredth from the 26th warn.
bool ShouldWarnThrottled(uint32_t& counter) {
  // The counter is tested before it goes up: values 0, 25, 125 and 225 warn, which are calls 1,
  // 26, 126 and 226. The caller owns the counter, so each unsupported setter is throttled on its
  // own.
  const bool warn = counter == 0 || counter % 100 == 25;
  ++counter;
  return warn;
}

// Shared by the getters of recorded objects. The caller receives its own reference and must
// release it. An empty slot writes null to the output and returns an error code, so the output is
// defined in both cases.
template <class T>
HRESULT GetCounted(T* entry, T** out) {
  *out = entry;
  if (entry == nullptr) return PFX_E_EMPTY_SLOT;
  entry->AddRef();
  return S_OK;
}

}  // namespace

IGPUDevice::IGPUDevice() = default;

// Allocation and initialisation are separate, because a constructor cannot return a failure code.
// If initialisation fails, the object is released here and the caller gets null rather than a
// device that is partly set up.
IGPUDevice* IGPUDevice::CreateDevice(const GPUDeviceDesc* desc, ID3D11DeviceContext* context) {
  IGPUDevice* device = PFX_NEW("IGPUDevice") IGPUDevice();
  if (device == nullptr) return nullptr;
  if (FAILED(device->InitializeDevice(desc, context))) {
    device->Release();
    return nullptr;
  }
  return device;
}

IGPUDevice::~IGPUDevice() {
  // The recorded surfaces and index buffer go first, and the textures next, so that the memory
  // total checked at the end is read after this device has let go of them.
  ReleaseDeviceBuffers();
  // Stage entries hold references too; leaving them would leak every texture still recorded.
  for (IGPUBaseTexture*& texture : m_apGPUTexture) ReleaseRef(texture);
  ReleaseRef(m_pD3DDeviceContext);
  ReleaseRef(m_pD3DMasterDeviceContext);
  ReleaseRef(m_pD3DDevice);
  ReleaseDeviceStates();
  if (s_pCurrentGPUDevice == this) s_pCurrentGPUDevice = nullptr;
  // A total other than zero means that some counted memory had not been given back when the device
  // went away. It is reported for information and does not stop the destruction.
  if (uiGPUAllocatedMemorySizeInBytes != 0) {
    PPFX_INFO("IGPUDevice::~IGPUDevice(): uiGPUAllocatedMemorySizeInBytes: %d\n",
              static_cast<int>(uiGPUAllocatedMemorySizeInBytes));
  }
}

// Can be called again on a live device: the wrapped buffers are dropped first, and contexts,
// device and states are then replaced. The description must be stored before the buffer setup and
// the capabilities, because both read it. If the buffers fail, the call returns before this object
// becomes the current device.
HRESULT IGPUDevice::InitializeDevice(const GPUDeviceDesc* desc, ID3D11DeviceContext* context) {
  PPFX_INFO("==== IGPUDevice::InitializeDevice() ====\n");
  ReleaseRef(m_pGPUSurfaceBackBuffer);
  ReleaseRef(m_pGPUSurfaceDepthBuffer);
  if (context == nullptr) return E_INVALIDARG;

  ID3D11Device* d3dDevice = nullptr;
  context->GetDevice(&d3dDevice);
  if (d3dDevice == nullptr) return E_INVALIDARG;
  // The context keeps its device alive; the extra reference of the getter is not needed.
  d3dDevice->Release();

  // Two contexts are kept: the one passed in is the master, and the drawing context is the one
  // commands are recorded on. Without a separate drawing context in the description both members
  // refer to the same object, each with its own reference.
  ID3D11DeviceContext* drawing = context;
  if (desc != nullptr && desc->pD3DDrawingContext != nullptr && desc->pD3DDrawingContext != context) {
    drawing = desc->pD3DDrawingContext;
  }
  ReplaceRef(m_pD3DDeviceContext, drawing);
  ReplaceRef(m_pD3DMasterDeviceContext, context);
  if (m_pD3DDevice != d3dDevice) {
    // The new device is counted before the old one is released, because the reference from the
    // getter has already been given back and the member needs one of its own.
    d3dDevice->AddRef();
    if (m_pD3DDevice != nullptr) {
      const ULONG left = m_pD3DDevice->Release();
      // Release returns the references still left, so a value above zero shows that something else
      // still holds the previous device. This is only a warning; the switch goes on.
      if (left != 0) {
        PPFX_WARNING("IGPUDevice::InitializeDevice(): m_pD3DMasterDevice reference counter is non-zero: %d.\n",
                     static_cast<int>(left));
      }
    }
    m_pD3DDevice = d3dDevice;
  }

  // Cleared first, so that a call without a description does not inherit the settings of an
  // earlier one.
  s_GPUDeviceDesc = GPUDeviceDesc{};
  if (desc != nullptr) s_GPUDeviceDesc = *desc;
  m_uiAlternateFrame = s_GPUDeviceDesc.AlternateFrameCount;

  // A failure is logged where it happens; the kit still runs with the states it has, and a mode
  // without states binds the context's defaults.
  InitializeDevice_CreateDeviceStates();

  const HRESULT hr = InitializeDeviceBuffers();
  if (FAILED(hr)) {
    PPFX_ERROR("IGPUDevice::InitializeDevice(): InitializeDeviceBuffers() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  PPFX_INFO("IGPUDevice::InitializeDevice(): InitializeDeviceBuffers() succeeded.\n");

  s_pCurrentGPUDevice = this;
  InitializeDevice_Caps();
  // The caller's context may have any state bound, so the caches start out empty and the first
  // apply binds everything it covers.
  InvalidateRenderStateCache(0);
  InvalidateSamplerStateCache(-1);
  // Records mode 0, which is opaque, all channels written and scissor off. Nothing is bound until
  // the mode is applied.
  SetRenderStateMode(0);
  SetBlendFactor(0.0f, 0.0f, 0.0f, 0.0f);
  PPFX_INFO("==== IGPUDevice::InitializeDevice() succeeded. ====\n");
  return S_OK;
}

// Redirects later commands to another context, for example a deferred one; null goes back to the
// master context. The caches are kept when the context stays the same, so a repeated call costs no
// extra state binds.
ID3D11DeviceContext* IGPUDevice::SetD3DDeviceContext(ID3D11DeviceContext* context) {
  ID3D11DeviceContext* previous = m_pD3DDeviceContext;
  ReplaceRef(m_pD3DDeviceContext, context != nullptr ? context : m_pD3DMasterDeviceContext);
  if (m_pD3DDeviceContext != previous) {
    // The caches describe what is bound on the previous context; the new one has none of it.
    InvalidateRenderStateCache(0);
    InvalidateSamplerStateCache(-1);
  }
  return previous;
}

void IGPUDevice::InitializeDevice_Caps() {
  // An alternate frame count of 0 or 1 means one frame in flight, and 2 or more means several. The
  // single-frame and multiple-frame capabilities are therefore exact opposites.
  const bool singleFrame = s_GPUDeviceDesc.AlternateFrameCount <= 1;
  m_abDeviceCaps = GPUDeviceCaps{};
  m_abDeviceCaps.m_bSupported_DirectlyFetchFromDepthTexture = 1;
  m_abDeviceCaps.m_bSupported_DepthTexture = 1;
  m_abDeviceCaps.m_bSupported_AsyncAccessRendertarget = 1;
  m_abDeviceCaps.m_bSingleFrameInFlight = singleFrame ? 1 : 0;
  m_abDeviceCaps.m_bSingleFrameInFlightQuery = singleFrame ? 1 : 0;
  m_abDeviceCaps.m_bMultipleFramesInFlight = singleFrame ? 0 : 1;
}

// Returns a counted view in both cases: the one from the description gets an extra reference here,
// and the one read from the context is counted by Direct3D. The caller must release it. The result
// is null when the description gives no view and no render target is bound.
ID3D11RenderTargetView* IGPUDevice::GetD3DDeviceBackBuffer() {
  if (s_GPUDeviceDesc.pD3DBackBufferView != nullptr) {
    s_GPUDeviceDesc.pD3DBackBufferView->AddRef();
    return s_GPUDeviceDesc.pD3DBackBufferView;
  }
  ID3D11RenderTargetView* view = nullptr;
  m_pD3DDeviceContext->OMGetRenderTargets(1, &view, nullptr);
  return view;
}

// Wraps what the caller has bound on the context, so the render target, depth view and viewport
// must be set before initialisation or reset. All three are read before SetRenderTarget is called,
// since that replaces the bindings and the viewport. A missing back buffer is an error, while a
// missing depth buffer is accepted and leaves the member null.
HRESULT IGPUDevice::InitializeDeviceBuffers() {
  ReleaseRef(m_pGPUSurfaceBackBuffer);
  ReleaseRef(m_pGPUSurfaceDepthBuffer);
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  GPUViewport viewport{};
  GetViewport(&viewport);
  // A size given in the description wins over the viewport. With Width 0 and a viewport 1280 wide,
  // the stored width becomes 1280.
  if (s_GPUDeviceDesc.Width == 0) s_GPUDeviceDesc.Width = viewport.Width;
  if (s_GPUDeviceDesc.Height == 0) s_GPUDeviceDesc.Height = viewport.Height;

  ID3D11RenderTargetView* backBuffer = GetD3DDeviceBackBuffer();
  if (backBuffer == nullptr) {
    const HRESULT hr = E_FAIL;
    PPFX_ERROR(
        "IGPUDevice::InitializeDeviceBuffers(): GetD3DDeviceBackBuffer() failed (0x%x: %s).\nEffective backbuffer "
        "must be set as the render target.\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  m_pGPUSurfaceBackBuffer =
      IGPUSurface::CreateSurface_D3DSurface(this, backBuffer, GPUUSAGE_RENDERTARGET, 0, nullptr, false, "DevBS");
  // This gives back the reference from the getter and must happen on the failure path too, which
  // is why it stands before the null check.
  backBuffer->Release();
  if (m_pGPUSurfaceBackBuffer == nullptr) return E_FAIL;
  m_pGPUSurfaceBackBuffer->MarkAsDeviceBuffer();

  ID3D11DepthStencilView* depth = nullptr;
  // Asking for zero colour views fetches the depth view alone, so there are no colour references
  // to release.
  m_pD3DDeviceContext->OMGetRenderTargets(0, nullptr, &depth);
  if (depth != nullptr) {
    m_pGPUSurfaceDepthBuffer =
        IGPUSurface::CreateSurface_D3DSurface(this, depth, GPUUSAGE_DEPTHSTENCIL, 0, nullptr, false, "DevDS");
    depth->Release();
    if (m_pGPUSurfaceDepthBuffer != nullptr) m_pGPUSurfaceDepthBuffer->MarkAsDeviceBuffer();
  }

  StoreFlagAndValue(0, 0);
  StoreTwoFloats(0.0f, 0.0f);
  ReportDeviceBuffer("DevBS", m_pGPUSurfaceBackBuffer);
  if (m_pGPUSurfaceDepthBuffer != nullptr) ReportDeviceBuffer("DevDS", m_pGPUSurfaceDepthBuffer);

  // A failed bind does not stop the other one from being tried. The last failure is the one
  // returned, and each is logged.
  HRESULT result = S_OK;
  HRESULT hr = SetRenderTarget(0, m_pGPUSurfaceBackBuffer);
  if (FAILED(hr)) {
    PPFX_ERROR("IGPUDevice::InitializeDeviceBuffers(): SetRenderTarget() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    result = hr;
  }
  hr = SetDepthStencilSurface(m_pGPUSurfaceDepthBuffer);
  if (FAILED(hr)) {
    PPFX_ERROR("IGPUDevice::InitializeDeviceBuffers(): SetDepthStencilSurface() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    result = hr;
  }
  return result;
}

// Takes its values from the finished surface, unlike ReportSurfaceCreation, which logs a request
// before anything is made. The surface must not be null.
void IGPUDevice::ReportDeviceBuffer(const char* tag, IGPUSurface* surface) {
  const GPUPixelDesc& pixels = surface->GetPixels();
  PPFX_REPORT("%s %s:\t%4d x %4d,\t%s (0x%04x),\tMSAA(%2dx, %2d),\tUsage 0x%08x,\tFlags 0x%08x\n", tag,
              GetUsageName(surface->GetUsage(), true), static_cast<int>(pixels.Width), static_cast<int>(pixels.Height),
              GetFormatName(pixels.Format), static_cast<unsigned>(pixels.Format),
              static_cast<int>(pixels.MultisampleType), pixels.MultisampleQuality, surface->GetUsage(),
              surface->GetFlags());
}

// Called before the arguments are checked, so that a refused request still leaves a trace in the
// log. The output has the same layout as that of ReportDeviceBuffer.
void IGPUDevice::ReportSurfaceCreation(const char* tag, uint32_t usage, uint32_t width, uint32_t height,
                                       DXGI_FORMAT format, int32_t sampleCount, int32_t quality, uint32_t flags) {
  PPFX_REPORT("%s %s:\t%4d x %4d,\t%s (0x%04x),\tMSAA(%2dx, %2d),\tUsage 0x%08x,\tFlags 0x%08x\n", tag,
              GetUsageName(usage, true), static_cast<int>(width), static_cast<int>(height), GetFormatName(format),
              static_cast<unsigned>(format), sampleCount, quality, usage, flags);
}

void IGPUDevice::ReportVolumeCreation(const char* tag, uint32_t usage, uint32_t width, uint32_t height, uint32_t depth,
                                      DXGI_FORMAT format, uint32_t flags) {
  PPFX_REPORT("%s %s:\t%4d x %4d x %4d,\t%s (0x%04x),\tUsage 0x%08x,\tFlags 0x%08x\n", tag, GetUsageName(usage, true),
              static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth), GetFormatName(format),
              static_cast<unsigned>(format), usage, flags);
}

// Drops the recorded targets and index buffer as well as the wrapped device buffers. Recorded
// textures stay, and the views bound on the context are not unbound here. ReleaseRef leaves null
// behind, so calling this twice does no harm.
HRESULT IGPUDevice::ReleaseDeviceBuffers() {
  for (IGPUSurface*& surface : m_apGPUSurfaceRenderTarget) ReleaseRef(surface);
  ReleaseRef(m_pGPUSurfaceDepthStencil);
  ReleaseRef(m_pGPUIndexBuffer);
  ReleaseRef(m_pGPUSurfaceBackBuffer);
  ReleaseRef(m_pGPUSurfaceDepthBuffer);
  return S_OK;
}

// Builds the draw-rect states, then the render modes, then the samplers, and stops at the first
// real failure. Whatever was made before that is kept, and the slots after it stay null.
HRESULT IGPUDevice::InitializeDevice_CreateDeviceStates() {
  // States left from an earlier initialisation would otherwise leak when the slots are refilled.
  ReleaseDeviceStates();
  HRESULT hr = InitializeDevice_CreateDeviceStates_DrawRectDefaultStates();
  // Modes without states return S_FALSE, which counts as success, so the loop carries on past the
  // gaps in the mode numbers.
  for (int32_t mode = 0; SUCCEEDED(hr) && mode < GPURENDERSTATEMODE_COUNT; ++mode) {
    hr = InitializeDevice_CreateDeviceStates_RenderStateMode(mode);
  }
  for (int32_t mode = 0; SUCCEEDED(hr) && mode < GPUSAMPLERSTATEMODE_COUNT; ++mode) {
    hr = InitializeDevice_CreateDeviceStates_SamplerStateMode(mode);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT IGPUDevice::InitializeDevice_CreateDeviceStates_DrawRectDefaultStates() {
  if (m_pD3DDevice == nullptr) return E_UNEXPECTED;
  const D3D11_RASTERIZER_DESC rasterizer = MakeRasterizerDesc(false);
  HRESULT hr = m_pD3DDevice->CreateRasterizerState(&rasterizer, &m_pD3DDrawRectRasterizerState);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUDevice::InitializeDevice_CreateDeviceStates_DrawRectDefaultStates(): "
        "m_pD3DDevice->CreateRasterizerState() failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }

  // Depth and stencil are both off, so a rectangle is drawn whatever the depth buffer holds and
  // leaves it unchanged. The stencil fields are still filled in, so the description is complete.
  D3D11_DEPTH_STENCIL_DESC depthStencil{};
  depthStencil.DepthEnable = FALSE;
  depthStencil.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  depthStencil.DepthFunc = D3D11_COMPARISON_ALWAYS;
  depthStencil.StencilEnable = FALSE;
  depthStencil.StencilReadMask = 0xFF;
  depthStencil.StencilWriteMask = 0xFF;
  depthStencil.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                            D3D11_COMPARISON_ALWAYS};
  depthStencil.BackFace = depthStencil.FrontFace;
  hr = m_pD3DDevice->CreateDepthStencilState(&depthStencil, &m_pD3DDrawRectDepthStencilState);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUDevice::InitializeDevice_CreateDeviceStates_DrawRectDefaultStates(): "
        "m_pD3DDevice->CreateDepthStencilState() failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }

  const D3D11_BLEND_DESC blend =
      MakeBlendDesc(kBlendModes[GPURENDERSTATEMODE_BLEND_OPAQUE], kWriteMasks[GPURENDERSTATEMODE_WRITEMASK_RGBA]);
  hr = m_pD3DDevice->CreateBlendState(&blend, &m_pD3DDrawRectBlendState);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUDevice::InitializeDevice_CreateDeviceStates_DrawRectDefaultStates(): "
        "m_pD3DDevice->CreateBlendState() failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  return S_OK;
}

// Fills one slot with a blend and a rasterizer state. The slot must be empty, since the create
// calls overwrite the pointers without releasing them; the caller ensures this by releasing all
// states first.
HRESULT IGPUDevice::InitializeDevice_CreateDeviceStates_RenderStateMode(int32_t mode) {
  if (!IsRenderStateMode(mode)) return E_INVALIDARG;
  if (!HasRenderStates(mode)) return S_FALSE;
  if (m_pD3DDevice == nullptr) return E_UNEXPECTED;
  RenderStateModeStates& states = m_aRenderStateMode[mode];
  // For mode 0x2A the blend index is 0x2A & 0x07 = 2 and the mask index is (0x2A & 0x18) >> 3 = 1,
  // and the scissor bit below is set.
  const D3D11_BLEND_DESC blend =
      MakeBlendDesc(kBlendModes[mode & kRenderStateBlendBits], kWriteMasks[(mode & kRenderStateWriteMaskBits) >> 3]);
  HRESULT hr = m_pD3DDevice->CreateBlendState(&blend, &states.pBlendState);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUDevice::InitializeDevice_CreateDeviceStates_RenderStateMode(): m_pD3DDevice->CreateBlendState() failed "
        "(0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  const D3D11_RASTERIZER_DESC rasterizer = MakeRasterizerDesc((mode & kRenderStateScissorBit) != 0);
  hr = m_pD3DDevice->CreateRasterizerState(&rasterizer, &states.pRasterizerState);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUDevice::InitializeDevice_CreateDeviceStates_RenderStateMode(): m_pD3DDevice->CreateRasterizerState() "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  return S_OK;
}

// A sampler mode holds the filter in its low two bits and the U and V addressing in the next two.
// Mode 13 is binary 1101: filter 1 (point, top level only) and address 3 (wrap). Like the render
// modes, this writes into a slot that must be empty.
HRESULT IGPUDevice::InitializeDevice_CreateDeviceStates_SamplerStateMode(int32_t mode) {
  if (mode < 0 || mode >= GPUSAMPLERSTATEMODE_COUNT) return E_INVALIDARG;
  if (m_pD3DDevice == nullptr) return E_UNEXPECTED;
  const SamplerFilter& filter = kSamplerFilters[mode & 3];
  // Zeroing also sets the border colour to transparent black, which is what the border address
  // mode returns outside the texture.
  D3D11_SAMPLER_DESC desc{};
  desc.Filter = filter.filter;
  desc.AddressU = kSamplerAddresses[(mode >> 2) & 3];
  desc.AddressV = desc.AddressU;
  desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.MipLODBias = 0.0f;
  desc.MaxAnisotropy = 1;
  desc.MinLOD = 0.0f;
  desc.MaxLOD = filter.maxLOD;
  const HRESULT hr = m_pD3DDevice->CreateSamplerState(&desc, &m_apD3DSamplerState[mode]);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "IGPUDevice::InitializeDevice_CreateDeviceStates_SamplerStateMode(): m_pD3DDevice->CreateSamplerState() "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  return S_OK;
}

// Each pointer is set to null as it is released, so the slots can be refilled or released again. A
// state still bound stays alive through the context.
void IGPUDevice::ReleaseDeviceStates() {
  ReleaseRef(m_pD3DDrawRectRasterizerState);
  ReleaseRef(m_pD3DDrawRectDepthStencilState);
  ReleaseRef(m_pD3DDrawRectBlendState);
  for (RenderStateModeStates& states : m_aRenderStateMode) {
    ReleaseRef(states.pBlendState);
    ReleaseRef(states.pRasterizerState);
  }
  for (ID3D11SamplerState*& sampler : m_apD3DSamplerState) ReleaseRef(sampler);
}

HRESULT IGPUDevice::InvalidateRenderStateCache(int32_t) {
  // -1 is never a valid mode, so the next apply finds nothing to match and treats every bit as
  // changed. This is needed whenever something other than ApplyRenderStateMode may have altered
  // the bindings.
  m_iRenderStateModeApplied = -1;
  return S_OK;
}

// A negative slot forgets all samplers, and any other value forgets that one slot. The upper bound
// is checked first, so the write below stays inside the array.
HRESULT IGPUDevice::InvalidateSamplerStateCache(int32_t slot) {
  if (slot >= GPUSAMPLERSLOT_COUNT) return E_INVALIDARG;
  if (slot < 0) {
    std::fill(std::begin(m_aiSamplerStateModeApplied), std::end(m_aiSamplerStateModeApplied), -1);
  } else {
    m_aiSamplerStateModeApplied[slot] = -1;
  }
  return S_OK;
}

// Binds the states of a mode, with -1 standing for the recorded one. The mode becomes the recorded
// one even when nothing needs binding. S_FALSE means that the cache already had it, S_OK that the
// call went through to the comparison of bits.
HRESULT IGPUDevice::ApplyRenderStateMode(int32_t mode, int32_t useCache) {
  if (mode == -1) mode = m_iRenderStateMode;
  if (!IsRenderStateMode(mode)) return E_INVALIDARG;
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  if (!s_bEnableRenderStateCache) m_iRenderStateModeApplied = -1;
  if (s_bEnableRenderStateCache && useCache != 0 && mode == m_iRenderStateModeApplied) {
    m_iRenderStateMode = mode;
    return S_FALSE;
  }
  m_iRenderStateMode = mode;
  const int32_t applied = m_iRenderStateModeApplied;
  // The exclusive or leaves just the bits that differ. Going from 0x0A to 0x2A gives 0x20, so the
  // rasterizer state is bound and the blend state is left alone. With no known mode all bits count
  // as changed.
  const int32_t changed = applied < 0 ? ~0 : (mode ^ applied);
  const RenderStateModeStates& states = m_aRenderStateMode[mode];
  // Blend and write mask live in one Direct3D blend state, so a change in either one binds it. The
  // blend factor is passed with it, and the full sample mask leaves all samples enabled.
  if ((changed & (kRenderStateBlendBits | kRenderStateWriteMaskBits)) != 0) {
    m_pD3DDeviceContext->OMSetBlendState(states.pBlendState, m_afBlendFactor, 0xFFFFFFFFu);
  }
  if ((changed & kRenderStateScissorBit) != 0) m_pD3DDeviceContext->RSSetState(states.pRasterizerState);
  if (s_bEnableRenderStateCache) m_iRenderStateModeApplied = mode;
  return S_OK;
}

// Records the mode without touching the context; ApplyRenderStateMode(-1) binds it later. Several
// setters can thus run in a row and cost a single bind.
HRESULT IGPUDevice::SetRenderStateMode(int32_t mode) {
  if (!IsRenderStateMode(mode)) return E_INVALIDARG;
  m_iRenderStateMode = mode;
  return S_OK;
}

HRESULT IGPUDevice::SetRenderStateMode_Blend(int32_t blend) {
  if (blend < 0 || blend >= GPURENDERSTATEMODE_BLEND_COUNT) return E_INVALIDARG;
  // Replaces the blend field and keeps the rest: from 0x2A, blend 1 gives (0x2A & ~0x07) | 1 =
  // 0x29, with the write mask and scissor as before.
  return SetRenderStateMode((m_iRenderStateMode & ~kRenderStateBlendBits) | blend);
}

HRESULT IGPUDevice::SetRenderStateMode_WriteMask(int32_t writeMask) {
  if (writeMask < 0 || writeMask >= GPURENDERSTATEMODE_WRITEMASK_COUNT) return E_INVALIDARG;
  // From 0x2A, write mask 2 gives (0x2A & ~0x18) | 0x10 = 0x32. The range check above keeps the
  // shifted value from spilling into the scissor bit.
  return SetRenderStateMode((m_iRenderStateMode & ~kRenderStateWriteMaskBits) | (writeMask << 3));
}

HRESULT IGPUDevice::SetRenderStateMode_Scissor(int32_t scissor) {
  if (scissor < 0 || scissor > 1) return E_INVALIDARG;
  // The check for 0 or 1 matters because the value is shifted straight into bit 5; a larger one
  // would set bits above the mode.
  return SetRenderStateMode((m_iRenderStateMode & ~kRenderStateScissorBit) | (scissor << 5));
}

HRESULT IGPUDevice::SetBlendFactor(float r, float g, float b, float a) {
  m_afBlendFactor[0] = r;
  m_afBlendFactor[1] = g;
  m_afBlendFactor[2] = b;
  m_afBlendFactor[3] = a;
  // Direct3D takes the factor together with the blend state, and the cache compares modes only.
  // Without this, a new factor with an unchanged mode would never reach the context.
  return InvalidateRenderStateCache(0);
}

// Slots form one range over two shader stages: the first GPUSAMPLERSLOT_PIXEL_COUNT belong to the
// pixel shader and the rest to the vertex shader. The cache holds one mode per slot, so the same
// sampler mode on two slots is tracked separately.
HRESULT IGPUDevice::ApplySamplerStateMode(int32_t slot, int32_t mode, int32_t useCache) {
  if (mode < 0 || mode >= GPUSAMPLERSTATEMODE_COUNT || slot < 0 || slot >= GPUSAMPLERSLOT_COUNT) {
    return E_INVALIDARG;
  }
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  // A reference into the cache, so the assignments below update the slot itself.
  int32_t& applied = m_aiSamplerStateModeApplied[slot];
  if (!s_bEnableSamplerStateCache) applied = -1;
  if (s_bEnableSamplerStateCache && useCache != 0 && mode == applied) return S_FALSE;
  if (applied != mode) {
    ID3D11SamplerState* const sampler[] = {m_apD3DSamplerState[mode]};
    if (slot < GPUSAMPLERSLOT_PIXEL_COUNT) {
      m_pD3DDeviceContext->PSSetSamplers(static_cast<UINT>(slot), 1, sampler);
    } else {
      // Vertex slots start again at 0, so the slot numbered GPUSAMPLERSLOT_PIXEL_COUNT becomes
      // vertex sampler 0.
      m_pD3DDeviceContext->VSSetSamplers(static_cast<UINT>(slot - GPUSAMPLERSLOT_PIXEL_COUNT), 1, sampler);
    }
  }
  if (s_bEnableSamplerStateCache) applied = mode;
  return S_OK;
}

HRESULT IGPUDevice::ApplyDrawRectDefaultStates() {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  m_pD3DDeviceContext->RSSetState(m_pD3DDrawRectRasterizerState);
  m_pD3DDeviceContext->OMSetDepthStencilState(m_pD3DDrawRectDepthStencilState, 0);
  // No blend factor is needed, because the opaque state has blending disabled. With a null pointer
  // Direct3D uses a factor of 1 for each channel.
  m_pD3DDeviceContext->OMSetBlendState(m_pD3DDrawRectBlendState, nullptr, 0xFFFFFFFFu);
  return S_OK;
}

// Returns the new total. The sum is a 32-bit unsigned number and wraps at 4 GiB, and it stays
// consistent as long as every increase is matched by a decrease of the same size.
uint32_t IGPUDevice::IncreaseGPUAllocatedMemorySizeInBytes(uint32_t bytes) {
  return uiGPUAllocatedMemorySizeInBytes += bytes;
}

uint32_t IGPUDevice::DecreaseGPUAllocatedMemorySizeInBytes(uint32_t bytes) {
  return uiGPUAllocatedMemorySizeInBytes -= bytes;
}

// Walks the list in order, so the caller puts the preferred formats first. All required bits must
// be present, not just some. With no required bits the first entry matches at once, and without a
// list or a match the default is returned.
DXGI_FORMAT IGPUDevice::GetFirstSupportedFormat(uint32_t requiredCaps, int32_t resourceType, const DXGI_FORMAT* formats,
                                                uint32_t count, DXGI_FORMAT defaultFormat) {
  if (formats == nullptr) return defaultFormat;
  for (uint32_t i = 0; i < count; ++i) {
    if ((CheckDeviceFormat(resourceType, formats[i]) & requiredCaps) == requiredCaps) {
      // An unknown format can match when nothing is required. It then ends the search and gives
      // the default, instead of being handed out as a usable format.
      return formats[i] != DXGI_FORMAT_UNKNOWN ? formats[i] : defaultFormat;
    }
  }
  return defaultFormat;
}

// These individual setters accept the call and do nothing, and S_FALSE still passes a SUCCEEDED
// test. Blending, write mask and scissor are chosen through the render state mode instead.
HRESULT IGPUDevice::ApplyRenderState_ColorWriteEnable(uint32_t) { return S_FALSE; }
HRESULT IGPUDevice::ApplyRenderState_AlphaBlendEnable(int32_t) { return S_FALSE; }
HRESULT IGPUDevice::ApplyRenderState_DestBlend(int32_t, int32_t) { return S_FALSE; }
HRESULT IGPUDevice::ApplyRenderState_BlendFactor(float, float, float, float) { return S_FALSE; }
HRESULT IGPUDevice::ApplyLegacyRenderStateDefaults(int32_t) { return S_FALSE; }
HRESULT IGPUDevice::ApplyRenderState_ScissorTestEnable(int32_t) { return S_FALSE; }
HRESULT IGPUDevice::ApplyRenderState_SRGBWriteEnable(int32_t) { return S_FALSE; }

// Null is accepted as a match, so a caller without a device to compare passes. Otherwise both the
// object and its current drawing context must be the same.
HRESULT IGPUDevice::IsSameDevice(const IGPUDevice* other) const {
  if (other == nullptr) return S_OK;
  return other == this && other->m_pD3DDeviceContext == m_pD3DDeviceContext ? S_OK : E_FAIL;
}

HRESULT IGPUDevice::GetDeviceStatus() { return S_OK; }

// Lets go of the wrapped buffers and wraps what is bound now, as after a change of window size.
// The new description must be stored before the buffers are rebuilt, since they read it. Device,
// master context and created states are kept. Without a description the stored one is used again,
// including its width and height.
HRESULT IGPUDevice::Reset(const GPUDeviceDesc* desc) {
  if (desc != nullptr) s_GPUDeviceDesc = *desc;
  ReleaseDeviceBuffers();
  if (desc != nullptr && desc->pD3DDrawingContext != nullptr && desc->pD3DDrawingContext != m_pD3DDeviceContext) {
    ReplaceRef(m_pD3DDeviceContext, desc->pD3DDrawingContext);
    // As in SetD3DDeviceContext: the caches describe the previous context's bindings.
    InvalidateRenderStateCache(0);
    InvalidateSamplerStateCache(-1);
  }
  const HRESULT hr = InitializeDeviceBuffers();
  return FAILED(hr) ? hr : S_OK;
}

// Binds the colour and depth views of the surface in one call, since OMSetRenderTargets replaces
// both. Null at index 0 unbinds everything, while null at another index clears the record alone.
// The recorded surface is what Clear and GetRenderTarget work from.
HRESULT IGPUDevice::SetRenderTarget(uint32_t index, IGPUSurface* surface) {
  if (index >= GPUDEVICE_RENDERTARGET_COUNT || m_pD3DDeviceContext == nullptr) return E_INVALIDARG;
  if (surface != nullptr) {
    m_pD3DDeviceContext->OMSetRenderTargets(surface->GetFramebufferColorViewCount(),
                                            surface->GetFramebufferColorViews(), surface->GetFramebufferDepthView());
  } else if (index == 0) {
    m_pD3DDeviceContext->OMSetRenderTargets(0, nullptr, nullptr);
  }
  ReplaceRef(m_apGPUSurfaceRenderTarget[index], surface);
  if (surface != nullptr) {
    // A newly bound surface gets a viewport covering all of it, so a caller wanting a smaller area
    // must set the viewport after the target.
    const GPUViewport viewport{0, 0, surface->GetPixels().Width, surface->GetPixels().Height, 0.0f, 1.0f};
    SetViewport(&viewport);
  }
  return S_OK;
}

// Null takes the depth view off the context while the colour views stay bound. A surface that is
// not null is recorded here without being bound.
HRESULT IGPUDevice::SetDepthStencilSurface(IGPUSurface* surface) {
  if (surface == nullptr && m_pD3DDeviceContext != nullptr) {
    ID3D11RenderTargetView* colors[GPUDEVICE_RENDERTARGET_COUNT] = {};
    ID3D11DepthStencilView* depth = nullptr;
    // Direct3D has no call that unbinds depth alone, so the current colour views are read and
    // bound again with no depth. The getter adds a reference to each view it returns, and the
    // releases below give them back.
    m_pD3DDeviceContext->OMGetRenderTargets(GPUDEVICE_RENDERTARGET_COUNT, colors, &depth);
    if (depth != nullptr) m_pD3DDeviceContext->OMSetRenderTargets(GPUDEVICE_RENDERTARGET_COUNT, colors, nullptr);
    for (ID3D11RenderTargetView*& view : colors) ReleaseRef(view);
    ReleaseRef(depth);
  }
  ReplaceRef(m_pGPUSurfaceDepthStencil, surface);
  return S_OK;
}

// The buffer is recorded, not bound. It may be a ring whose current buffer changes with each map,
// so the draw calls look up the Direct3D buffer at the last moment. The offset is in bytes, as
// IASetIndexBuffer takes it.
HRESULT IGPUDevice::SetIndexBuffer(IGPUIndexBuffer* indexBuffer, uint32_t offset) {
  m_uiIndexBufferOffset = offset;
  ReplaceRef(m_pGPUIndexBuffer, indexBuffer);
  return S_OK;
}

HRESULT IGPUDevice::GetIndexBuffer(IGPUIndexBuffer** indexBuffer) {
  if (indexBuffer == nullptr) return E_INVALIDARG;
  return GetCounted(m_pGPUIndexBuffer, indexBuffer);
}

HRESULT IGPUDevice::GetRenderTarget(uint32_t index, IGPUSurface** surface) {
  if (index >= GPUDEVICE_RENDERTARGET_COUNT || surface == nullptr) return E_INVALIDARG;
  return GetCounted(m_apGPUSurfaceRenderTarget[index], surface);
}

HRESULT IGPUDevice::GetDepthStencilSurface(IGPUSurface** surface) {
  if (surface == nullptr) return E_INVALIDARG;
  return GetCounted(m_pGPUSurfaceDepthStencil, surface);
}

HRESULT IGPUDevice::GetBackBuffer(IGPUSurface** surface) {
  // A null output counts as success here, unlike in the other getters, where it is an invalid
  // argument.
  if (surface == nullptr) return S_OK;
  return GetCounted(m_pGPUSurfaceBackBuffer, surface);
}

// Keeps a reference for GetTexture and does not bind the texture on the context. Null empties the
// stage. The reference stays until the stage is replaced or the device is destroyed.
HRESULT IGPUDevice::SetTexture(uint32_t stage, IGPUBaseTexture* texture) {
  if (stage >= GPUDEVICE_TEXTURE_STAGE_COUNT) return E_INVALIDARG;
  ReplaceRef(m_apGPUTexture[stage], texture);
  return S_OK;
}

HRESULT IGPUDevice::GetTexture(uint32_t stage, IGPUBaseTexture** texture) {
  if (stage >= GPUDEVICE_TEXTURE_STAGE_COUNT || texture == nullptr) return E_INVALIDARG;
  return GetCounted(m_apGPUTexture[stage], texture);
}

HRESULT IGPUDevice::SetViewport(const GPUViewport* viewport) {
  if (viewport == nullptr || m_pD3DDeviceContext == nullptr) return E_INVALIDARG;
  const D3D11_VIEWPORT d3dViewport{static_cast<float>(viewport->X),
                                   static_cast<float>(viewport->Y),
                                   static_cast<float>(viewport->Width),
                                   static_cast<float>(viewport->Height),
                                   viewport->MinZ,
                                   viewport->MaxZ};
  m_pD3DDeviceContext->RSSetViewports(1, &d3dViewport);
  return S_OK;
}

// Reads the context itself, not a stored copy, so it also sees viewports set by other code.
// Fractional positions and sizes are rounded to whole numbers, and the depth range is passed
// through as it is.
HRESULT IGPUDevice::GetViewport(GPUViewport* viewport) {
  if (viewport == nullptr || m_pD3DDeviceContext == nullptr) return E_INVALIDARG;
  UINT count = 1;
  // Zeroed, so that a context with no viewport set gives a size of 0.
  D3D11_VIEWPORT d3dViewport{};
  m_pD3DDeviceContext->RSGetViewports(&count, &d3dViewport);
  viewport->X = RoundViewportValue(d3dViewport.TopLeftX);
  viewport->Y = RoundViewportValue(d3dViewport.TopLeftY);
  viewport->Width = RoundViewportValue(d3dViewport.Width);
  viewport->Height = RoundViewportValue(d3dViewport.Height);
  viewport->MinZ = d3dViewport.MinDepth;
  viewport->MaxZ = d3dViewport.MaxDepth;
  return S_OK;
}

HRESULT IGPUDevice::SetScissorRect(const D3D11_RECT* rect) {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  // Null means the whole viewport, so enabling the scissor test then cuts nothing inside it.
  if (rect == nullptr) {
    GPUViewport viewport{};
    GetViewport(&viewport);
    return SetScissor(&viewport);
  }
  m_pD3DDeviceContext->RSSetScissorRects(1, rect);
  return S_OK;
}

// Takes an origin and a size, whereas Direct3D wants edges: X 10 with Width 100 becomes left 10
// and right 110. The right and bottom edges are exclusive. The rectangle has an effect only while
// a rasterizer state with scissor enabled is bound.
HRESULT IGPUDevice::SetScissor(const GPUViewport* rect) {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  GPUViewport area{};
  if (rect == nullptr) {
    GetViewport(&area);
    rect = &area;
  }
  const D3D11_RECT d3dRect{static_cast<LONG>(rect->X), static_cast<LONG>(rect->Y),
                           static_cast<LONG>(rect->X + rect->Width), static_cast<LONG>(rect->Y + rect->Height)};
  m_pD3DDeviceContext->RSSetScissorRects(1, &d3dRect);
  return S_OK;
}

// Depth testing is not offered through this interface, so the call fails with E_NOTIMPL each time.
// The warning is throttled because such setters may be called on every draw.
HRESULT IGPUDevice::ApplyRenderState_DepthTestEnable(int32_t) {
  if (ShouldWarnThrottled(m_uiDepthTestEnableCalls)) {
    PPFX_WARNING("IGPUDevice::ApplyRenderState_DepthTestEnable() is not supported.\n");
  }
  return E_NOTIMPL;
}

HRESULT IGPUDevice::ApplyRenderState_DepthFunc(int32_t) {
  if (ShouldWarnThrottled(m_uiDepthFuncCalls)) {
    PPFX_WARNING("IGPUDevice::ApplyRenderState_DepthFunc() is not supported.\n");
  }
  return E_NOTIMPL;
}

HRESULT IGPUDevice::ApplyRenderState_AlphaTestEnable(int32_t) { return S_FALSE; }

HRESULT IGPUDevice::ApplyRenderState_AlphaFunc(int32_t, float) {
  if (ShouldWarnThrottled(m_uiAlphaFuncCalls)) {
    PPFX_WARNING("IGPUDevice::ApplyRenderState_AlphaFunc() is not supported.\n");
  }
  return E_NOTIMPL;
}

// Unpacks a colour with alpha in the top byte into red, green, blue, alpha order. 0x80FF4000 gives
// red 255/255 = 1.0, green 64/255 = 0.251, blue 0 and alpha 128/255 = 0.502.
HRESULT IGPUDevice::Clear(uint32_t flags, uint32_t colorARGB, float depth, uint32_t stencil) {
  constexpr float kByteScale = 1.0f / 255.0f;
  const float color[4] = {static_cast<float>((colorARGB >> 16) & 0xFF) * kByteScale,
                          static_cast<float>((colorARGB >> 8) & 0xFF) * kByteScale,
                          static_cast<float>(colorARGB & 0xFF) * kByteScale,
                          static_cast<float>((colorARGB >> 24) & 0xFF) * kByteScale};
  return Clear(flags, color, depth, stencil);
}

// Works on the surface recorded at index 0 and fails when there is none. Clearing a view ignores
// the viewport and scissor, so whole surfaces are cleared. A null colour means black with alpha 0.
HRESULT IGPUDevice::Clear(uint32_t flags, const float* colorRGBA, float depth, uint32_t stencil) {
  IGPUSurface* target = m_apGPUSurfaceRenderTarget[0];
  if (target == nullptr || m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const float* color = colorRGBA != nullptr ? colorRGBA : black;
  if ((flags & GPUCLEAR_COLOR) != 0) {
    for (uint32_t i = 0; i < target->GetFramebufferColorViewCount(); ++i) {
      ID3D11RenderTargetView* view = target->GetFramebufferColorViews()[i];
      if (view != nullptr) m_pD3DDeviceContext->ClearRenderTargetView(view, color);
    }
  }
  const uint32_t depthStencilFlags = flags & (GPUCLEAR_DEPTH | GPUCLEAR_STENCIL);
  // The depth view is the one belonging to the colour target's framebuffer, not the surface
  // recorded by SetDepthStencilSurface. Without such a view the depth and stencil flags are
  // ignored and the call still succeeds.
  if (depthStencilFlags != 0 && target->GetFramebufferDepthView() != nullptr) {
    // The flag bits are passed to Direct3D unchanged, so the two constants must keep the values of
    // the Direct3D clear flags. The stencil value is cut to its low 8 bits.
    m_pD3DDeviceContext->ClearDepthStencilView(target->GetFramebufferDepthView(), depthStencilFlags, depth,
                                               static_cast<UINT8>(stencil));
  }
  return S_OK;
}

// Unbinds the input layout and the buffers in all vertex slots, so none of them is held by the
// context any longer. The array of zeros serves as both strides and offsets.
HRESULT IGPUDevice::ResetInputAssembler() {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  ID3D11Buffer* const buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  const UINT zeros[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  m_pD3DDeviceContext->IASetInputLayout(nullptr);
  m_pD3DDeviceContext->IASetVertexBuffers(0, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, buffers, zeros, zeros);
  return S_OK;
}

HRESULT IGPUDevice::StoreFlagAndValue(uint8_t flag, uint32_t value) {
  m_ucStoredFlag = flag;
  m_uiStoredValue = value;
  return S_OK;
}

HRESULT IGPUDevice::StoreTwoFloats(float first, float second) {
  m_afStoredFloats[0] = first;
  m_afStoredFloats[1] = second;
  return S_OK;
}

HRESULT IGPUDevice::OnBeginScene() { return S_OK; }

// The vertex buffers, input layout, shaders and states must already be bound. The recorded render
// state mode is not applied here.
HRESULT IGPUDevice::DrawPrimitives(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t vertexCount, uint32_t startVertex) {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  m_pD3DDeviceContext->IASetPrimitiveTopology(topology);
  m_pD3DDeviceContext->Draw(vertexCount, startVertex);
  return S_OK;
}

HRESULT IGPUDevice::DrawIndices(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t indexCount, uint32_t startIndex) {
  if (m_pGPUIndexBuffer == nullptr) {
    PPFX_ERROR("IGPUDevice::DrawIndices(): Index buffer is not set yet.");
    return E_UNEXPECTED;
  }
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  // The buffer is bound on each draw, because mapping it with discard may have moved the ring on
  // since the last one. Binding it in SetIndexBuffer would leave an older buffer of the ring in
  // use.
  m_pD3DDeviceContext->IASetIndexBuffer(m_pGPUIndexBuffer->GetD3DBuffer(), m_pGPUIndexBuffer->GetIndexFormat(),
                                        m_uiIndexBufferOffset);
  m_pD3DDeviceContext->IASetPrimitiveTopology(topology);
  // The base vertex is 0, so the indices count from the start of the bound vertex data.
  m_pD3DDeviceContext->DrawIndexed(indexCount, startIndex, 0);
  return S_OK;
}

HRESULT IGPUDevice::DrawIndicesInstanced(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t indicesPerInstance,
                                         uint32_t instanceCount, uint32_t startIndex) {
  if (m_pGPUIndexBuffer == nullptr) {
    PPFX_ERROR("IGPUDevice::DrawIndicesInstanced(): Index buffer is not set yet.");
    return E_UNEXPECTED;
  }
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  m_pD3DDeviceContext->IASetIndexBuffer(m_pGPUIndexBuffer->GetD3DBuffer(), m_pGPUIndexBuffer->GetIndexFormat(),
                                        m_uiIndexBufferOffset);
  m_pD3DDeviceContext->IASetPrimitiveTopology(topology);
  // The base vertex and first instance are both 0, so per-instance data is read from its
  // beginning.
  m_pD3DDeviceContext->DrawIndexedInstanced(indicesPerInstance, instanceCount, startIndex, 0, 0);
  return S_OK;
}

HRESULT IGPUDevice::SetInputLayout(ID3D11InputLayout* layout) {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  m_pD3DDeviceContext->IASetInputLayout(layout);
  return S_OK;
}

// Wraps an existing shader view rather than making a texture. The size is checked for zero and
// logged, and the usage is just logged; what the wrapper is built from is the view and the format.
HRESULT IGPUDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage,
                                  DXGI_FORMAT format, ID3D11ShaderResourceView* view, IGPUTexture** texture) {
  PPFX_INFO("==== IGPUDevice::CreateTexture() ====\n");
  ReportSurfaceCreation("Ref2D", usage, width, height, format, 0, 0, 0);
  (void)mipLevels;
  // On invalid arguments the output is not written, so callers must look at the result before the
  // pointer. The same holds for the other creation methods.
  if (texture == nullptr || width == 0 || height == 0) return E_INVALIDARG;
  *texture = IGPUTexture::CreateTexture_GPUDEVICETEXTURE(this, view, format, "Ref2D");
  if (*texture == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateTexture(): IGPUTexture::CreateTexture_GPUDEVICETEXTURE() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

// Makes a new texture, in contrast to the overload that takes a view. The factory returns a
// pointer without an error code, so every failure inside it comes out as E_FAIL.
HRESULT IGPUDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage,
                                  DXGI_FORMAT format, GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                  IGPUTexture** texture, uint32_t flags) {
  PPFX_INFO("==== IGPUDevice::CreateTexture() ====\n");
  ReportSurfaceCreation("Tex2D", usage, width, height, format, multisampleType, multisampleQuality, flags);
  if (texture == nullptr || width == 0 || height == 0) return E_INVALIDARG;
  *texture = IGPUTexture::CreateTexture(this, width, height, mipLevels, format, multisampleType, multisampleQuality,
                                        usage, flags, "Tex2D");
  if (*texture == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateTexture(): IGPUTexture::CreateTexture() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT IGPUDevice::CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t mipLevels,
                                        uint32_t usage, DXGI_FORMAT format, ID3D11ShaderResourceView* view,
                                        IGPUVolumeTexture** texture) {
  PPFX_INFO("==== IGPUDevice::CreateVolumeTexture() ====\n");
  ReportVolumeCreation("Ref3D", usage, width, height, depth, format, 0);
  (void)mipLevels;
  if (texture == nullptr || width == 0 || height == 0 || depth == 0) return E_INVALIDARG;
  *texture = IGPUVolumeTexture::CreateVolumeTexture_GPUDEVICETEXTURE(this, view, format, "Ref3D");
  if (*texture == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateVolumeTexture(): IGPUTexture::CreateVolumeTexture_GPUDEVICETEXTURE() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

// The output is set to null and the call fails for valid arguments as well, so callers need the
// overload that takes a view.
HRESULT IGPUDevice::CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t mipLevels,
                                        uint32_t usage, DXGI_FORMAT format, IGPUVolumeTexture** texture,
                                        uint32_t flags) {
  PPFX_INFO("==== IGPUDevice::CreateVolumeTexture() ====\n");
  ReportVolumeCreation("Tex3D", usage, width, height, depth, format, flags);
  (void)mipLevels;
  if (texture == nullptr || width == 0 || height == 0 || depth == 0) return E_INVALIDARG;
  // The kit reads volume textures only from views it is given; it never makes one of its own.
  *texture = nullptr;
  PPFX_ERROR("IGPUDevice::CreateVolumeTexture(): IGPUTexture::CreateVolumeTexture() failed.\n");
  return E_FAIL;
}

// The same surface factory serves render targets and depth surfaces, and the usage value tells it
// which one to make. The two unnamed parameters are ignored.
HRESULT IGPUDevice::CreateRenderTarget(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                       GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                       IGPUSurface** surface, uint32_t flags, int32_t, int32_t) {
  PPFX_INFO("==== IGPUDevice::CreateRenderTarget() ====\n");
  ReportSurfaceCreation("RT   ", GPUUSAGE_RENDERTARGET, width, height, format, multisampleType, multisampleQuality,
                        flags);
  if (surface == nullptr || width == 0 || height == 0) return E_INVALIDARG;
  *surface = IGPUSurface::CreateSurface(this, width, height, format, GPUUSAGE_RENDERTARGET, multisampleType,
                                        multisampleQuality, flags, "RT   ");
  return *surface != nullptr ? S_OK : E_FAIL;
}

HRESULT IGPUDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                              GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                              IGPUSurface** surface, uint32_t flags, int32_t, int32_t) {
  PPFX_INFO("==== IGPUDevice::CreateDepthStencilSurface() ====\n");
  ReportSurfaceCreation("DS   ", GPUUSAGE_DEPTHSTENCIL, width, height, format, multisampleType, multisampleQuality,
                        flags);
  if (surface == nullptr || width == 0 || height == 0) return E_INVALIDARG;
  *surface = IGPUSurface::CreateSurface(this, width, height, format, GPUUSAGE_DEPTHSTENCIL, multisampleType,
                                        multisampleQuality, flags, "DS   ");
  if (*surface == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateDepthStencilSurface(): IGPUSurface::CreateSurface() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

// Wraps a view the caller already has. Size and multisampling are used for the log and the zero
// check, and the format decides whether the surface is marked as sRGB.
HRESULT IGPUDevice::CreateSurface(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                  GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality, ID3D11View* view,
                                  IGPUSurface** surface) {
  PPFX_INFO("==== IGPUDevice::CreateSurface() ====\n");
  ReportSurfaceCreation("RefRT", GPUUSAGE_RENDERTARGET, width, height, format, multisampleType, multisampleQuality, 0);
  if (surface == nullptr || width == 0 || height == 0) return E_INVALIDARG;
  *surface = IGPUSurface::CreateSurface_D3DSurface(this, view, 0, 0, nullptr, IsFormatSrgb(format), "RefRT");
  if (*surface == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateSurface(): IGPUSurface::CreateSurface_GPUDEVICESURFACE() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

// Asks the factory for a surface with usage 0 and no multisampling, so it is requested as neither
// a render target nor a depth surface.
HRESULT IGPUDevice::CreateSurface(uint32_t width, uint32_t height, DXGI_FORMAT format, IGPUSurface** surface,
                                  uint32_t flags) {
  PPFX_INFO("==== IGPUDevice::CreateSurface() ====\n");
  ReportSurfaceCreation("PSURF", 0, width, height, format, 0, 0, flags);
  if (surface == nullptr || width == 0 || height == 0) return E_INVALIDARG;
  *surface = IGPUSurface::CreateSurface(this, width, height, format, 0, GPUMULTISAMPLE_NONE, 0, flags, "PSURF");
  if (*surface == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateSurface(): IGPUSurface::CreateSurface() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

void IGPUDevice::ReportBufferCreation(const char* tag, uint32_t usage, uint32_t size, uint32_t count,
                                      int32_t indexFormat, uint32_t flags) {
  // There may be no name for a value that is not an index format, such as the -1 passed for vertex
  // buffers. Null must not reach the %s of the log, so an empty text replaces it below.
  const char* formatName = GetIndexBufferFormatName(indexFormat);
  PPFX_REPORT("%s %s:\t%6d x %3d (%8d),\t%s (0x%04x),\tUsage 0x%08x,\tFlags 0x%08x\n", tag, GetUsageName(usage, true),
              static_cast<int>(size), static_cast<int>(count), static_cast<int>(size * count),
              formatName != nullptr ? formatName : "", static_cast<unsigned>(indexFormat), usage, flags);
}

// The size is that of one buffer and the count is the length of the ring, so 1024 bytes with a
// count of 3 takes 3072 bytes in all. Zero sizes are not checked here.
HRESULT IGPUDevice::CreateVertexBuffer(uint32_t size, uint32_t count, uint32_t usage, IGPUVertexBuffer** buffer,
                                       uint32_t flags, const void* data) {
  PPFX_INFO("==== IGPUDevice::CreateVertexBuffer() ====\n");
  ReportBufferCreation("VB", usage, size, count, -1, flags);
  if (buffer == nullptr) return E_INVALIDARG;
  *buffer = IGPUVertexBuffer::CreateVertexBuffer(this, size, count, usage, flags, data);
  if (*buffer == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateVertexBuffer(): IGPUVertexBuffer::CreateVertexBuffer() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT IGPUDevice::CreateIndexBuffer(uint32_t size, uint32_t count, DXGI_FORMAT format, uint32_t usage,
                                      IGPUIndexBuffer** buffer, uint32_t flags, const void* data) {
  PPFX_INFO("==== IGPUDevice::CreateIndexBuffer() ====\n");
  ReportBufferCreation("IB", usage, size, count, static_cast<int32_t>(format), flags);
  if (buffer == nullptr) return E_INVALIDARG;
  *buffer = IGPUIndexBuffer::CreateIndexBuffer(this, size, count, format, usage, flags, data);
  if (*buffer == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateIndexBuffer(): IGPUIndexBuffer::CreateIndexBuffer() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

// The bytecode must come from the vertex program the layout will be used with, because Direct3D
// checks the elements against its input signature.
HRESULT IGPUDevice::CreateInputAttribute(const GPUINPUTELEMENT* elements, uint32_t count, const void* bytecode,
                                         SIZE_T bytecodeLength, IGPUInputAttribute** attribute) {
  PPFX_INFO("==== IGPUDevice::CreateInputAttribute() ====\n");
  if (attribute == nullptr) return E_INVALIDARG;
  *attribute = IGPUInputAttribute::CreateInputAttribute(this, elements, count, bytecode, bytecodeLength);
  if (*attribute == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateInputAttribute(): IGPUInputAttribute::CreateInputAttribute() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT IGPUDevice::CreateQueryOcclusion(IGPUQueryOcclusion** query) {
  PPFX_INFO("==== IGPUDevice::CreateQueryOcclusion() ====\n");
  if (query == nullptr) return E_INVALIDARG;
  *query = IGPUQueryOcclusion::CreateQueryOcclusion(this);
  if (*query == nullptr) {
    PPFX_ERROR("IGPUDevice::CreateQueryOcclusion(): IGPUQueryOcclusion::CreateQueryOcclusion() failed.\n");
    return E_FAIL;
  }
  return S_OK;
}

// Passes the question to Direct3D. A successful call can still report 0 levels, which means that
// the format does not support this sample count.
HRESULT IGPUDevice::CheckMultisampleQualityLevels(DXGI_FORMAT format, uint32_t sampleCount, uint32_t* levelCount) {
  if (m_pD3DDevice == nullptr) return E_UNEXPECTED;
  return m_pD3DDevice->CheckMultisampleQualityLevels(format, sampleCount, levelCount);
}

HRESULT IGPUDevice::CheckMultisampleType(DXGI_FORMAT format, GPUMULTISAMPLE_TYPE type, int32_t quality) {
  UINT levels = 0;
  const HRESULT hr =
      CheckMultisampleQualityLevels(format, static_cast<uint32_t>(GetSampleCountFromMultisampleType(type)), &levels);
  if (FAILED(hr)) return hr;
  // Valid qualities run from 0 to levels - 1. One level allows quality 0 alone, and 0 levels
  // refuse every quality. The sign is tested first, since a negative value would turn into a huge
  // unsigned one.
  return quality >= 0 && static_cast<uint32_t>(quality) < levels ? S_OK : E_INVALIDARG;
}

bool IGPUDevice::IsSupported_ShaderModel3(IGPUDevice* /*device*/) { return true; }

// Translates the Direct3D support bits into capability bits. The resource type only has to be in
// range and does not narrow the answer. An unsupported format, a type out of range or a missing
// device gives 0, so no capability is claimed.
uint32_t IGPUDevice::CheckDeviceFormat(int32_t resourceType, DXGI_FORMAT format) {
  if (!IsFormatQueryResourceType(resourceType) || m_pD3DDevice == nullptr) return 0;
  UINT support = 0;
  if (FAILED(m_pD3DDevice->CheckFormatSupport(format, &support))) return 0;
  uint32_t caps = 0;
  for (const FormatCapsRule& rule : kFormatCapsRules) {
    if ((support & rule.support) != 0) caps |= rule.caps;
  }
  // Comes from the format itself and not from a support bit, so it is set for an sRGB format even
  // when no rule matched.
  if (IsFormatSrgb(format)) caps |= GPUFORMATCAPS_SRGB;
  return caps;
}

HRESULT IGPUDevice::CheckDeviceMultisampleType(DXGI_FORMAT format, GPUMULTISAMPLE_TYPE type, int32_t quality) {
  return CheckMultisampleType(format, type, quality);
}

HRESULT IGPUDevice::CheckDeviceFormatCaps(uint32_t requiredCaps, int32_t resourceType, DXGI_FORMAT format) {
  // Told apart from a format that lacks a capability, which gives E_FAIL. Without this check
  // CheckDeviceFormat would return 0, and a request for no capabilities would succeed with a wrong
  // type.
  if (!IsFormatQueryResourceType(resourceType)) return E_NOTIMPL;
  return (CheckDeviceFormat(resourceType, format) & requiredCaps) == requiredCaps ? S_OK : E_FAIL;
}

// Tells whether drawing to the target while sampling the view would read and write the same
// memory, which Direct3D does not allow. It first compares the resources behind both views, then
// the mip levels they cover. A missing view cannot clash, so null gives false.
bool ShaderViewReadsTarget(ID3D11ShaderResourceView* view, ID3D11RenderTargetView* target) {
  if (view == nullptr || target == nullptr) return false;
  ID3D11Resource* read = nullptr;
  ID3D11Resource* written = nullptr;
  view->GetResource(&read);
  target->GetResource(&written);
  // Comparing the pointers is enough to tell whether both views use one resource. It is done
  // before the releases, which give back the references added by GetResource.
  const bool same = read != nullptr && read == written;
  if (read != nullptr) read->Release();
  if (written != nullptr) written->Release();
  if (!same) return false;
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
  D3D11_RENDER_TARGET_VIEW_DESC targetDesc{};
  view->GetDesc(&viewDesc);
  target->GetDesc(&targetDesc);
  if (viewDesc.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D ||
      targetDesc.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D) {
    // Arrays, cubes, volumes and multisampled views are not compared in detail. Sharing the
    // resource counts as a clash for them, which may be too strict but does not miss an overlap.
    return true;
  }
  const UINT first = viewDesc.Texture2D.MostDetailedMip, levels = viewDesc.Texture2D.MipLevels;
  const UINT level = targetDesc.Texture2D.MipSlice;
  // A view from level 1 with 2 levels covers 1 and 2: target level 0 fails the first test, level 2
  // gives 2 - 1 = 1 < 2 and clashes, and level 3 gives 2 and does not. A count of -1 means all
  // levels from the first one down. Testing the lower bound first keeps the unsigned subtraction
  // from wrapping.
  return level >= first && (levels == UINT(-1) || level - first < levels);
}

}  // namespace PPFX
