/*
 * Validates descriptions of blend, depth-stencil, rasterizer and sampler state, and builds input
 * layouts and queries. The Check functions keep no state and reduce each description to range
 * tests on its enum fields, built from the small predicates below. The two Create functions share
 * one order: validate everything, answer S_FALSE if there is no out pointer, then allocate, so the
 * out pointer is written only on success. A layout owns its elements and their names, and Find
 * later matches program inputs against them by the same name comparison that Create used.
 */
#include "State.h"

#include <cctype>
#include <cstring>
#include <new>

#include "Device.h"
#include "Format.h"

namespace d3d11sw {
namespace {

bool InRange(int value, int lo, int hi) { return value >= lo && value <= hi; }

// Two ranges are needed because the enum has a gap: 1 to 11 and 14 to 19 are defined, so 12 and 13
// are refused.
bool ValidBlend(D3D11_BLEND b) {
  return InRange(b, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_ALPHA_SAT) ||
         InRange(b, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_INV_SRC1_ALPHA);
}
// Colour factors may not be used for alpha.
bool ValidAlphaBlend(D3D11_BLEND b) {
  return ValidBlend(b) && b != D3D11_BLEND_SRC_COLOR && b != D3D11_BLEND_INV_SRC_COLOR && b != D3D11_BLEND_DEST_COLOR &&
         b != D3D11_BLEND_INV_DEST_COLOR && b != D3D11_BLEND_SRC1_COLOR && b != D3D11_BLEND_INV_SRC1_COLOR;
}
bool ValidOp(D3D11_BLEND_OP op) { return InRange(op, D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_MAX); }
bool ValidFunc(D3D11_COMPARISON_FUNC f) { return InRange(f, D3D11_COMPARISON_NEVER, D3D11_COMPARISON_ALWAYS); }
bool ValidStencilOp(D3D11_STENCIL_OP op) { return InRange(op, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_DECR); }
bool ValidFace(const D3D11_DEPTH_STENCILOP_DESC& f) {
  return ValidStencilOp(f.StencilFailOp) && ValidStencilOp(f.StencilDepthFailOp) && ValidStencilOp(f.StencilPassOp) &&
         ValidFunc(f.StencilFunc);
}

constexpr D3D11_FILTER kFilters[] = {
    D3D11_FILTER_MIN_MAG_MIP_POINT,
    D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR,
    D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
    D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR,
    D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT,
    D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
    D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
    D3D11_FILTER_MIN_MAG_MIP_LINEAR,
    D3D11_FILTER_ANISOTROPIC,
};
constexpr UINT kComparisonBit = 0x80;

// The comparison bit is stripped before the lookup, so 0x95 (comparison, all linear) is found as
// 0x15. Other high bits stay in the base: 0x115, a minimum filter, matches no entry and is
// refused.
bool ValidFilter(D3D11_FILTER filter) {
  const auto base = static_cast<D3D11_FILTER>(filter & ~kComparisonBit);
  for (D3D11_FILTER f : kFilters) {
    if (f == base && (filter & ~(kComparisonBit | 0x55u)) == 0) return true;
  }
  return false;
}

}  // namespace

// Without independent blending only target 0 is read, so the other seven may hold anything.
HRESULT CheckBlendDesc(const D3D11_BLEND_DESC* desc) {
  if (desc == nullptr) return E_INVALIDARG;
  const int targets = desc->IndependentBlendEnable ? 8 : 1;
  for (int i = 0; i < targets; ++i) {
    const D3D11_RENDER_TARGET_BLEND_DESC& t = desc->RenderTarget[i];
    // The write mask is checked even with blending off, since it applies either way; the factors
    // and operations count only for a target that blends.
    if (t.RenderTargetWriteMask > D3D11_COLOR_WRITE_ENABLE_ALL) return E_INVALIDARG;
    if (!t.BlendEnable) continue;
    if (!ValidBlend(t.SrcBlend) || !ValidBlend(t.DestBlend) || !ValidOp(t.BlendOp) ||
        !ValidAlphaBlend(t.SrcBlendAlpha) || !ValidAlphaBlend(t.DestBlendAlpha) || !ValidOp(t.BlendOpAlpha)) {
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

// The enable flags are not consulted: a comparison function or stencil operation of 0 is refused
// even when its test is off.
HRESULT CheckDepthStencilDesc(const D3D11_DEPTH_STENCIL_DESC* desc) {
  if (desc == nullptr) return E_INVALIDARG;
  if (!InRange(desc->DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_DEPTH_WRITE_MASK_ALL)) return E_INVALIDARG;
  if (!ValidFunc(desc->DepthFunc) || !ValidFace(desc->FrontFace) || !ValidFace(desc->BackFace)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CheckRasterizerDesc(const D3D11_RASTERIZER_DESC* desc) {
  if (desc == nullptr) return E_INVALIDARG;
  if (!InRange(desc->FillMode, D3D11_FILL_WIREFRAME, D3D11_FILL_SOLID)) return E_INVALIDARG;
  if (!InRange(desc->CullMode, D3D11_CULL_NONE, D3D11_CULL_BACK)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CheckSamplerDesc(const D3D11_SAMPLER_DESC* desc) {
  if (desc == nullptr || !ValidFilter(desc->Filter)) return E_INVALIDARG;
  for (D3D11_TEXTURE_ADDRESS_MODE mode : {desc->AddressU, desc->AddressV, desc->AddressW}) {
    if (!InRange(mode, D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE)) return E_INVALIDARG;
  }
  // A comparison function is read only by comparison filters; others may leave it 0.
  const bool comparison = (desc->Filter & kComparisonBit) != 0;
  if (comparison ? !ValidFunc(desc->ComparisonFunc) : !(desc->ComparisonFunc == 0 || ValidFunc(desc->ComparisonFunc))) {
    return E_INVALIDARG;
  }
  // All four bits must be set: linear filtering (0x15) shares three of them but lacks 0x40.
  const bool anisotropic = (desc->Filter & 0x55u) == 0x55u;
  // An anisotropic filter needs 1 to 16. Other filters may leave 0, but the next line still holds
  // them to the upper limit.
  if (anisotropic && !InRange(static_cast<int>(desc->MaxAnisotropy), 1, D3D11_REQ_MAXANISOTROPY)) return E_INVALIDARG;
  if (desc->MaxAnisotropy > D3D11_REQ_MAXANISOTROPY) return E_INVALIDARG;
  if (desc->MinLOD != desc->MinLOD || desc->MaxLOD != desc->MaxLOD) return E_INVALIDARG;  // NaN
  return S_OK;
}

namespace {

// Compares without case. Both names must end together: "TEXCOORD" against "texcoord1" leaves the
// loop at i = 8, where b still has '1', and fails. The casts matter because tolower is undefined
// for negative char values.
bool SameSemantic(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

// Returns the first match in declaration order, so a duplicate semantic is shadowed. The pointer
// goes into m_elements and lasts no longer than the layout.
const InputLayout::Element* InputLayout::Find(const std::string& semantic, UINT index) const {
  for (const Element& element : m_elements) {
    if (element.desc.SemanticIndex == index && SameSemantic(semantic, element.semanticName.c_str())) return &element;
  }
  return nullptr;
}

HRESULT InputLayout::Create(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                            const swprog::ProgramInfo& program, ID3D11InputLayout** ppLayout) {
  if (count > D3D11_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT || (count > 0 && elements == nullptr)) {
    return E_INVALIDARG;
  }
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    // The classification is read as a number: callers may hand any 32-bit value.
    int classification;
    std::memcpy(&classification, &e.InputSlotClass, sizeof(classification));
    const FormatInfo& format = GetFormatInfo(e.Format);
    // The null name test must come before the signature loop, which reads every name. A step rate
    // belongs to per-instance data, so per-vertex elements must leave it 0.
    if (e.SemanticName == nullptr || e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT ||
        !(format.support & D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER) ||
        !InRange(classification, D3D11_INPUT_PER_VERTEX_DATA, D3D11_INPUT_PER_INSTANCE_DATA) ||
        (classification == D3D11_INPUT_PER_VERTEX_DATA && e.InstanceDataStepRate != 0)) {
      return E_INVALIDARG;
    }
  }
  // Each program input needs an element with its name and index; elements that no input uses are
  // accepted.
  for (const swprog::InputElement& input : program.inputs) {
    bool found = false;
    for (UINT i = 0; i < count && !found; ++i) {
      found = elements[i].SemanticIndex == input.index && SameSemantic(input.semantic, elements[i].SemanticName);
    }
    if (!found) return E_INVALIDARG;
  }
  // With no out pointer the call only validates: S_FALSE says that the arguments passed and
  // nothing was created.
  if (ppLayout == nullptr) return S_FALSE;
  auto* layout = new (std::nothrow) InputLayout(device);
  if (layout == nullptr) return E_OUTOFMEMORY;
  layout->m_elements.resize(count);
  for (UINT i = 0; i < count; ++i) {
    Element& element = layout->m_elements[i];
    element.semanticName = elements[i].SemanticName;
    // This copy still holds the caller's name pointer until the loop below redirects it to the
    // layout's own string. Short strings may keep their characters inside the object, so moving an
    // element could invalidate that pointer.
    element.desc = elements[i];
  }
  // Names are pointed at only after the vector stopped growing.
  for (Element& element : layout->m_elements) element.desc.SemanticName = element.semanticName.c_str();
  *ppLayout = layout;
  return S_OK;
}

// The kind is judged before the predicate hint, so a timestamp query with the hint gets E_NOTIMPL,
// while an event or occlusion query with it gets E_INVALIDARG.
HRESULT Query::Create(Device* device, const D3D11_QUERY_DESC* desc, ID3D11Query** ppQuery) {
  if (desc == nullptr || (desc->MiscFlags & ~UINT{D3D11_QUERY_MISC_PREDICATEHINT})) return E_INVALIDARG;
  if (desc->Query != D3D11_QUERY_EVENT && desc->Query != D3D11_QUERY_OCCLUSION) {
    // The other kinds are real platform queries that this device does not offer.
    return InRange(desc->Query, D3D11_QUERY_TIMESTAMP, D3D11_QUERY_SO_OVERFLOW_PREDICATE) ? E_NOTIMPL : E_INVALIDARG;
  }
  if (desc->MiscFlags != 0) return E_INVALIDARG;  // the hint belongs to predicates
  if (ppQuery == nullptr) return S_FALSE;
  auto* query = new (std::nothrow) Query(device, *desc);
  if (query == nullptr) return E_OUTOFMEMORY;
  *ppQuery = query;
  return S_OK;
}

// An occlusion result is a 64-bit sample count (8 bytes), an event result a BOOL (4 bytes).
UINT Query::GetDataSize() { return m_desc.Query == D3D11_QUERY_OCCLUSION ? sizeof(UINT64) : sizeof(BOOL); }

}  // namespace d3d11sw
