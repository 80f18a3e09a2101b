#include "Device.h"

#include <new>

#include "Context.h"
#include "Format.h"
#include "Journal.h"
#include "Program.h"
#include "Resource.h"
#include "State.h"
#include "View.h"
#include "d3d11swdebug.h"

namespace d3d11sw {

namespace {

template <class Object, class Interface, class Desc>
HRESULT CreateState(Device* device, HRESULT check, const Desc* desc, Interface** out) {
  if (FAILED(check)) return check;
  if (out == nullptr) return S_FALSE;
  auto* state = new (std::nothrow) Object(device, *desc);
  if (state == nullptr) return E_OUTOFMEMORY;
  *out = state;
  return S_OK;
}

}  // namespace

Device::Device(UINT flags) : m_flags(flags) {
  m_immediate = std::make_unique<Context>(this, D3D11_DEVICE_CONTEXT_IMMEDIATE, 0);
}

Device::~Device() = default;

HRESULT Device::Create(UINT flags, Device** device) {
  auto* created = new (std::nothrow) Device(flags);
  if (created == nullptr) return E_OUTOFMEMORY;
  *device = created;
  return S_OK;
}

HRESULT Device::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ID3D11Device)) return E_NOINTERFACE;
  AddRef();
  *ppvObject = static_cast<ID3D11Device*>(this);
  return S_OK;
}

ULONG Device::AddRef() { return ++m_public; }

ULONG Device::Release() {
  if (m_public.load() == 0) return 0;
  const ULONG remaining = --m_public;
  if (remaining == 0) {
    // Nobody can reach the immediate context any more once neither it nor the device is held:
    // its bindings go, which may end the last objects and with them this device.
    AddInternal();
    if (m_immediate->PublicCount() == 0) m_immediate->ResetBindings();
    ReleaseInternal();
  }
  return remaining;
}

void Device::ReleaseInternal() {
  if (--m_internal == 0 && m_public.load() == 0) delete this;
}

void Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) {
  if (ppImmediateContext == nullptr) return;
  m_immediate->AddRef();
  *ppImmediateContext = m_immediate.get();
}

HRESULT Device::CreateDeferredContext(UINT ContextFlags, ID3D11DeviceContext** ppDeferredContext) {
  if (ContextFlags != 0) return E_INVALIDARG;
  if (ppDeferredContext == nullptr) return S_FALSE;
  auto* context = new (std::nothrow) Context(this, D3D11_DEVICE_CONTEXT_DEFERRED, ContextFlags);
  if (context == nullptr) return E_OUTOFMEMORY;
  *ppDeferredContext = context;
  return S_OK;
}

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                             ID3D11Buffer** ppBuffer) {
  return Buffer::Create(this, pDesc, pInitialData, ppBuffer);
}

HRESULT Device::CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                ID3D11Texture1D** ppTexture1D) {
  return Texture1D::Create(this, pDesc, pInitialData, ppTexture1D);
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                ID3D11Texture2D** ppTexture2D) {
  return Texture2D::Create(this, pDesc, pInitialData, ppTexture2D);
}

HRESULT Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                ID3D11Texture3D** ppTexture3D) {
  return Texture3D::Create(this, pDesc, pInitialData, ppTexture3D);
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* pResource, const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                         ID3D11ShaderResourceView** ppSRView) {
  D3D11SW_CHECK_RELEASED(this, "CreateShaderResourceView", pResource);
  return ShaderResourceView::Create(this, pResource, pDesc, ppSRView);
}

HRESULT Device::CreateUnorderedAccessView(ID3D11Resource* pResource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                          ID3D11UnorderedAccessView** ppUAView) {
  D3D11SW_CHECK_RELEASED(this, "CreateUnorderedAccessView", pResource);
  return UnorderedAccessView::Create(this, pResource, pDesc, ppUAView);
}

HRESULT Device::CreateComputeShader(const void* pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage* pClassLinkage,
                                    ID3D11ComputeShader** ppComputeShader) {
  if (pClassLinkage != nullptr) return E_INVALIDARG;
  return ComputeProgram::Create(this, pShaderBytecode, BytecodeLength, ppComputeShader);
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* pResource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                       ID3D11RenderTargetView** ppRTView) {
  D3D11SW_CHECK_RELEASED(this, "CreateRenderTargetView", pResource);
  return RenderTargetView::Create(this, pResource, pDesc, ppRTView);
}

HRESULT Device::CreateDepthStencilView(ID3D11Resource* pResource, const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                       ID3D11DepthStencilView** ppDepthStencilView) {
  D3D11SW_CHECK_RELEASED(this, "CreateDepthStencilView", pResource);
  return DepthStencilView::Create(this, pResource, pDesc, ppDepthStencilView);
}

// The layout is checked against the input signature of the program blob: every input the program
// reads must have an element, as on the platform.
HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs, UINT NumElements,
                                  const void* pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength,
                                  ID3D11InputLayout** ppInputLayout) {
  swprog::ProgramInfo program;
  if (!swprog::ReadProgram(pShaderBytecodeWithInputSignature, BytecodeLength, &program) ||
      program.stage != swprog::Stage::kVertex) {
    return E_INVALIDARG;
  }
  return InputLayout::Create(this, pInputElementDescs, NumElements, program, ppInputLayout);
}

HRESULT Device::CreateVertexShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                   ID3D11ClassLinkage* pClassLinkage, ID3D11VertexShader** ppVertexShader) {
  if (pClassLinkage != nullptr) {
    if (ppVertexShader) *ppVertexShader = nullptr;
    return E_INVALIDARG;
  }
  return VertexProgram::Create(this, pShaderBytecode, BytecodeLength, ppVertexShader);
}

// Geometry programs have no kernel signature on this device.
HRESULT Device::CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*,
                                     ID3D11GeometryShader** ppGeometryShader) {
  if (ppGeometryShader) *ppGeometryShader = nullptr;
  return E_NOTIMPL;
}

HRESULT Device::CreatePixelShader(const void* pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage* pClassLinkage,
                                  ID3D11PixelShader** ppPixelShader) {
  if (pClassLinkage != nullptr) {
    if (ppPixelShader) *ppPixelShader = nullptr;
    return E_INVALIDARG;
  }
  return PixelProgram::Create(this, pShaderBytecode, BytecodeLength, ppPixelShader);
}

HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc, ID3D11BlendState** ppBlendState) {
  return CreateState<BlendState>(this, CheckBlendDesc(pBlendStateDesc), pBlendStateDesc, ppBlendState);
}

HRESULT Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                        ID3D11DepthStencilState** ppDepthStencilState) {
  return CreateState<DepthStencilState>(this, CheckDepthStencilDesc(pDepthStencilDesc), pDepthStencilDesc,
                                        ppDepthStencilState);
}

HRESULT Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                      ID3D11RasterizerState** ppRasterizerState) {
  return CreateState<RasterizerState>(this, CheckRasterizerDesc(pRasterizerDesc), pRasterizerDesc, ppRasterizerState);
}

HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc, ID3D11SamplerState** ppSamplerState) {
  return CreateState<SamplerState>(this, CheckSamplerDesc(pSamplerDesc), pSamplerDesc, ppSamplerState);
}

HRESULT Device::CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) {
  return Query::Create(this, pQueryDesc, ppQuery);
}

HRESULT Device::CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) {
  if (pFormatSupport == nullptr) return E_INVALIDARG;
  *pFormatSupport = GetFormatInfo(Format).support;
  return *pFormatSupport != 0 ? S_OK : E_FAIL;
}

UINT Device::QualityLevels(DXGI_FORMAT format, UINT sampleCount) const {
  const FormatInfo& info = GetFormatInfo(format);
  const bool renderable =
      (info.support & (D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL)) != 0;
  const bool familyRenderable = info.cls == FormatClass::kTypeless &&
                                (FamilySupport(format) & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET) != 0;
  const bool countOffered = sampleCount == 1 || sampleCount == 2 || sampleCount == 4 || sampleCount == 8;
  return countOffered && (renderable || familyRenderable) ? 1 : 0;
}

HRESULT Device::CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount, UINT* pNumQualityLevels) {
  if (pNumQualityLevels == nullptr) return E_INVALIDARG;
  *pNumQualityLevels = 0;
  if (SampleCount == 0 || SampleCount > D3D11_MAX_MULTISAMPLE_SAMPLE_COUNT) return E_FAIL;
  *pNumQualityLevels = QualityLevels(Format, SampleCount);
  return S_OK;
}

UINT64 Device::GetObjectId(IUnknown* object) const {
  if (object == nullptr) return 0;
  if (object == static_cast<const ID3D11Device*>(this)) return 0;
  auto* counted = Cast<RefCounted>(object);
  return counted && counted->GetOwner() == this ? counted->GetId() : 0;
}

void Device::Record(const char* call, std::string args) { m_journal.push_back({call, std::move(args)}); }

void Device::TrackObject(UINT64 id, RefCounted* object) {
  const std::lock_guard<std::mutex> lock(m_objectsMutex);
  m_objects[id] = object;
}

void Device::UntrackObject(UINT64 id) {
  const std::lock_guard<std::mutex> lock(m_objectsMutex);
  m_objects.erase(id);
}

IUnknown* Device::FindObject(UINT64 id) const {
  const std::lock_guard<std::mutex> lock(m_objectsMutex);
  const auto found = m_objects.find(id);
  return found != m_objects.end() ? dynamic_cast<IUnknown*>(found->second) : nullptr;
}

void Device::AddExecutionTime(size_t entry, UINT64 nanoseconds) {
  m_executionNs += nanoseconds;
  // The journal may have been cleared or switched off during the call.
  if (entry > 0 && entry <= m_journal.size()) m_journal[entry - 1].nanoseconds += nanoseconds;
}

void Device::Refuse(const char* call, const char* reason, HRESULT code) {
  ++m_refused;
  if (m_journalEnabled) {
    m_journal.push_back({"Refused", journal::Join({call, reason, journal::Hex(static_cast<UINT>(code))})});
  }
}

void Device::CountHazard(const char* call, std::string object, std::string detail) {
  ++m_hazards;
  if (debug::IsEnabled()) debug::Add({debug::Kind::Hazard, call, std::move(object), 0, std::move(detail)});
}

void Device::ReportIfReleased(const char* call, IUnknown* object) {
  if (object == nullptr) return;
  const RefCounted* counted = Cast<RefCounted>(object);
  if (counted == nullptr || counted->GetOwner() != this || counted->PublicCount() != 0) return;
  debug::Add({debug::Kind::ReleasedObject, call, DescribeObject(object), 0,
              "its public references are all released; it lives on only through the device's own"});
}

namespace {

std::string DescribeResource(const ResourceCore& r) {
  // Appended piece by piece: g++ 12 at -O3 misreads "literal" + string as an overlapping copy
  // (-Wrestrict) and the release build stops.
  std::string text;
  const auto append = [&text](const char* before, UINT64 value, const char* after) {
    text += before;
    text += std::to_string(value);
    text += after;
  };
  switch (r.dimension) {
    case D3D11_RESOURCE_DIMENSION_BUFFER:
      append("buffer of ", r.width, " bytes");
      return text;
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D: text = "1D texture "; break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D: text = "2D texture "; break;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D: text = "3D texture "; break;
    default: text = "resource "; break;
  }
  append("", r.width, "x");
  append("", r.height, "");
  if (r.depth > 1) append("x", r.depth, "");
  if (r.arraySize > 1) append("[", r.arraySize, "]");
  if (r.mipLevels > 1) append(" ", r.mipLevels, " mips");
  if (r.sampleCount > 1) append(" ", r.sampleCount, " samples");
  text += " ";
  text += r.Format().name;
  return text;
}

}  // namespace

std::string Device::DescribeObject(IUnknown* object) const {
  std::string text = journal::Obj(*this, object);
  RefCounted* counted = object != nullptr ? Cast<RefCounted>(object) : nullptr;
  if (counted == nullptr || counted->GetOwner() != this) return text;
  if (const auto* view = dynamic_cast<const ViewCore*>(counted)) {
    const char* kind = dynamic_cast<const ShaderResourceView*>(view)   ? "shader-resource view"
                       : dynamic_cast<const RenderTargetView*>(view)   ? "render-target view"
                       : dynamic_cast<const DepthStencilView*>(view)   ? "depth-stencil view"
                       : dynamic_cast<const UnorderedAccessView*>(view) ? "unordered-access view"
                                                                        : "view";
    text += " ";
    text += kind;
    text += " ";
    text += view->Format().name;
    if (const ResourceCore* r = view->Resource()) {
      text += " of #";
      text += std::to_string(r->GetId());
      text += " ";
      text += DescribeResource(*r);
    }
    return text;
  }
  if (const auto* r = dynamic_cast<const ResourceCore*>(counted)) return text + " " + DescribeResource(*r);
  const char* kind = dynamic_cast<const SamplerState*>(counted)        ? "sampler"
                     : dynamic_cast<const BlendState*>(counted)        ? "blend state"
                     : dynamic_cast<const DepthStencilState*>(counted) ? "depth-stencil state"
                     : dynamic_cast<const RasterizerState*>(counted)   ? "rasterizer state"
                     : dynamic_cast<const InputLayout*>(counted)       ? "input layout"
                     : dynamic_cast<const VertexProgram*>(counted)     ? "vertex shader"
                     : dynamic_cast<const PixelProgram*>(counted)      ? "pixel shader"
                     : dynamic_cast<const ComputeProgram*>(counted)    ? "compute shader"
                     : dynamic_cast<const Query*>(counted)             ? "query"
                                                                       : nullptr;
  if (kind != nullptr) text += std::string(" ") + kind;
  return text;
}

TestAids* GetTestAids(ID3D11Device* device) { return dynamic_cast<Device*>(device); }

}  // namespace d3d11sw

HRESULT D3D11SWCreateDevice(UINT Flags, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                            ID3D11DeviceContext** ppImmediateContext) {
  if (pFeatureLevel) *pFeatureLevel = D3D_FEATURE_LEVEL_11_0;
  if (ppDevice == nullptr && ppImmediateContext == nullptr) return E_INVALIDARG;
  constexpr UINT kKnownFlags =
      D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG | D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  if (Flags & ~kKnownFlags) return E_INVALIDARG;
  d3d11sw::Device* device = nullptr;
  const HRESULT hr = d3d11sw::Device::Create(Flags, &device);
  if (FAILED(hr)) return hr;
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  context->Release();  // the context's first reference goes to the caller only when asked for
  if (ppImmediateContext) {
    *ppImmediateContext = context;
  } else {
    context->Release();
  }
  if (ppDevice) {
    *ppDevice = device;
  } else {
    device->Release();
  }
  return S_OK;
}
