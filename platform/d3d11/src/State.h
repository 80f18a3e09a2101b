// Pipeline state objects, input layouts and queries.
#pragma once

#include <string>
#include <vector>

#include "Object.h"
#include "SwProgramContainer.h"

namespace d3d11sw {

template <class Interface, class Desc>
class StateObject final : public DeviceChild<Interface> {
 public:
  StateObject(Device* device, const Desc& desc) : RefCounted(device, true), m_desc(desc) {}
  void STDMETHODCALLTYPE GetDesc(Desc* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }
  const Desc& Get() const { return m_desc; }

 private:
  Desc m_desc;
};

using BlendState = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using DepthStencilState = StateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using RasterizerState = StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using SamplerState = StateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;

// Validation of the state descriptions; S_OK or E_INVALIDARG.
HRESULT CheckBlendDesc(const D3D11_BLEND_DESC* desc);
HRESULT CheckDepthStencilDesc(const D3D11_DEPTH_STENCIL_DESC* desc);
HRESULT CheckRasterizerDesc(const D3D11_RASTERIZER_DESC* desc);
HRESULT CheckSamplerDesc(const D3D11_SAMPLER_DESC* desc);

// The vertex elements of an input layout, with their semantic names copied.
class InputLayout final : public DeviceChild<ID3D11InputLayout> {
 public:
  // Refused when an input of the program's signature has no element.
  static HRESULT Create(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                        const swprog::ProgramInfo& program, ID3D11InputLayout** ppLayout);
  struct Element {
    std::string semanticName;
    D3D11_INPUT_ELEMENT_DESC desc;  // SemanticName points into semanticName
  };
  const std::vector<Element>& Elements() const { return m_elements; }
  // The element feeding a program input (semantic names compare without case), or null.
  const Element* Find(const std::string& semantic, UINT index) const;

 private:
  explicit InputLayout(Device* device) : RefCounted(device, true) {}
  std::vector<Element> m_elements;
};

// Occlusion and event queries. The occlusion count sums the samples that passed the depth and
// stencil tests of the draws between Begin and End (pixels times the target's sample count).
class Query final : public DeviceChild<ID3D11Query> {
 public:
  static HRESULT Create(Device* device, const D3D11_QUERY_DESC* desc, ID3D11Query** ppQuery);
  UINT STDMETHODCALLTYPE GetDataSize() override;
  void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }

  enum class Phase { kIdle, kBuilding, kIssued };
  const D3D11_QUERY_DESC& Desc() const { return m_desc; }
  Phase phase = Phase::kIdle;
  UINT64 samples = 0;
  UINT pendingPolls = 0;

 private:
  Query(Device* device, const D3D11_QUERY_DESC& desc) : RefCounted(device, true), m_desc(desc) {}
  D3D11_QUERY_DESC m_desc;
};

}  // namespace d3d11sw
