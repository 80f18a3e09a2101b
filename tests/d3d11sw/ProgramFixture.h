// Test programs for the software device: their declarations, kernels and blobs, and a fixture
// that draws with them into small targets.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "DeviceFixture.h"
#include "SwProgramContainer.h"
#include "d3dcommon.h"

namespace testprog {

using swprog::Constant;
using swprog::InputDecl;
using swprog::ResourceDecl;

// Vertex: POSITION (clip space) out as the position, TEXCOORD0 out as varying 0.
inline constexpr InputDecl kPositionTexInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                                   {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4}};
inline constexpr swprog::ProgramDecl kPassVertex{
    "test.vs.pass", swprog::Stage::kVertex, kPositionTexInputs, {}, {}, 1, 0};
inline void PassVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c], out.varyings[0][c] = in.attributes[1][c];
}

// Vertex: as the pass-through program, with TEXCOORD1 .xy added to the clip position (an
// instance offset) and the instance id in varying 0 .z.
inline constexpr InputDecl kInstancedInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                                 {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4},
                                                 {"TEXCOORD", 1, swprog::ComponentType::kFloat32, 2}};
inline constexpr swprog::ProgramDecl kInstancedVertex{
    "test.vs.instanced", swprog::Stage::kVertex, kInstancedInputs, {}, {}, 1, 0};
inline void InstancedVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  PassVertex(env, in, out);
  out.position[0] += in.attributes[2][0];
  out.position[1] += in.attributes[2][1];
  out.varyings[0][2] = static_cast<float>(in.instanceId);
}

// Vertex: as the pass-through program, but varying 0 is the texture at t0 with sampler s0 read at
// TEXCOORD0 .xy, level .w (vertex programs have no derivatives).
inline constexpr ResourceDecl kVertexTextureResources[] = {
    {"asamp2D_VertexTexture", D3D_SIT_SAMPLER, 0, 1, 0},
    {"asamp2D_VertexTexture", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
inline constexpr swprog::ProgramDecl kFetchVertex{
    "test.vs.fetch", swprog::Stage::kVertex, kPositionTexInputs, {}, kVertexTextureResources, 1, 0};
inline void FetchVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  swprog::QuadCoords coords{};
  coords.u[0] = in.attributes[1][0];
  coords.v[0] = in.attributes[1][1];
  const float level[swprog::kLanes] = {in.attributes[1][3], 0, 0, 0};
  swprog::QuadFloat4 texel;
  env.resources.SampleLevel(0, 0, coords, level, texel);
  out.varyings[0][0] = texel.x[0], out.varyings[0][1] = texel.y[0];
  out.varyings[0][2] = texel.z[0], out.varyings[0][3] = texel.w[0];
}

// Pixel: varying 0 to every target, target i scaled by i + 1.
inline constexpr swprog::ProgramDecl kColorPixel{"test.ps.color", swprog::Stage::kPixel, {}, {}, {}, 1, 8};
inline void ColorPixel(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  for (int t = 0; t < swprog::kMaxTargets; ++t) {
    const float k = static_cast<float>(t + 1);
    for (int l = 0; l < swprog::kLanes; ++l) {
      out.colors[t].x[l] = in.varyings[0].x[l] * k;
      out.colors[t].y[l] = in.varyings[0].y[l] * k;
      out.colors[t].z[l] = in.varyings[0].z[l] * k;
      out.colors[t].w[l] = in.varyings[0].w[l] * k;
    }
  }
}

// Pixel: varying 0, but lanes whose varying 0 .x is at least 0.5 discard.
inline constexpr swprog::ProgramDecl kDiscardPixel{"test.ps.discard", swprog::Stage::kPixel, {}, {}, {}, 1, 1};
inline void DiscardPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  ColorPixel(env, in, out);
  for (int l = 0; l < swprog::kLanes; ++l) {
    if (in.varyings[0].x[l] >= 0.5f) out.discard |= 1u << l;
  }
}

// Pixel: the texture at t0 with sampler s0 at varying 0 (.xy, .z for volumes); varying 0 .w is
// the level for the explicit-level family and the bias for the biased one.
inline constexpr ResourceDecl kTextureResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
inline constexpr swprog::ProgramDecl kSamplePixel{
    "test.ps.sample", swprog::Stage::kPixel, {}, {}, kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kSampleLevelPixel{
    "test.ps.sample_level", swprog::Stage::kPixel, {}, {}, kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kSampleBiasPixel{
    "test.ps.sample_bias", swprog::Stage::kPixel, {}, {}, kTextureResources, 1, 1};
template <swprog::LevelMode Mode>
void SamplePixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords;
  for (int l = 0; l < swprog::kLanes; ++l) {
    coords.u[l] = in.varyings[0].x[l];
    coords.v[l] = in.varyings[0].y[l];
    coords.w[l] = in.varyings[0].z[l];
  }
  if constexpr (Mode == swprog::LevelMode::kImplicit) env.resources.Sample(0, 0, coords, out.colors[0]);
  if constexpr (Mode == swprog::LevelMode::kExplicit)
    env.resources.SampleLevel(0, 0, coords, in.varyings[0].w, out.colors[0]);
  if constexpr (Mode == swprog::LevelMode::kBias)
    env.resources.SampleBias(0, 0, coords, in.varyings[0].w, out.colors[0]);
}

// Pixel: Load of texel (varying 0 .x, .y) of level varying 0 .z from t0.
inline constexpr swprog::ProgramDecl kLoadPixel{"test.ps.load", swprog::Stage::kPixel, {}, {}, kTextureResources, 1, 1};
inline void LoadPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  int32_t x[swprog::kLanes], y[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    x[l] = static_cast<int32_t>(std::floor(in.varyings[0].x[l]));
    y[l] = static_cast<int32_t>(std::floor(in.varyings[0].y[l]));
  }
  env.resources.Load(0, x, y, static_cast<int32_t>(in.varyings[0].z[0]), out.colors[0]);
}

// Pixel: fRGBA_Constant, read through the declaration's view of the shared constant buffer.
inline constexpr Constant kConstantColorConstants[] = {Constant::fRGBA_Constant};
inline constexpr swprog::ProgramDecl kConstantPixel{
    "test.ps.constant", swprog::Stage::kPixel, {}, kConstantColorConstants, {}, 0, 1};
inline void ConstantPixel(const swprog::Env& env, const swprog::PixelInput&, swprog::PixelOutput& out) {
  const swprog::ConstantView<kConstantPixel> constants(env.resources);
  const float* c = constants.Get<Constant::fRGBA_Constant>();
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.colors[0].x[l] = c[0], out.colors[0].y[l] = c[1], out.colors[0].z[l] = c[2], out.colors[0].w[l] = c[3];
  }
}

inline void RegisterAll() {
  d3d11sw::RegisterVertexKernel(kPassVertex.kernel, &PassVertex);
  d3d11sw::RegisterVertexKernel(kInstancedVertex.kernel, &InstancedVertex);
  d3d11sw::RegisterVertexKernel(kFetchVertex.kernel, &FetchVertex);
  d3d11sw::RegisterPixelKernel(kColorPixel.kernel, &ColorPixel);
  d3d11sw::RegisterPixelKernel(kDiscardPixel.kernel, &DiscardPixel);
  d3d11sw::RegisterPixelKernel(kSamplePixel.kernel, &SamplePixel<swprog::LevelMode::kImplicit>);
  d3d11sw::RegisterPixelKernel(kSampleLevelPixel.kernel, &SamplePixel<swprog::LevelMode::kExplicit>);
  d3d11sw::RegisterPixelKernel(kSampleBiasPixel.kernel, &SamplePixel<swprog::LevelMode::kBias>);
  d3d11sw::RegisterPixelKernel(kConstantPixel.kernel, &ConstantPixel);
  d3d11sw::RegisterPixelKernel(kLoadPixel.kernel, &LoadPixel);
}

inline std::vector<uint8_t> Blob(const swprog::ProgramDecl& decl, const swprog::Variant& variant = {}) {
  return swprog::WriteProgram(swprog::DescribeProgram(decl, variant));
}

}  // namespace testprog

// A vertex as the pass-through program reads it.
struct TestVertex {
  float position[4];
  float texcoord[4];
};

// A device with the test programs, a colour target and helpers to draw vertex lists into it.
struct DrawTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    testprog::RegisterAll();
    const std::vector<uint8_t> vs = testprog::Blob(testprog::kPassVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ASSERT_EQ(device->CreateInputLayout(elements, 2, vs.data(), vs.size(), &layout), S_OK);
    context->VSSetShader(vertexShader.Get(), nullptr, 0);
    context->IASetInputLayout(layout.Get());
    SetPixelProgram(testprog::kColorPixel);
    D3D11_RASTERIZER_DESC rs{};
    rs.FillMode = D3D11_FILL_SOLID;
    rs.CullMode = D3D11_CULL_NONE;
    rs.DepthClipEnable = TRUE;
    ASSERT_EQ(device->CreateRasterizerState(&rs, &noCull), S_OK);
    context->RSSetState(noCull.Get());
  }

  void SetPixelProgram(const swprog::ProgramDecl& decl) {
    const std::vector<uint8_t> ps = testprog::Blob(decl);
    pixelShader.Reset();
    ASSERT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader), S_OK);
    context->PSSetShader(pixelShader.Get(), nullptr, 0);
  }

  // A colour target of the given size bound alone, with a matching viewport.
  Com<ID3D11Texture2D> MakeTarget(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_R32G32B32A32_FLOAT) {
    Com<ID3D11Texture2D> texture = MakeTexture2D(width, height, format, D3D11_BIND_RENDER_TARGET);
    targetView.Reset();
    EXPECT_EQ(device->CreateRenderTargetView(texture.Get(), nullptr, &targetView), S_OK);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    SetViewport(width, height);
    return texture;
  }

  // Colour blended as source * `source` + destination * `dest`, alpha added.
  Com<ID3D11BlendState> Blend(D3D11_BLEND source, D3D11_BLEND dest) {
    D3D11_BLEND_DESC desc{};
    desc.RenderTarget[0] = {TRUE,
                            source,
                            dest,
                            D3D11_BLEND_OP_ADD,
                            D3D11_BLEND_ONE,
                            D3D11_BLEND_ONE,
                            D3D11_BLEND_OP_ADD,
                            D3D11_COLOR_WRITE_ENABLE_ALL};
    Com<ID3D11BlendState> state;
    EXPECT_EQ(device->CreateBlendState(&desc, &state), S_OK);
    return state;
  }

  // A depth test with writes and no stencil.
  Com<ID3D11DepthStencilState> DepthTest(D3D11_COMPARISON_FUNC func) {
    const D3D11_DEPTH_STENCILOP_DESC face{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                          D3D11_COMPARISON_ALWAYS};
    const D3D11_DEPTH_STENCIL_DESC desc{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, func, FALSE, 0xFF, 0xFF, face, face};
    Com<ID3D11DepthStencilState> state;
    EXPECT_EQ(device->CreateDepthStencilState(&desc, &state), S_OK);
    return state;
  }

  void SetViewport(UINT width, UINT height) {
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    context->RSSetViewports(1, &viewport);
  }

  // A vertex buffer of the given bytes, bound to slot 0 with the given stride; the caller keeps it.
  Com<ID3D11Buffer> BindVertices(const void* vertices, UINT bytes, UINT stride) {
    const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{vertices, 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, &data, &buffer), S_OK);
    ID3D11Buffer* buffers[] = {buffer.Get()};
    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    return buffer;
  }
  Com<ID3D11Buffer> BindVertices(const std::vector<TestVertex>& vertices) {
    return BindVertices(vertices.data(), static_cast<UINT>(vertices.size() * sizeof(TestVertex)), sizeof(TestVertex));
  }

  // An index buffer of the indices stored as the 16- or 32-bit format, bound at offset 0.
  Com<ID3D11Buffer> BindIndices(const std::vector<uint32_t>& indices, DXGI_FORMAT format) {
    const size_t indexBytes = format == DXGI_FORMAT_R16_UINT ? 2 : 4;
    std::vector<uint8_t> bytes;
    for (uint32_t index : indices) {
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&index),
                   reinterpret_cast<const uint8_t*>(&index) + indexBytes);
    }
    const D3D11_BUFFER_DESC desc{
        static_cast<UINT>(bytes.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{bytes.data(), 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, &data, &buffer), S_OK);
    context->IASetIndexBuffer(buffer.Get(), format, 0);
    return buffer;
  }

  void Draw(const std::vector<TestVertex>& vertices,
            D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) {
    const Com<ID3D11Buffer> buffer = BindVertices(vertices);
    ASSERT_TRUE(buffer);
    context->IASetPrimitiveTopology(topology);
    context->Draw(static_cast<UINT>(vertices.size()), 0);
  }

  // Pixel (x, y) of a target of width w, as 4 floats (RGBA32F targets).
  static std::array<float, 4> Pixel(const std::vector<uint8_t>& bytes, UINT width, UINT x, UINT y) {
    std::array<float, 4> p;
    std::memcpy(p.data(), bytes.data() + (static_cast<size_t>(y) * width + x) * 16, 16);
    return p;
  }

  // Clip-space vertex for a pixel position on a target of the given size.
  static TestVertex At(float px, float py, UINT width, UINT height, std::array<float, 4> t = {0, 0, 0, 0},
                       float z = 0.5f, float w = 1.0f) {
    const float x = (px / static_cast<float>(width) * 2.0f - 1.0f) * w;
    const float y = (1.0f - py / static_cast<float>(height) * 2.0f) * w;
    return {{x, y, z * w, w}, {t[0], t[1], t[2], t[3]}};
  }

  Com<ID3D11VertexShader> vertexShader;
  Com<ID3D11PixelShader> pixelShader;
  Com<ID3D11InputLayout> layout;
  Com<ID3D11RasterizerState> noCull;
  Com<ID3D11RenderTargetView> targetView;
};
