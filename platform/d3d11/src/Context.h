// A device context: the pipeline bindings with their getters, and the transfers (clears, copies,
// updates, resolves, maps) and queries of the immediate context. Deferred contexts keep their
// bindings but execute nothing: calls that would run work are refused on them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Cast.h"
#include "Object.h"
#include "Resource.h"
#include "State.h"
#include "View.h"

namespace d3d11sw {

struct StageResources;

// The stages' sampling state is a unit per view slot, a few hundred kilobytes: made afresh for
// every draw it was most of a small draw's cost (and under the address sanitizer a fresh mapping
// per draw). A context keeps one per stage and each draw rebinds it (PrepareDrawResources).
struct DrawResourceCache {
  std::unique_ptr<StageResources> vertex;
  std::unique_ptr<StageResources> pixel;
};

struct DrawArgs;

// A bound object: the interface handed back by getters and the internal reference that keeps it
// alive while bound.
template <class Interface>
struct Slot {
  Interface* object = nullptr;
  InternalRef<RefCounted> hold;
  void Set(Interface* value) {
    // Rebinding what is bound (most often null over null) changes nothing.
    if (value == object) return;
    hold.Reset(Cast<RefCounted>(value));
    object = value;
  }
};

enum Stage { kVertexStage, kHullStage, kDomainStage, kGeometryStage, kPixelStage, kComputeStage, kStageCount };

struct StageBindings {
  std::array<Slot<ID3D11ShaderResourceView>, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> views;
  std::array<Slot<ID3D11SamplerState>, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> samplers;
  std::array<Slot<ID3D11Buffer>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> constantBuffers;
  Slot<ID3D11DeviceChild> program;
  // Which view slots hold a view, a bit per slot: the hazard scan after each output change visits
  // only those.
  std::array<uint64_t, (D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT + 63) / 64> viewsHeld{};
  void SetView(UINT slot, ID3D11ShaderResourceView* view) {
    if (views[slot].object == view) return;
    views[slot].Set(view);
    const uint64_t bit = uint64_t{1} << (slot % 64);
    viewsHeld[slot / 64] = view ? viewsHeld[slot / 64] | bit : viewsHeld[slot / 64] & ~bit;
  }
};

// Hands a stage's buffer views to its kernels (swprog::Resources::Record).
void BindBufferViews(const StageBindings& stage, swprog::Resources& resources);

struct PipelineBindings {
  std::array<StageBindings, kStageCount> stages;
  Slot<ID3D11InputLayout> inputLayout;
  std::array<Slot<ID3D11Buffer>, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> vertexBuffers;
  std::array<UINT, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> strides{};
  std::array<UINT, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> offsets{};
  Slot<ID3D11Buffer> indexBuffer;
  DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
  UINT indexOffset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  Slot<ID3D11RasterizerState> rasterizer;
  std::array<D3D11_VIEWPORT, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE> viewports{};
  UINT viewportCount = 0;
  std::array<D3D11_RECT, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE> scissors{};
  UINT scissorCount = 0;
  std::array<Slot<ID3D11RenderTargetView>, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> renderTargets;
  Slot<ID3D11DepthStencilView> depthStencil;
  Slot<ID3D11BlendState> blend;
  std::array<FLOAT, 4> blendFactor{1.0f, 1.0f, 1.0f, 1.0f};
  UINT sampleMask = D3D11_DEFAULT_SAMPLE_MASK;
  Slot<ID3D11DepthStencilState> depthStencilState;
  UINT stencilRef = 0;
  std::array<Slot<ID3D11Buffer>, D3D11_SO_BUFFER_SLOT_COUNT> streamOutTargets;
  std::array<Slot<ID3D11UnorderedAccessView>, D3D11_PS_CS_UAV_REGISTER_COUNT> computeUavs;
};

class Context final : public DeviceChild<ID3D11DeviceContext> {
 public:
  Context(Device* device, D3D11_DEVICE_CONTEXT_TYPE type, UINT flags);
  ~Context() override;

  // The immediate context belongs to its device: it holds the device only while the application
  // holds the context, and it is destroyed with the device.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ID3D11DeviceContext
  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override;
  void STDMETHODCALLTYPE PSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override;
  void STDMETHODCALLTYPE PSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override;
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override;
  void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount, UINT StartIndexLocation, INT BaseVertexLocation) override;
  void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override;
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override;
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override;
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppVertexBuffers,
                                            const UINT* pStrides, const UINT* pOffsets) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* pIndexBuffer, DXGI_FORMAT Format, UINT Offset) override;
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation,
                                              INT BaseVertexLocation, UINT StartInstanceLocation) override;
  void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation,
                                       UINT StartInstanceLocation) override;
  void STDMETHODCALLTYPE GSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override;
  void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* pShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override;
  void STDMETHODCALLTYPE VSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
  void STDMETHODCALLTYPE VSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override;
  void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override;
  void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override;
  HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize, UINT GetDataFlags) override;
  void STDMETHODCALLTYPE GSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
  void STDMETHODCALLTYPE GSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                                            ID3D11DepthStencilView* pDepthStencilView) override;
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState, const FLOAT BlendFactor[4],
                                         UINT SampleMask) override;
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState, UINT StencilRef) override;
  void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers, ID3D11Buffer* const* ppSOTargets, const UINT* pOffsets) override;
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) override;
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
                                               UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                               const D3D11_BOX* pSrcBox) override;
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                           const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                               const FLOAT ColorRGBA[4]) override;
  void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView, UINT ClearFlags, FLOAT Depth,
                                               UINT8 Stencil) override;
  void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                            ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                            DXGI_FORMAT Format) override;
  void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* pHullShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override;
  void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* pDomainShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override;
  void STDMETHODCALLTYPE VSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override;
  void STDMETHODCALLTYPE PSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override;
  void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** ppPixelShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override;
  void STDMETHODCALLTYPE PSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
  void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override;
  void STDMETHODCALLTYPE PSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override;
  void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override;
  void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppVertexBuffers,
                                            UINT* pStrides, UINT* pOffsets) override;
  void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer, DXGI_FORMAT* Format, UINT* Offset) override;
  void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** ppGeometryShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override;
  void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override;
  void STDMETHODCALLTYPE VSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override;
  void STDMETHODCALLTYPE VSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
  void STDMETHODCALLTYPE GSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override;
  void STDMETHODCALLTYPE GSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
  void STDMETHODCALLTYPE OMGetRenderTargets(UINT NumViews, ID3D11RenderTargetView** ppRenderTargetViews,
                                            ID3D11DepthStencilView** ppDepthStencilView) override;
  void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState, FLOAT BlendFactor[4],
                                         UINT* pSampleMask) override;
  void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                UINT* pStencilRef) override;
  void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override;
  void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override;
  void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override;
  void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override;
  void STDMETHODCALLTYPE ClearState() override;
  void STDMETHODCALLTYPE Flush() override;
  D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override;
  UINT STDMETHODCALLTYPE GetContextFlags() override;
  void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                   ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                   const UINT* pUAVInitialCounts) override;
  void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                   ID3D11UnorderedAccessView** ppUnorderedAccessViews) override;
  void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer, UINT DstAlignedByteOffset,
                                            ID3D11UnorderedAccessView* pSrcView) override;
  void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* pComputeShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override;
  void STDMETHODCALLTYPE CSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override;
  void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override;
  void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override;
  void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                      UINT AlignedByteOffsetForArgs) override;
  void STDMETHODCALLTYPE CSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
  void STDMETHODCALLTYPE CSSetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState* const* ppSamplers) override;
  void STDMETHODCALLTYPE CSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override;
  void STDMETHODCALLTYPE CSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;

  const PipelineBindings& Bindings() const { return m_bindings; }
  // Adds samples that passed the depth and stencil tests to every occlusion query being built.
  void CountSamples(UINT64 samples);
  // Drops every binding and measurement (ClearState without its journal entry).
  void ResetBindings();

 protected:
  void OnLastPublicRelease() override;
  void OnUnreferenced() override;

 private:
  template <class T>
  bool Owned(T* object) const;
  template <class T>
  bool AllOwned(UINT count, T* const* objects) const;
  // A slot range within `slots`, with an array when it is not empty, holding objects of this
  // device only; otherwise the call is refused and false returned.
  template <class T>
  bool AcceptSlots(const char* call, UINT start, UINT count, T* const* objects, size_t slots);
  // Every buffer given carries the bind flag; otherwise the call is refused for the reason given.
  bool AllBoundAs(const char* call, UINT count, ID3D11Buffer* const* buffers, UINT bindFlag, const char* reason);
  bool Refuse(const char* call, const char* reason, HRESULT code = E_INVALIDARG);
  bool RefuseOnDeferred(const char* call);
  void RunDispatch(const char* call, UINT x, UINT y, UINT z);
  // The argument words of an indirect call, or false for a buffer without
  // DRAWINDIRECT_ARGS, a misaligned offset, words past the end or a mapped buffer.
  bool ReadIndirectArgs(ID3D11Buffer* buffer, UINT offset, UINT words, uint32_t* out);
  void MarkWritten(ResourceCore* resource);
  bool BoundAsOutput(const ViewCore& view) const;
  // `call` names the binding call for the debug reports.
  void UnbindHazards(const char* call);
  // Counts a hazard of the view in `slot` of `stage` and, with the checks on, reports it with the
  // output it overlaps. `what` says what became of it ("unbound", "read as null").
  void ReportHazard(const char* call, Stage stage, UINT slot, ID3D11ShaderResourceView* view, const char* what);
  // Gathers m_outputs again; every change of a target, compute view or depth view calls it.
  void GatherOutputs();

  void SetViews(Stage stage, const char* call, UINT start, UINT count, ID3D11ShaderResourceView* const* views);
  void SetSamplers(Stage stage, const char* call, UINT start, UINT count, ID3D11SamplerState* const* samplers);
  void SetConstantBuffers(Stage stage, const char* call, UINT start, UINT count, ID3D11Buffer* const* buffers);
  void SetProgram(Stage stage, const char* call, ID3D11DeviceChild* program, UINT classInstances);
  void GetViews(Stage stage, const char* call, UINT start, UINT count, ID3D11ShaderResourceView** views);
  void GetSamplers(Stage stage, const char* call, UINT start, UINT count, ID3D11SamplerState** samplers);
  void GetConstantBuffers(Stage stage, const char* call, UINT start, UINT count, ID3D11Buffer** buffers);
  // Runs a draw the caller has journaled.
  void RunDraw(const char* call, const DrawArgs& draw);

  D3D11_DEVICE_CONTEXT_TYPE m_type;
  UINT m_flags;
  PipelineBindings m_bindings;
  DrawResourceCache m_drawResources;
  // The views bound as outputs (targets, compute views, depth), held by m_bindings. Each view bound
  // for reading is checked against them, which is far more often than they change.
  std::array<const ViewCore*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT + D3D11_PS_CS_UAV_REGISTER_COUNT + 1> m_outputs{};
  size_t m_outputCount = 0;
  std::vector<InternalRef<Query>> m_activeQueries;
};

}  // namespace d3d11sw
