// The software device: object factories, format answers, and the test aids.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d11sw.h"
#include "d3d11swdebug.h"
#include "Object.h"
#include "ThreadPool.h"

namespace d3d11sw {

class Context;

class Device final : public ID3D11Device, public TestAids {
 public:
  static HRESULT Create(UINT flags, Device** device);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ID3D11Device
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                         ID3D11Buffer** ppBuffer) override;
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture1D** ppTexture1D) override;
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture2D** ppTexture2D) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture3D** ppTexture3D) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                     ID3D11ShaderResourceView** ppSRView) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                   const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                   ID3D11RenderTargetView** ppRTView) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* pResource,
                                                   const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                   ID3D11DepthStencilView** ppDepthStencilView) override;
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs, UINT NumElements,
                                              const void* pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength,
                                              ID3D11InputLayout** ppInputLayout) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11VertexShader** ppVertexShader) override;
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11GeometryShader** ppGeometryShader) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                              ID3D11ClassLinkage* pClassLinkage,
                                              ID3D11PixelShader** ppPixelShader) override;
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                             ID3D11BlendState** ppBlendState) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                    ID3D11DepthStencilState** ppDepthStencilState) override;
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                  ID3D11RasterizerState** ppRasterizerState) override;
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                               ID3D11SamplerState** ppSamplerState) override;
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT ContextFlags, ID3D11DeviceContext** ppDeferredContext) override;
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override;
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount,
                                                          UINT* pNumQualityLevels) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return m_flags; }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                      ID3D11UnorderedAccessView** ppUAView) override;
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11ComputeShader** ppComputeShader) override;

  // TestAids
  void SetJournalEnabled(bool enabled) override { m_journalEnabled = enabled; }
  const std::vector<JournalEntry>& GetJournal() const override { return m_journal; }
  void ClearJournal() override { m_journal.clear(); }
  void SetLatency(UINT polls) override { m_latency = polls; }
  void SetMapFailure(HRESULT code) override { m_mapFailure = code; }
  void SetPoisonEnabled(bool enabled) override { m_poison = enabled; }
  UINT GetHazardCount() const override { return m_hazards; }
  UINT GetRefusedCallCount() const override { return m_refused; }
  UINT64 GetObjectId(IUnknown* object) const override;
  IUnknown* FindObject(UINT64 id) const override;
  void SetThreadCount(UINT threads) override { m_pool.SetThreadCount(threads); }
  UINT GetThreadCount() const override { return m_pool.ThreadCount(); }
  UINT64 GetExecutionNanoseconds() const override { return m_executionNs; }
  void ResetExecutionTime() override { m_executionNs = 0; }
  void SetDrawingEnabled(bool enabled) override { m_drawing = enabled; }
  bool GetDrawingEnabled() const override { return m_drawing; }

  // For the objects of the device.
  void AddInternal() { ++m_internal; }
  void ReleaseInternal();
  ULONG PublicCount() const { return m_public.load(); }
  UINT64 NextObjectId() { return ++m_lastObjectId; }
  // Every living object by creation order, for FindObject.
  void TrackObject(UINT64 id, RefCounted* object);
  void UntrackObject(UINT64 id);
  bool JournalEnabled() const { return m_journalEnabled; }
  void Record(const char* call, std::string args);
  size_t JournalSize() const { return m_journal.size(); }
  // Adds one executing call's time to the total and, when `entry` is above 0, to journal entry
  // `entry - 1`.
  void AddExecutionTime(size_t entry, UINT64 nanoseconds);
  bool DrawingEnabled() const { return m_drawing; }
  // A refused call: counted, and journaled with its reason and code.
  void Refuse(const char* call, const char* reason, HRESULT code);
  // A hazard: counted, and a debug report when the checks are on.
  void CountHazard(const char* call, std::string object, std::string detail);
  // A debug report of kind ReleasedObject when `object` is one of this device's and its public
  // references are all released. The callers ask only while the checks are on.
  void ReportIfReleased(const char* call, IUnknown* object);
  template <class T>
  void ReportIfReleased(const char* call, UINT count, T* const* objects) {
    for (UINT i = 0; objects != nullptr && i < count; ++i) ReportIfReleased(call, objects[i]);
  }
  // The object as the debug reports name it: its journal form ("#12") and what it is.
  std::string DescribeObject(IUnknown* object) const;
  UINT Latency() const { return m_latency; }
  HRESULT MapFailure() const { return m_mapFailure; }
  bool Poison() const { return m_poison; }
  // Quality levels a format offers at a sample count (0: not offered).
  UINT QualityLevels(DXGI_FORMAT format, UINT sampleCount) const;
  ThreadPool& Pool() { return m_pool; }

 private:
  explicit Device(UINT flags);
  ~Device();

  UINT m_flags;
  std::atomic<ULONG> m_public{1};
  std::atomic<ULONG> m_internal{0};
  std::atomic<UINT64> m_lastObjectId{0};
  // Declared before the immediate context, which leaves it when the device goes.
  mutable std::mutex m_objectsMutex;
  std::unordered_map<UINT64, RefCounted*> m_objects;
  std::unique_ptr<Context> m_immediate;

  bool m_journalEnabled = false;
  std::vector<JournalEntry> m_journal;
  UINT m_latency = 0;
  HRESULT m_mapFailure = S_OK;
  bool m_poison = false;
  ThreadPool m_pool;
  UINT m_hazards = 0;
  UINT m_refused = 0;
  UINT64 m_executionNs = 0;
  bool m_drawing = true;
};

// With the debug checks on, reports each object a call names whose public references are all
// released (Device::ReportIfReleased); off, a branch.
#define D3D11SW_CHECK_RELEASED(device, call, ...) \
  if (::d3d11sw::debug::IsEnabled()) (device)->ReportIfReleased(call, __VA_ARGS__)

// Times one executing context call, from its construction to the end of the scope. Construct it
// right after the call's journal entry is recorded, so that the time lands on that entry. With
// drawing off nothing executes and nothing is timed: the two clock readings would cost more than
// the checks they measure.
class ExecutionTimer {
 public:
  explicit ExecutionTimer(Device& device) : m_device(device), m_active(device.DrawingEnabled()) {
    if (!m_active) return;
    m_entry = device.JournalEnabled() ? device.JournalSize() : 0;
    m_start = std::chrono::steady_clock::now();
  }
  ExecutionTimer(const ExecutionTimer&) = delete;
  ExecutionTimer& operator=(const ExecutionTimer&) = delete;
  ~ExecutionTimer() {
    if (!m_active) return;
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    m_device.AddExecutionTime(m_entry,
                              static_cast<UINT64>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  }

 private:
  Device& m_device;
  bool m_active;
  size_t m_entry = 0;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace d3d11sw
