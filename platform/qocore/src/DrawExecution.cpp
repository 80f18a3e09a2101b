/*
 * Plays recorded draws back on the Direct3D 11 immediate context. ExecuteDraw sends an event to
 * Run or RunIndirect and counts the outcome. Both follow one path: pick a program for the
 * technique, check the geometry, decode the engine's state words into device descriptions, find
 * the views of outputs and textures, then fetch cached objects and draw. Their failure returns
 * come before the first context call, so a refused draw changes no binding. DrawObjects holds the
 * shared objects under one mutex, kept by the caller through the draw; ReleaseDrawObjects empties
 * it and then the compute cache.
 */
#include "DrawExecution.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Execution.h"
#include "NativeDevice.h"
#include "SwProgramContainer.h"
#include "qocore/Canvas.h"
#include "qocore/Texture.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "qocore/Compute.h"
#include "qoprograms/EnginePrograms.h"
#include "qoprograms/ParticlePrograms.h"

namespace Qo::GE::detail {

namespace {

using Eva::EmGenericProgram;

// ---- state words ----------------------------------------------------------------------------

// Blend factors and operations by the nibble of a blend half; 0 (also every entry not listed)
// marks a nibble outside the tables.
constexpr auto kNoFactor = static_cast<D3D11_BLEND>(0);
// Zero can serve as the marker because the device's blend factors and operations start at 1.
constexpr auto kNoOp = static_cast<D3D11_BLEND_OP>(0);
// The nibble is the index: 1 is one, 2 is zero, 6 is source alpha. Entries 12 to 15 are left out
// and so are zero, which is kNoFactor.
constexpr D3D11_BLEND kBlendFactors[16] = {kNoFactor,
                                           D3D11_BLEND_ONE,
                                           D3D11_BLEND_ZERO,
                                           D3D11_BLEND_SRC_COLOR,
                                           D3D11_BLEND_INV_SRC_COLOR,
                                           D3D11_BLEND_INV_SRC_ALPHA,
                                           D3D11_BLEND_SRC_ALPHA,
                                           D3D11_BLEND_DEST_COLOR,
                                           D3D11_BLEND_INV_DEST_COLOR,
                                           D3D11_BLEND_DEST_ALPHA,
                                           D3D11_BLEND_INV_DEST_ALPHA,
                                           D3D11_BLEND_SRC_ALPHA_SAT};
constexpr D3D11_BLEND_OP kBlendOps[16] = {kNoOp,
                                          kNoOp,
                                          D3D11_BLEND_OP_ADD,
                                          D3D11_BLEND_OP_SUBTRACT,
                                          D3D11_BLEND_OP_REV_SUBTRACT,
                                          D3D11_BLEND_OP_MIN,
                                          D3D11_BLEND_OP_MAX};

// The alpha half reads colour factors as their alpha counterparts.
D3D11_BLEND AlphaFactor(D3D11_BLEND factor) {
  // Direct3D does not accept colour factors in the alpha fields, so creating the blend state would
  // fail without this mapping. Factors that are already alpha, one or zero pass unchanged.
  switch (factor) {
    case D3D11_BLEND_SRC_COLOR:
      return D3D11_BLEND_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_COLOR:
      return D3D11_BLEND_INV_SRC_ALPHA;
    case D3D11_BLEND_DEST_COLOR:
      return D3D11_BLEND_DEST_ALPHA;
    case D3D11_BLEND_INV_DEST_COLOR:
      return D3D11_BLEND_INV_DEST_ALPHA;
    default:
      return factor;
  }
}

struct BlendHalf {
  D3D11_BLEND source, destination;
  D3D11_BLEND_OP op;
};

std::optional<BlendHalf> DecodeHalf(uint32_t half) {
  // A half is source, operation and destination, one nibble each from bit 8 down. 0x0625 reads
  // source 6, operation 2, destination 5: source alpha, add, inverse source alpha. A half with its
  // top nibble set is refused.
  if (half > 0x0FFF) return std::nullopt;
  const BlendHalf decoded{kBlendFactors[(half >> 8) & 0xF], kBlendFactors[half & 0xF], kBlendOps[(half >> 4) & 0xF]};
  if (decoded.source == kNoFactor || decoded.destination == kNoFactor || decoded.op == kNoOp) return std::nullopt;
  return decoded;
}

// The replace half: source x one + destination x zero.
constexpr uint32_t kReplaceHalf = 0x0122;

// ---- device objects -------------------------------------------------------------------------

enum VertexProgramId { kPositionVs, kColourVs, kTexCoordVs, kToonCustomVs, kParticleRectVs, kVertexProgramCount };
// The values index kPixelDecls and the pixel_ cache, so a new program goes at the same place in
// the enum and the table. kNoPs has a null declaration, which Pixel does not read because it
// returns first.
enum PixelProgramId {
  kNoPs,
  kColourPs,
  kCopyPs,
  kCopyDepthPs,
  kConstantPs,
  kToonBlendPs,
  kToonAddPs,
  kToonMulPs,
  kParticleRectPs,
  kPixelProgramCount
};

const swprog::ProgramDecl* const kVertexDecls[kVertexProgramCount] = {
    &qoprograms::kPositionVertex, &qoprograms::kColourVertex, &qoprograms::kTexCoordVertex,
    &qoprograms::kToonCustomVertex, &qoprograms::kRectVertex};
const swprog::ProgramDecl* const kPixelDecls[kPixelProgramCount] = {
    nullptr,
    &qoprograms::kColourPixel,
    &qoprograms::kCopyPixel,
    &qoprograms::kCopyDepthPixel,
    &qoprograms::kConstantPixel,
    &qoprograms::kToonBlendPixel,
    &qoprograms::kToonBlendAddPixel,
    &qoprograms::kToonBlendMulPixel,
    &qoprograms::kRectPixel};

// `stages`: how many texture stages (from 0) the pixel program samples. `depthStage`: the stage
// whose texture the pixel program samples for the pixel's depth, -1 for none.
struct GenericRoute {
  EmGenericProgram program;
  VertexProgramId vertex;
  PixelProgramId pixel;
  int stages;
  int depthStage = -1;
};
// Found by program value. The order does not matter as long as a program appears once; with two
// entries Run would take the later.
constexpr GenericRoute kRoutes[] = {
    {EmGenericProgram::DepthOnly, kPositionVs, kNoPs, 0},
    {EmGenericProgram::CopyStage0, kTexCoordVs, kCopyPs, 1},
    {EmGenericProgram::VertexColour, kColourVs, kColourPs, 0},
    {EmGenericProgram::ConstantColour, kPositionVs, kConstantPs, 0},
};

// The named techniques the stand-in has programs for; every other name is recorded only.
struct NamedRoute {
  const char* name;
  GenericRoute route;
};
// Compared with strcmp, so case and full length must match. The two entries on kToonCustomVs also
// need a vertex colour, which Run checks.
constexpr NamedRoute kNamedRoutes[] = {
    {"DTMAP_BLEND", {EmGenericProgram::None, kTexCoordVs, kToonBlendPs, 2}},
    {"DTMAP_BLEND_CST_ADD", {EmGenericProgram::None, kToonCustomVs, kToonAddPs, 2}},
    {"DTMAP_BLEND_CST_MUL", {EmGenericProgram::None, kToonCustomVs, kToonMulPs, 2}},
    // The frame's copies (the post-effect result into the frame, the post-effect depth into the
    // low-resolution layers): stage 0 sampled over the drawn rectangle into the bound targets,
    // under the draw's blend, masks and tests. The colour-and-depth copy also takes each pixel's
    // depth from the depth canvas the frame binds to stage 10, through the draw's depth test and
    // write (see Run for a draw without that texture).
    {"COPY_COLOR_SRT", {EmGenericProgram::None, kTexCoordVs, kCopyPs, 1}},
    {"COPY_COLOR_DEPTH_SRT",
     {EmGenericProgram::None, kTexCoordVs, kCopyDepthPs, 1, static_cast<int>(qoprograms::kCopyDepthStage)}},
};

// One register is four floats, 16 bytes. UpdateSubresource copies this whole size, so the register
// arrays handed to it must be at least as long.
constexpr UINT kRegisterFileBytes = Eva::EmGeDeviceContext::kConstantRegisters * 16;

// The device objects of the draws, made on first use and kept until the device goes. The
// software device does not share state objects between equal descriptions, so they are cached
// here by description.
class DrawObjects {
 public:
  static DrawObjects& Get() {
    static DrawObjects* objects = new DrawObjects();
    return *objects;
  }

  // The methods do not lock. Run and RunIndirect hold this from the first object they fetch to the
  // end of the draw, which also keeps another draw from overwriting the shared constant buffers in
  // between.
  std::mutex mutex;

  void Release() {
    // The arrays and the constant buffers are not cleared below as the maps are, so making them
    // again depends on SafeRelease leaving null behind. vertexBlobs_ keeps its bytes until Vertex
    // rewrites them.
    for (auto& program : vertex_) SafeRelease(program);
    for (auto& program : pixel_) SafeRelease(program);
    for (auto& [key, layout] : layouts_) SafeRelease(layout);
    for (auto& [key, state] : blends_) SafeRelease(state);
    for (auto& [key, state] : depths_) SafeRelease(state);
    for (auto& [key, state] : rasterizers_) SafeRelease(state);
    for (auto& [key, state] : samplers_) SafeRelease(state);
    layouts_.clear();
    blends_.clear();
    depths_.clear();
    rasterizers_.clear();
    samplers_.clear();
    SafeRelease(vsConstants_);
    SafeRelease(psConstants_);
    SafeRelease(alphaTest_);
  }

  ID3D11VertexShader* Vertex(ID3D11Device* device, VertexProgramId id) {
    if (vertex_[id] == nullptr) {
      const std::vector<uint8_t> blob = swprog::WriteProgram(swprog::DescribeProgram(*kVertexDecls[id], {}));
      // Kept because CreateInputLayout checks the elements against the program's input signature.
      // Vertex must therefore have run for an id before Layout is called with it.
      vertexBlobs_[id] = blob;
      if (FAILED(device->CreateVertexShader(blob.data(), blob.size(), nullptr, &vertex_[id]))) vertex_[id] = nullptr;
    }
    return vertex_[id];
  }

  // Null for the pixel program of a depth-only draw as well; `made` tells the two apart.
  ID3D11PixelShader* Pixel(ID3D11Device* device, PixelProgramId id, bool& made) {
    made = id == kNoPs;
    if (id == kNoPs) return nullptr;
    if (pixel_[id] == nullptr) {
      const std::vector<uint8_t> blob = swprog::WriteProgram(swprog::DescribeProgram(*kPixelDecls[id], {}));
      if (FAILED(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &pixel_[id]))) pixel_[id] = nullptr;
    }
    made = pixel_[id] != nullptr;
    return pixel_[id];
  }

  // Position, packed colour and first texture coordinate of a declaration, as far as it has
  // them. The colour is read as four bytes in memory order (B, G, R, A); the colour program puts
  // them in place.
  ID3D11InputLayout* Layout(ID3D11Device* device, VertexProgramId id, const Eva::EmVertexLayout& layout) {
    // The declaration's number stands for its offsets: a second layout with the same number gets
    // the first one's input layout, so the offsets behind a number must not change while the cache
    // lives. The program is part of the key because its signature was checked at creation.
    const auto key = std::make_pair(static_cast<int>(id), layout.declaration);
    auto found = layouts_.find(key);
    if (found != layouts_.end()) return found->second;
    D3D11_INPUT_ELEMENT_DESC elements[3];
    UINT count = 0;
    // Position is taken as three floats at the start of the vertex, whatever the declaration. A
    // negative offset below means the declaration lacks that part.
    elements[count++] = {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    if (layout.colourOffset >= 0) {
      elements[count++] = {"COLOR",
                           0,
                           DXGI_FORMAT_R8G8B8A8_UNORM,
                           0,
                           static_cast<UINT>(layout.colourOffset),
                           D3D11_INPUT_PER_VERTEX_DATA,
                           0};
    }
    if (layout.texCoordOffset >= 0) {
      elements[count++] = {"TEXCOORD",
                           0,
                           DXGI_FORMAT_R32G32_FLOAT,
                           0,
                           static_cast<UINT>(layout.texCoordOffset),
                           D3D11_INPUT_PER_VERTEX_DATA,
                           0};
    }
    ID3D11InputLayout* made = nullptr;
    const std::vector<uint8_t>& blob = vertexBlobs_[id];
    if (FAILED(device->CreateInputLayout(elements, count, blob.data(), blob.size(), &made))) return nullptr;
    layouts_[key] = made;
    return made;
  }

  ID3D11BlendState* Blend(ID3D11Device* device, const D3D11_BLEND_DESC& desc) {
    return Cached(blends_, Key(desc), [&](ID3D11BlendState** out) { return device->CreateBlendState(&desc, out); });
  }
  ID3D11DepthStencilState* Depth(ID3D11Device* device, const D3D11_DEPTH_STENCIL_DESC& desc) {
    return Cached(depths_, Key(desc),
                  [&](ID3D11DepthStencilState** out) { return device->CreateDepthStencilState(&desc, out); });
  }
  ID3D11RasterizerState* Rasterizer(ID3D11Device* device, D3D11_CULL_MODE cull) {
    // The zeroed rest leaves clockwise triangles as front faces and the scissor test off. As the
    // cull mode is the one thing that varies, it is enough as key.
    D3D11_RASTERIZER_DESC desc{};
    desc.FillMode = D3D11_FILL_SOLID;
    desc.CullMode = cull;
    desc.DepthClipEnable = TRUE;
    return Cached(rasterizers_, static_cast<int>(cull),
                  [&](ID3D11RasterizerState** out) { return device->CreateRasterizerState(&desc, out); });
  }
  ID3D11SamplerState* Sampler(ID3D11Device* device, const D3D11_SAMPLER_DESC& desc) {
    return Cached(samplers_, Key(desc),
                  [&](ID3D11SamplerState** out) { return device->CreateSamplerState(&desc, out); });
  }

  // The register files and the alpha-test record, as constant buffers.
  bool Constants(ID3D11Device* device, ID3D11Buffer*& vs, ID3D11Buffer*& ps, ID3D11Buffer*& alpha) {
    // Makes a buffer on first need and reports whether it exists. The chain below stops at the
    // first failure, yet the outputs are still assigned, so the caller must go by the result and
    // not by the pointers.
    auto make = [&](ID3D11Buffer*& buffer, UINT bytes) {
      if (buffer != nullptr) return true;
      const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
      if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer))) buffer = nullptr;
      return buffer != nullptr;
    };
    const bool made = make(vsConstants_, kRegisterFileBytes) && make(psConstants_, kRegisterFileBytes) &&
                      make(alphaTest_, qoprograms::kAlphaTestBytes);
    vs = vsConstants_, ps = psConstants_, alpha = alphaTest_;
    return made;
  }

 private:
  // Descriptions are keyed by their bytes; the builders zero them whole first, padding included.
  // A string holds the bytes: g++ 12 at -O3 warns falsely on ordering maps keyed by byte vectors.
  using DescKey = std::string;
  template <class Desc>
  static DescKey Key(const Desc& desc) {
    // The length is passed because descriptions contain zero bytes, at which a plain C string
    // would end.
    return DescKey(reinterpret_cast<const char*>(&desc), sizeof desc);
  }
  template <class Map, class Key, class Make>
  static typename Map::mapped_type Cached(Map& map, const Key& key, Make make) {
    // Looks up by key and creates on a miss. Failed creations are returned as null and not stored,
    // so a later draw tries again.
    auto found = map.find(key);
    if (found != map.end()) return found->second;
    typename Map::mapped_type made = nullptr;
    if (FAILED(make(&made))) return nullptr;
    map.emplace(key, made);
    return made;
  }

  ID3D11VertexShader* vertex_[kVertexProgramCount] = {};
  std::vector<uint8_t> vertexBlobs_[kVertexProgramCount];
  ID3D11PixelShader* pixel_[kPixelProgramCount] = {};
  std::map<std::pair<int, int32_t>, ID3D11InputLayout*> layouts_;
  std::map<DescKey, ID3D11BlendState*> blends_;
  std::map<DescKey, ID3D11DepthStencilState*> depths_;
  std::map<int, ID3D11RasterizerState*> rasterizers_;
  std::map<DescKey, ID3D11SamplerState*> samplers_;
  ID3D11Buffer* vsConstants_ = nullptr;
  ID3D11Buffer* psConstants_ = nullptr;
  ID3D11Buffer* alphaTest_ = nullptr;
};

// ---- the draw -------------------------------------------------------------------------------

// Texture filters as the engine numbers them: 0 none, 1 point, 2 linear, 3 anisotropic. A mip
// filter of 0 samples the top level only.
bool DecodeFilter(int32_t min, int32_t mag, int32_t mip, D3D11_SAMPLER_DESC& desc) {
  // Anisotropic is allowed for minifying and magnifying but not between mips. A filter of 0 for
  // min or mag passes and samples like point, since only 2 adds a bit below.
  if (min < 0 || min > 3 || mag < 0 || mag > 3 || mip < 0 || mip > 2) return false;
  if (min == 3 || mag == 3) {
    desc.Filter = D3D11_FILTER_ANISOTROPIC;
  } else {
    // Device filter bits: 0x10 linear minification, 0x4 linear magnification, 0x1 linear between
    // mips. Min, mag and mip of 2, 2, 2 give 0x15, linear throughout; 2, 1, 0 gives 0x10.
    UINT filter = 0;
    if (min == 2) filter |= 0x10;
    if (mag == 2) filter |= 0x4;
    if (mip == 2) filter |= 0x1;
    desc.Filter = static_cast<D3D11_FILTER>(filter);
  }
  // Overwrites the level range, so callers must set MinLOD and MaxLOD before this call, as
  // StageSampler does.
  if (mip == 0) desc.MinLOD = desc.MaxLOD = 0.0f;
  return true;
}

// Addressing as the engine numbers it: 1 wrap, 2 mirror, 3 clamp, 4 border, 5 mirror once.
bool DecodeAddress(int32_t mode, D3D11_TEXTURE_ADDRESS_MODE& out) {
  // The numbers equal the device's address modes, so the checked value can be cast. `out` is left
  // alone on failure.
  if (mode < 1 || mode > 5) return false;
  out = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(mode);
  return true;
}

// The sampler of a texture stage: the engine sampler bound to that register of the pixel stage,
// else the stage's own filter and addressing words.
bool StageSampler(const StandIn::StateSnapshot& state, int stageIndex, D3D11_SAMPLER_DESC& desc) {
  std::memset(&desc, 0, sizeof desc);
  desc.MaxAnisotropy = 1;
  desc.MaxLOD = 3.402823466e+38f;
  const uint32_t handle = state.samplers[kPixelStage][stageIndex];
  SamplerCreationDesc engine{};
  Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance();
  // No handle, no pool or a handle the pool has no description for: each leads to the stage's own
  // words below.
  if (handle != Eva::EmSamplerMemoryPool::kNone && pool != nullptr && pool->GetDesc(handle, engine)) {
    // Written to catch NaN as well: a comparison with NaN is false, so its negation refuses, and a
    // bias that differs from itself is NaN.
    if (!(engine.minLod <= engine.maxLod) || engine.mipLodBias != engine.mipLodBias) return false;
    desc.MinLOD = engine.minLod;
    desc.MaxLOD = engine.maxLod;
    desc.MipLODBias = engine.mipLodBias;
    // Direct3D takes 1 to 16 here; 0 from the engine becomes 1 and 32 becomes 16.
    desc.MaxAnisotropy = static_cast<UINT>(std::clamp(engine.maxAnisotropy, 1, 16));
    const std::array<float, 4> border = UnpackColour(engine.borderColour);
    std::copy(border.begin(), border.end(), desc.BorderColor);
    return DecodeFilter(engine.minFilter, engine.magFilter, engine.mipFilter, desc) &&
           DecodeAddress(engine.addressU, desc.AddressU) && DecodeAddress(engine.addressV, desc.AddressV) &&
           DecodeAddress(engine.addressW, desc.AddressW);
  }
  const StandIn::TextureStageState& stage = state.stages[stageIndex];
  desc.MaxAnisotropy = static_cast<UINT>(std::clamp(stage.anisotropy, 1, 16));
  // The stage words read here address U and V, and the zero left by memset is no address mode, so
  // clamp fills W. The border colour stays zero, transparent black.
  desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  return DecodeFilter(stage.minFilter, stage.magFilter, stage.mipFilter, desc) &&
         DecodeAddress(stage.addressU, desc.AddressU) && DecodeAddress(stage.addressV, desc.AddressV);
}

bool BuildBlend(const Eva::EmRenderStateShadow& r, D3D11_BLEND_DESC& desc) {
  std::memset(&desc, 0, sizeof desc);
  // Without this the device would use target 0's blend for the other targets and ignore word 1.
  desc.IndependentBlendEnable = TRUE;
  for (int target = 0; target < 3; ++target) {
    // Word 0 blends target 0, word 1 the others; target 0 takes both of its masks.
    const uint32_t mask = target == 0 ? (r.colorMask & r.colorMaskMrt[0]) : r.colorMaskMrt[target];
    // With colorMask 0xF and colorMaskMrt[0] 0x7, target 0 writes colour but not alpha; targets 1
    // and 2 look at their own mask alone. One undecodable word refuses the draw even if no output
    // is bound to that target.
    const std::optional<D3D11_RENDER_TARGET_BLEND_DESC> blend = DecodeBlend(r.blend[target == 0 ? 0 : 1], mask);
    if (!blend) return false;
    std::memcpy(&desc.RenderTarget[target], &*blend, sizeof *blend);
  }
  return true;
}

bool BuildDepthStencil(const Eva::EmRenderStateShadow& r, D3D11_DEPTH_STENCIL_DESC& desc) {
  std::memset(&desc, 0, sizeof desc);
  const auto depthFunc = DecodeComparison(r.zFunc);
  const auto stencilFunc = DecodeComparison(r.stencilCmp);
  const auto fail = DecodeStencilOp(r.stencilOps[0]);
  const auto depthFail = DecodeStencilOp(r.stencilOps[1]);
  const auto pass = DecodeStencilOp(r.stencilOps[2]);
  // The words are checked even when the depth or stencil test is off, so a bad comparison refuses
  // the draw in that case too.
  if (!depthFunc || !stencilFunc || !fail || !depthFail || !pass) return false;
  desc.DepthEnable = r.zTest != 0;
  desc.DepthWriteMask = r.zWrite != 0 ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  desc.DepthFunc = *depthFunc;
  desc.StencilEnable = r.stencilEnable != 0;
  // The device keeps eight stencil bits, so higher bits of the masks are dropped: 0x1FF becomes
  // 0xFF.
  desc.StencilReadMask = static_cast<UINT8>(r.stencilMaskA & 0xFF);
  desc.StencilWriteMask = static_cast<UINT8>(r.stencilMaskB & 0xFF);
  desc.FrontFace.StencilFailOp = *fail;
  desc.FrontFace.StencilDepthFailOp = *depthFail;
  desc.FrontFace.StencilPassOp = *pass;
  desc.FrontFace.StencilFunc = *stencilFunc;
  desc.BackFace = desc.FrontFace;
  return true;
}

// The vertices as the device reads them: a fan becomes a list (the device draws lists and
// strips). Empty for a primitive type the device cannot draw.
bool Topology(int64_t type, int64_t count, const std::vector<std::byte>& data, uint32_t stride,
              D3D11_PRIMITIVE_TOPOLOGY& topology, std::vector<std::byte>& vertices, UINT& vertexCount) {
  // Whole vertices in the data; a partial one at the end is not counted. The stride must not be 0.
  const size_t available = data.size() / stride;
  switch (type) {
    case 1:
      topology = D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
      break;
    case 4:
      topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
      break;
    case 5:
      topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
      break;
    case 6: {
      topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
      if (available < static_cast<size_t>(count) + 2) return false;
      vertices.resize(static_cast<size_t>(count) * 3 * stride);
      std::byte* out = vertices.data();
      // Triangle i takes vertices 0, i and i + 1: two triangles over vertices 0 to 3 become 0 1 2,
      // 0 2 3, six vertices. That is why `count` triangles need count + 2 vertices in the data.
      for (int64_t i = 1; i <= count; ++i) {
        for (int64_t v : {int64_t{0}, i, i + 1}) {
          std::memcpy(out, data.data() + v * stride, stride);
          out += stride;
        }
      }
      vertexCount = static_cast<UINT>(count * 3);
      return true;
    }
    default:
      return false;  // lines: the device rasterizes none
  }
  vertices = data;
  // For points, lists and strips the data decides how many vertices are drawn, not `count`: 100
  // bytes at stride 20 give 5. No vertex at all is refused.
  vertexCount = static_cast<UINT>(available);
  return vertexCount > 0;
}

// The geometry an indexed, instanced draw copied at record time (index width and stride, the
// indices, the vertices from the lowest one named), with the indices made to count from that
// vertex.
struct IndexedStreams {
  uint32_t stride = 0;
  std::vector<uint32_t> indices;
  std::vector<std::byte> vertices;
};

// The data is laid out as two 32-bit words, the index width and the stride, then the indices, then
// the vertices. Sizes are tested before each read; on false the streams may be half filled and
// must not be used.
bool ReadIndexed(const Eva::CommandEntry& command, IndexedStreams& streams) {
  const std::vector<std::byte>& data = command.data;
  uint32_t header[2] = {};
  if (data.size() < sizeof header) return false;
  std::memcpy(header, data.data(), sizeof header);
  const uint32_t width = header[0];
  streams.stride = header[1];
  // The number of indices and the vertex added to each of them; signed 64-bit sums keep a negative
  // base from wrapping.
  const int64_t count = command.i[1], base = command.i[5];
  if ((width != 2 && width != 4) || streams.stride == 0 || count <= 0) return false;
  const size_t indexSpan = static_cast<size_t>(count) * width;
  if (data.size() < sizeof header + indexSpan) return false;
  std::vector<int64_t> named(static_cast<size_t>(count));
  for (size_t k = 0; k < named.size(); ++k) {
    uint32_t index = 0;
    std::memcpy(&index, data.data() + sizeof header + k * width, width);  // little-endian
    named[k] = base + index;
  }
  // With base 10 and indices 7, 5, 6 the named vertices are 17, 15, 16. The lowest is 15, so the
  // indices become 2, 0, 1 and the data must hold exactly three vertices, 15 to 17.
  const int64_t lowest = *std::min_element(named.begin(), named.end());
  const int64_t highest = *std::max_element(named.begin(), named.end());
  const size_t vertexSpan = static_cast<size_t>(highest - lowest + 1) * streams.stride;
  if (data.size() != sizeof header + indexSpan + vertexSpan) return false;
  streams.indices.resize(named.size());
  for (size_t k = 0; k < named.size(); ++k) streams.indices[k] = static_cast<uint32_t>(named[k] - lowest);
  streams.vertices.assign(data.begin() + static_cast<std::ptrdiff_t>(sizeof header + indexSpan), data.end());
  return true;
}

// Everything a draw binds; released when it goes.
struct Bound {
  // Run and RunIndirect just bind these views and neither add nor drop a reference. Null entries
  // are empty slots.
  ID3D11RenderTargetView* targets[3] = {};
  ID3D11DepthStencilView* depth = nullptr;
  ID3D11ShaderResourceView* textures[2] = {};
  ID3D11ShaderResourceView* depthTexture = nullptr;  // of the route's depth stage
};

// The device view of the texture bound to a stage: null for a stage without one; false when the
// stage names a texture that has no device object.
bool StageView(const StandIn::StateSnapshot& state, int stage, ID3D11ShaderResourceView*& view) {
  view = nullptr;
  const StandIn::TextureBinding& texture = state.stages[stage].texture;
  if (texture.kind == StandIn::TextureBinding::Address) return false;
  if (texture.kind == StandIn::TextureBinding::Container) {
    view = ContainerTextureView(texture.value, texture.index);
    return view != nullptr;
  }
  if (texture.kind == StandIn::TextureBinding::Canvas) {
    const Eva::EmCanvas* canvas = Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(static_cast<uint32_t>(texture.value));
    view = canvas == nullptr ? nullptr : canvas->GetTextureBuffer();
    return view != nullptr;
  }
  // No texture is no error: the slot stays empty and samples as zero.
  return true;
}

// Whether two views show the same resource.
bool SameResource(ID3D11View* a, ID3D11View* b) {
  // Two empty slots do not count as the same resource, so a missing depth buffer matches nothing.
  if (a == nullptr || b == nullptr) return false;
  ID3D11Resource *ra = nullptr, *rb = nullptr;
  a->GetResource(&ra);
  b->GetResource(&rb);
  const bool same = ra != nullptr && ra == rb;
  SafeRelease(ra);
  SafeRelease(rb);
  return same;
}

// Plays a direct or an indexed draw. Render state and registers come from the event's snapshot,
// while canvases, samplers and declarations are looked up by id at playback, so those must still
// exist then. The outcome tells how far the draw came: no program, refused input, missing device
// resources, shaders that could not be made, or Shaded.
DrawOutcome Run(const StandIn::SimEvent& event) {
  const NativeDeviceRecord record = NativeDevice::Get().Record();
  if (record.immediateContext == nullptr) return DrawOutcome::WithoutDevice;
  const StandIn::StateSnapshot& state = event.state;
  const Eva::EmRenderStateShadow& r = state.render;

  const EmGenericProgram program = Eva::EmTechniqueContainer::GetInstance()->GetProgram(state.drawTechnique);
  const GenericRoute* route = nullptr;
  for (const GenericRoute& candidate : kRoutes) {
    if (candidate.program == program) route = &candidate;
  }
  // Names are tried only for techniques the container gives no program, so a program without a
  // route ends as NoEngineProgram whatever its name.
  if (route == nullptr && program == EmGenericProgram::None) {
    const char* name = Eva::EmTechniqueContainer::GetInstance()->GetName(state.drawTechnique);
    for (const NamedRoute& named : kNamedRoutes) {
      if (name != nullptr && std::strcmp(name, named.name) == 0) route = &named.route;
    }
  }
  if (route == nullptr) return DrawOutcome::NoEngineProgram;

  // The vertices: the declaration in force when the draw was recorded must carry what the
  // program reads, and the stride must cover it. An indexed draw takes the declaration applied
  // before it; a direct draw recorded its own.
  const bool indexed = event.command.opcode == Eva::Opcode::DrawIndexedInstancedPrimitive;
  IndexedStreams streams;
  if (indexed && !ReadIndexed(event.command, streams)) return DrawOutcome::Refused;
  // Both kinds hold type and count in i[0] and i[1]. After that they differ: a direct draw has its
  // stride in i[2] and declaration in i[3], an indexed one its instance count in i[3] and base
  // vertex in i[5].
  const int64_t type = event.command.i[0], count = event.command.i[1];
  const uint32_t stride = indexed ? streams.stride : static_cast<uint32_t>(event.command.i[2]);
  const Eva::EmVertexLayout* layout = Eva::EmVsDeclContainer::GetLayout(
      indexed ? r.vertexDeclaration : static_cast<int32_t>(event.command.i[3]));
  // A wider stride is fine, the extra bytes are skipped; a narrower one would read part of the
  // next vertex.
  if (layout == nullptr || stride < layout->stride) return DrawOutcome::Refused;
  // An input layout that lacks an element the program reads cannot be created, so the missing
  // offset is caught here.
  if (route->vertex == kColourVs && layout->colourOffset < 0) return DrawOutcome::Refused;
  if (route->vertex == kTexCoordVs && layout->texCoordOffset < 0) return DrawOutcome::Refused;
  if (route->vertex == kToonCustomVs && (layout->colourOffset < 0 || layout->texCoordOffset < 0)) {
    return DrawOutcome::Refused;
  }
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  std::vector<std::byte> vertices;
  UINT vertexCount = 0;
  if (indexed) {
    // Lists and strips of triangles; the device rasterizes no points or lines here either.
    if (type != 4 && type != 5) return DrawOutcome::Refused;
    topology = type == 4 ? D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    vertices = std::move(streams.vertices);
  } else if (!Topology(type, count, event.command.data, stride, topology, vertices, vertexCount)) {
    return DrawOutcome::Refused;
  }

  D3D11_BLEND_DESC blendDesc;
  D3D11_DEPTH_STENCIL_DESC depthDesc;
  D3D11_SAMPLER_DESC samplerDescs[2]{}, depthSamplerDesc{};
  bool samplersDecoded = true;
  for (int s = 0; s < route->stages; ++s) samplersDecoded = samplersDecoded && StageSampler(state, s, samplerDescs[s]);
  const std::optional<D3D11_CULL_MODE> cull = DecodeCull(r.cull);
  // Decoded even when the alpha test is off, but a bad value refuses the draw only when it is on;
  // otherwise `always` is put in its place below.
  const std::optional<D3D11_COMPARISON_FUNC> alphaFunc = DecodeComparison(r.alphaTestCmp);
  if (!BuildBlend(r, blendDesc) || !BuildDepthStencil(r, depthDesc) || !cull ||
      (r.alphaTestEnable != 0 && !alphaFunc) || !samplersDecoded) {
    return DrawOutcome::Refused;
  }

  // Outputs and the texture of stage 0 must have device objects, and the outputs one size.
  Bound bound;
  UINT width = 0, height = 0;
  bool sized = false, sameSize = true;
  // The first view with a known size sets the measure and later ones must match it. A 1280x720
  // target with a 640x360 depth buffer refuses the draw; a view that ViewSize cannot measure is
  // passed over.
  auto take = [&](ID3D11View* view) {
    UINT w = 0, h = 0;
    if (!ViewSize(view, w, h)) return;
    if (sized && (w != width || h != height)) sameSize = false;
    width = w, height = h, sized = true;
  };
  for (int index = 0; index < 3; ++index) {
    bound.targets[index] = ColourTarget(r, index, record).colour;
    // Null has two meanings: with nothing bound the slot stays empty, with something bound the
    // target has no device object and the draw stops.
    if (bound.targets[index] == nullptr && ColourTargetBound(r, index)) return DrawOutcome::UnknownResources;
    if (bound.targets[index] != nullptr) take(bound.targets[index]);
  }
  bound.depth = DepthTarget(r, record);
  // With the back buffer as target a missing depth view is accepted and the draw runs without one.
  if (bound.depth == nullptr && !r.backBufferTargets && DepthTargetBound(r)) return DrawOutcome::UnknownResources;
  if (bound.depth != nullptr) take(bound.depth);
  if (!sameSize) return DrawOutcome::Refused;
  for (int s = 0; s < route->stages; ++s) {
    if (!StageView(state, s, bound.textures[s])) return DrawOutcome::UnknownResources;
  }
  // A copy, because the routes are shared constants and the depth fallback below changes the
  // program for this draw alone.
  PixelProgramId pixel = route->pixel;
  if (route->depthStage >= 0) {
    if (!StageView(state, route->depthStage, bound.depthTexture)) return DrawOutcome::UnknownResources;
    // Without a depth texture, or with the depth buffer itself bound there (the device would
    // read it as nothing), every pixel would take depth 0 and hide all that is drawn after it:
    // the draw then copies the colour only and leaves the depth buffer as it was.
    if (bound.depthTexture == nullptr || SameResource(bound.depthTexture, bound.depth)) {
      // Cleared so that the sampler and binding steps below, which test this pointer, leave the
      // depth slot alone.
      bound.depthTexture = nullptr;
      pixel = kCopyPs;
      depthDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    } else if (!StageSampler(state, route->depthStage, depthSamplerDesc)) {
      return DrawOutcome::Refused;
    }
  }

  ID3D11Device* device = record.device;
  ID3D11DeviceContext* context = record.immediateContext;
  DrawObjects& objects = DrawObjects::Get();
  std::lock_guard<std::mutex> lock(objects.mutex);
  bool pixelMade = false;
  ID3D11VertexShader* vs = objects.Vertex(device, route->vertex);
  ID3D11PixelShader* ps = objects.Pixel(device, pixel, pixelMade);
  ID3D11InputLayout* inputLayout = vs == nullptr ? nullptr : objects.Layout(device, route->vertex, *layout);
  if (vs == nullptr || !pixelMade || inputLayout == nullptr) return DrawOutcome::WithoutPrograms;
  ID3D11BlendState* blend = objects.Blend(device, blendDesc);
  ID3D11DepthStencilState* depth = objects.Depth(device, depthDesc);
  ID3D11RasterizerState* rasterizer = objects.Rasterizer(device, *cull);
  ID3D11SamplerState* samplers[2] = {};
  ID3D11SamplerState* depthSampler = nullptr;
  bool samplersMade = true;
  for (int s = 0; s < route->stages; ++s) {
    samplers[s] = objects.Sampler(device, samplerDescs[s]);
    samplersMade = samplersMade && samplers[s] != nullptr;
  }
  if (bound.depthTexture != nullptr) {
    depthSampler = objects.Sampler(device, depthSamplerDesc);
    samplersMade = samplersMade && depthSampler != nullptr;
  }
  ID3D11Buffer *vsConstants = nullptr, *psConstants = nullptr, *alphaTest = nullptr;
  if (blend == nullptr || depth == nullptr || rasterizer == nullptr ||
      !samplersMade ||
      !objects.Constants(device, vsConstants, psConstants, alphaTest)) {
    return DrawOutcome::Refused;
  }
  // Owned by this call: made for one draw, released at the end or on the early return after a
  // failed index buffer.
  ID3D11Buffer* vertexBuffer = nullptr;
  const D3D11_BUFFER_DESC vertexDesc{
      static_cast<UINT>(vertices.size()), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA vertexData{vertices.data(), 0, 0};
  if (FAILED(device->CreateBuffer(&vertexDesc, &vertexData, &vertexBuffer))) return DrawOutcome::Refused;
  ID3D11Buffer* indexBuffer = nullptr;
  if (indexed) {
    // ReadIndexed widened the indices to 32 bits, hence uint32_t here and R32_UINT at the bind,
    // whatever the recorded width.
    const D3D11_BUFFER_DESC indexDesc{static_cast<UINT>(streams.indices.size() * sizeof(uint32_t)),
                                      D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA indexData{streams.indices.data(), 0, 0};
    if (FAILED(device->CreateBuffer(&indexDesc, &indexData, &indexBuffer))) {
      vertexBuffer->Release();
      return DrawOutcome::Refused;
    }
  }

  // The draw utility's rectangles arrive in clip space: registers c0 to c3 pass them through.
  auto vertexRegisters = state.vsConstants;
  const Eva::Opcode opcode = event.command.opcode;
  // The four rows of the identity matrix, written into a copy of the registers so the event keeps
  // what was recorded; c4 and up are unaffected.
  if (opcode == Eva::Opcode::DrawFillRect2D || opcode == Eva::Opcode::DrawFullScreenRect2D) {
    for (int row = 0; row < 4; ++row) {
      vertexRegisters[row] = {row == 0 ? 1.0f : 0.0f, row == 1 ? 1.0f : 0.0f, row == 2 ? 1.0f : 0.0f,
                              row == 3 ? 1.0f : 0.0f};
    }
  }
  context->UpdateSubresource(vsConstants, 0, nullptr, vertexRegisters.data(), 0, 0);
  context->UpdateSubresource(psConstants, 0, nullptr, state.psConstants.data(), 0, 0);
  // Switch, comparison number, reference and a filler to complete one register. An enabled test
  // with comparison 5 (greater) and reference 128 gives 1, 5, about 0.502, 0.
  const float alphaRecord[4] = {r.alphaTestEnable != 0 ? 1.0f : 0.0f,
                                static_cast<float>(alphaFunc.value_or(D3D11_COMPARISON_ALWAYS)),
                                static_cast<float>(r.alphaTestRef) / 255.0f, 0.0f};
  context->UpdateSubresource(alphaTest, 0, nullptr, alphaRecord, 0, 0);

  const UINT offset = 0;
  context->IASetInputLayout(inputLayout);
  context->IASetPrimitiveTopology(topology);
  context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  context->VSSetShader(vs, nullptr, 0);
  context->VSSetConstantBuffers(0, 1, &vsConstants);
  // The context is shared with other commands, and a geometry shader left bound by one of them
  // would take part in this draw.
  context->GSSetShader(nullptr, nullptr, 0);
  context->PSSetShader(ps, nullptr, 0);
  ID3D11Buffer* pixelBuffers[2] = {psConstants, alphaTest};
  context->PSSetConstantBuffers(0, 2, pixelBuffers);
  context->RSSetState(rasterizer);
  const D3D11_VIEWPORT viewport{static_cast<float>(r.viewport.x),
                                static_cast<float>(r.viewport.y),
                                static_cast<float>(r.viewport.width),
                                static_cast<float>(r.viewport.height),
                                r.viewport.minZ,
                                r.viewport.maxZ};
  context->RSSetViewports(1, &viewport);
  // No blend factor is needed, since kBlendFactors has no entry that reads it; the mask lets all
  // samples through.
  context->OMSetBlendState(blend, nullptr, 0xFFFFFFFFu);
  context->OMSetDepthStencilState(depth, static_cast<UINT>(r.stencilRef) & 0xFFu);
  context->OMSetRenderTargets(3, bound.targets, bound.depth);
  // Set after the outputs: a canvas that is also a target reads as null, as the device's hazard
  // rule has it.
  context->PSSetShaderResources(0, 2, bound.textures);
  context->PSSetSamplers(0, 2, samplers);
  const UINT depthSlot = route->depthStage >= 0 ? static_cast<UINT>(route->depthStage) : 0;
  if (bound.depthTexture != nullptr) {
    context->PSSetShaderResources(depthSlot, 1, &bound.depthTexture);
    context->PSSetSamplers(depthSlot, 1, &depthSampler);
  }
  if (indexed) {
    context->IASetIndexBuffer(indexBuffer, DXGI_FORMAT_R32_UINT, 0);
    // Base vertex and start index are 0 because ReadIndexed moved the base into the indices and
    // the vertex data starts at the lowest one named. i[3] is the instance count.
    context->DrawIndexedInstanced(static_cast<UINT>(streams.indices.size()), static_cast<UINT>(event.command.i[3]), 0,
                                  0, 0);
    context->IASetIndexBuffer(nullptr, DXGI_FORMAT_R32_UINT, 0);
    indexBuffer->Release();
  } else {
    context->Draw(vertexCount, 0);
  }

  // Later user commands find no engine output or view bound, so they can read the canvases.
  ID3D11ShaderResourceView* noViews[2] = {};
  context->PSSetShaderResources(0, 2, noViews);
  if (bound.depthTexture != nullptr) context->PSSetShaderResources(depthSlot, 1, noViews);
  context->OMSetRenderTargets(0, nullptr, nullptr);
  ID3D11Buffer* noBuffer = nullptr;
  // Unbound before release, so the context holds no reference that would keep the one-draw buffer
  // alive.
  context->IASetVertexBuffers(0, 1, &noBuffer, &stride, &offset);
  vertexBuffer->Release();
  return DrawOutcome::Shaded;
}

// The indexed, instanced, indirect draw of the particle technique: the bound vertex and index
// buffers, the structures bound to register 0 of the vertex stage, and the camera and world
// matrix recorded with the draw in vertex registers c0 to c8 (qoprograms::kRect*Register).
DrawOutcome RunIndirect(const StandIn::SimEvent& event) {
  // Unlike in Run, vertices and indices come from the engine's pools at playback and not from the
  // command, whose data holds three matrices.
  const NativeDeviceRecord record = NativeDevice::Get().Record();
  if (record.immediateContext == nullptr) return DrawOutcome::WithoutDevice;
  const StandIn::StateSnapshot& state = event.state;
  const Eva::EmRenderStateShadow& r = state.render;
  const char* name = Eva::EmTechniqueContainer::GetInstance()->GetName(state.drawTechnique);
  if (name == nullptr || std::strcmp(name, "GPUParticleRenderRect") != 0) return DrawOutcome::NoEngineProgram;

  Eva::EmGenericBufferMemoryPool* pool = Eva::EmGenericBufferMemoryPool::GetInstance();
  // i[0] is the primitive type, i[1] the buffer with the draw arguments, i[2] the byte offset into
  // it.
  const GenericBuffer* arguments = pool->GetGenericBuffer(static_cast<uint32_t>(event.command.i[1]));
  const GenericBuffer* particles = pool->GetGenericBuffer(r.vertexGenericBuffer);
  uint32_t stride = 0, indexWidth = 0;
  std::vector<uint8_t> vertexBytes, indexBytes;
  const Eva::EmVertexLayout* layout = Eva::EmVsDeclContainer::GetLayout(r.vertexDeclaration);
  // Order matters in this chain: GetData fills `stride`, which is compared with the layout's
  // further on, and `layout` is tested for null before its fields are read. The data must be
  // exactly three matrices, as they are copied out below without another test.
  if (arguments == nullptr || particles == nullptr || r.vertexGenericBufferType != kGenericBufferStructures ||
      !Eva::EmVertexBufferMemoryPool::GetInstance()->GetData(r.vertexBuffer, stride, vertexBytes) ||
      !Eva::EmIndexBufferMemoryPool::GetInstance()->GetData(r.indexBuffer, indexWidth, indexBytes) ||
      layout == nullptr || layout->texCoordOffset < 0 || stride < layout->stride ||
      event.command.data.size() != 3 * sizeof(Eva::EmMatrix)) {
    return DrawOutcome::Refused;
  }
  ID3D11ShaderResourceView* particleView = particles->GetShaderView(kGenericBufferStructures);
  if (arguments->GetBuffer() == nullptr || particleView == nullptr) return DrawOutcome::UnknownResources;
  D3D11_PRIMITIVE_TOPOLOGY topology;
  if (event.command.i[0] == 5) {
    topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  } else if (event.command.i[0] == 4) {
    topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  } else {
    return DrawOutcome::Refused;
  }

  D3D11_BLEND_DESC blendDesc;
  D3D11_DEPTH_STENCIL_DESC depthDesc;
  const std::optional<D3D11_CULL_MODE> cull = DecodeCull(r.cull);
  if (!BuildBlend(r, blendDesc) || !BuildDepthStencil(r, depthDesc) || !cull) return DrawOutcome::Refused;
  Bound bound;
  for (int index = 0; index < 3; ++index) {
    bound.targets[index] = ColourTarget(r, index, record).colour;
    if (bound.targets[index] == nullptr && ColourTargetBound(r, index)) return DrawOutcome::UnknownResources;
  }
  bound.depth = DepthTarget(r, record);
  if (bound.depth == nullptr && !r.backBufferTargets && DepthTargetBound(r)) return DrawOutcome::UnknownResources;

  ID3D11Device* device = record.device;
  ID3D11DeviceContext* context = record.immediateContext;
  DrawObjects& objects = DrawObjects::Get();
  std::lock_guard<std::mutex> lock(objects.mutex);
  bool pixelMade = false;
  ID3D11VertexShader* vs = objects.Vertex(device, kParticleRectVs);
  ID3D11PixelShader* ps = objects.Pixel(device, kParticleRectPs, pixelMade);
  ID3D11InputLayout* inputLayout = vs == nullptr ? nullptr : objects.Layout(device, kParticleRectVs, *layout);
  if (vs == nullptr || !pixelMade || inputLayout == nullptr) return DrawOutcome::WithoutPrograms;
  ID3D11BlendState* blend = objects.Blend(device, blendDesc);
  ID3D11DepthStencilState* depth = objects.Depth(device, depthDesc);
  ID3D11RasterizerState* rasterizer = objects.Rasterizer(device, *cull);
  ID3D11Buffer *vsConstants = nullptr, *psConstants = nullptr, *alphaTest = nullptr;
  if (blend == nullptr || depth == nullptr || rasterizer == nullptr ||
      !objects.Constants(device, vsConstants, psConstants, alphaTest)) {
    return DrawOutcome::Refused;
  }
  ID3D11Buffer *vertexBuffer = nullptr, *indexBuffer = nullptr;
  const D3D11_BUFFER_DESC vertexDesc{static_cast<UINT>(vertexBytes.size()), D3D11_USAGE_IMMUTABLE,
                                     D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_BUFFER_DESC indexDesc{static_cast<UINT>(indexBytes.size()), D3D11_USAGE_IMMUTABLE,
                                    D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA vertexData{vertexBytes.data(), 0, 0}, indexData{indexBytes.data(), 0, 0};
  if (FAILED(device->CreateBuffer(&vertexDesc, &vertexData, &vertexBuffer))) return DrawOutcome::Refused;
  if (FAILED(device->CreateBuffer(&indexDesc, &indexData, &indexBuffer))) {
    vertexBuffer->Release();
    return DrawOutcome::Refused;
  }

  // View rows, projection rows, then the world matrix's translation row.
  Eva::EmMatrix matrices[3];
  std::memcpy(matrices, event.command.data.data(), sizeof matrices);
  // A copy of the snapshot's registers: the nine set here replace c0 to c8 and the rest keep their
  // recorded values.
  std::array<Eva::EmVector, Eva::EmGeDeviceContext::kConstantRegisters> registers = state.vsConstants;
  for (int row = 0; row < 4; ++row) {
    std::memcpy(&registers[qoprograms::kRectViewRegister + row], matrices[0].m[row], 16);
    std::memcpy(&registers[qoprograms::kRectProjectionRegister + row], matrices[1].m[row], 16);
  }
  // The other rows of the world matrix are not passed on, so its rotation and scale do not reach
  // the program.
  std::memcpy(&registers[qoprograms::kRectTranslationRegister], matrices[2].m[3], 16);
  context->UpdateSubresource(vsConstants, 0, nullptr, registers.data(), 0, 0);

  const UINT offset = 0;
  context->IASetInputLayout(inputLayout);
  context->IASetPrimitiveTopology(topology);
  context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  // The indices are bound as the pool gives them, so the format follows their width; a width other
  // than 2 is read as 32-bit.
  context->IASetIndexBuffer(indexBuffer, indexWidth == 2 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT, 0);
  context->VSSetShader(vs, nullptr, 0);
  context->VSSetConstantBuffers(0, 1, &vsConstants);
  context->GSSetShader(nullptr, nullptr, 0);
  context->PSSetShader(ps, nullptr, 0);
  context->RSSetState(rasterizer);
  const D3D11_VIEWPORT viewport{static_cast<float>(r.viewport.x),
                                static_cast<float>(r.viewport.y),
                                static_cast<float>(r.viewport.width),
                                static_cast<float>(r.viewport.height),
                                r.viewport.minZ,
                                r.viewport.maxZ};
  context->RSSetViewports(1, &viewport);
  context->OMSetBlendState(blend, nullptr, 0xFFFFFFFFu);
  context->OMSetDepthStencilState(depth, static_cast<UINT>(r.stencilRef) & 0xFFu);
  context->OMSetRenderTargets(3, bound.targets, bound.depth);
  context->VSSetShaderResources(0, 1, &particleView);
  // The device reads five 32-bit values at that offset: index count, instance count, first index,
  // base vertex, first instance. A compute dispatch played earlier can thus decide how many
  // instances appear.
  context->DrawIndexedInstancedIndirect(arguments->GetBuffer(), static_cast<UINT>(event.command.i[2]));

  // Frees the particle buffer for writing by a later compute dispatch.
  ID3D11ShaderResourceView* noView = nullptr;
  context->VSSetShaderResources(0, 1, &noView);
  context->OMSetRenderTargets(0, nullptr, nullptr);
  ID3D11Buffer* noBuffer = nullptr;
  context->IASetVertexBuffers(0, 1, &noBuffer, &stride, &offset);
  context->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
  vertexBuffer->Release();
  indexBuffer->Release();
  return DrawOutcome::Shaded;
}

}  // namespace

std::optional<D3D11_RENDER_TARGET_BLEND_DESC> DecodeBlend(uint32_t word, uint32_t writeMask) {
  // Colour sits in the high half, alpha in the low one. 0x06250122 blends colour by source alpha
  // and replaces alpha.
  const std::optional<BlendHalf> colour = DecodeHalf(word >> 16), alpha = DecodeHalf(word & 0xFFFF);
  if (!colour || !alpha) return std::nullopt;
  D3D11_RENDER_TARGET_BLEND_DESC desc;
  std::memset(&desc, 0, sizeof desc);
  // Replacing in both halves equals no blending, so 0x01220122 turns it off; a difference in
  // either half turns it on for both.
  desc.BlendEnable = (word >> 16) != kReplaceHalf || (word & 0xFFFF) != kReplaceHalf;
  desc.SrcBlend = colour->source;
  desc.DestBlend = colour->destination;
  desc.BlendOp = colour->op;
  desc.SrcBlendAlpha = AlphaFactor(alpha->source);
  desc.DestBlendAlpha = AlphaFactor(alpha->destination);
  desc.BlendOpAlpha = alpha->op;
  desc.RenderTargetWriteMask = static_cast<UINT8>(writeMask & 0xF);
  return desc;
}

// Comparisons and stencil operations use the engine's numbering, which is the device's:
// 1 never ... 8 always; 1 keep ... 8 decrement.
std::optional<D3D11_COMPARISON_FUNC> DecodeComparison(int32_t comparison) {
  // 0 and values above 8 are no device comparison and give nothing, which the builders turn into a
  // refused draw.
  if (comparison < D3D11_COMPARISON_NEVER || comparison > D3D11_COMPARISON_ALWAYS) return std::nullopt;
  return static_cast<D3D11_COMPARISON_FUNC>(comparison);
}

std::optional<D3D11_STENCIL_OP> DecodeStencilOp(int32_t op) {
  if (op < D3D11_STENCIL_OP_KEEP || op > D3D11_STENCIL_OP_DECR) return std::nullopt;
  return static_cast<D3D11_STENCIL_OP>(op);
}

// 0 culls nothing, 1 the front faces, 2 the back faces; clockwise on screen is the front.
std::optional<D3D11_CULL_MODE> DecodeCull(int32_t mode) {
  // The device's cull modes start at 1, so engine 0 becomes 1; a table maps them where a plain
  // cast would be off by one.
  constexpr D3D11_CULL_MODE kModes[] = {D3D11_CULL_NONE, D3D11_CULL_FRONT, D3D11_CULL_BACK};
  if (mode < 0 || mode > 2) return std::nullopt;
  return kModes[mode];
}

void ExecuteDraw(const StandIn::SimEvent& event) {
  // An event is counted once, whatever its outcome. Any opcode but the indirect one goes to Run.
  CountDraw(event.command.opcode == Eva::Opcode::DrawIndexedInstancedIndirectPrimitive ? RunIndirect(event)
                                                                                     : Run(event));
}

void ReleaseDrawObjects() {
  DrawObjects& objects = DrawObjects::Get();
  {
    // The inner scope drops this lock before the compute cache takes its own, so the two are not
    // held together here and cannot deadlock on order.
    std::lock_guard<std::mutex> lock(objects.mutex);
    objects.Release();
  }
  ReleaseComputeObjects();
}

}  // namespace Qo::GE::detail
