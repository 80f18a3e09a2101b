// The engine's colour, copy and colour-and-depth copy programs shade spans of quads, each stage's
// samples for the span read in one call. Held against frozen copies of their former quad kernels
// (kept in this file) and against their own quad kernels registered alone: the targets and the
// depth buffer must come out the same bytes, drawn whole and in slanted triangles whose rows break
// the spans at odd places, with the alpha test discarding some pixels and the depth test failing
// others.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "SwProgramContainer.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qoprograms/EnginePrograms.h"

namespace {

// Both sizes are odd, so the 2 by 2 quads at the right and bottom edges lie only partly inside the
// target. One row of a four-byte format is 45 * 4 = 180 bytes.
constexpr UINT kSpanW = 45, kSpanH = 29;

// The library's quad kernels by name, caught on their way to the device's registry.
std::map<std::string, swprog::PixelKernel>& EngineQuadKernels() {
  // The map lives for the whole process, so the registration before a later test writes the same
  // names again. operator[] adds a null entry for a name that was never caught; SetUp checks for
  // that.
  static std::map<std::string, swprog::PixelKernel> kernels;
  return kernels;
}
// Stands in for the device's own registrar. It notes the quad kernel alone but passes both kernels
// on, so the engine's name keeps its span kernel while the noted quad kernel can be registered
// again without one. The registry's answer is returned, so a failure still reaches
// RegisterEnginePrograms.
bool CatchPixel(const char* name, swprog::PixelKernel kernel, swprog::PixelSpanKernel span) {
  EngineQuadKernels()[name] = kernel;
  return d3d11sw::RegisterPixelKernel(name, kernel, span);
}

// ---- Frozen copies of the former quad kernels ----
void FrozenEngineAlphaTest(const swprog::Env& env, swprog::PixelOutput& out) {
  // Constant slot 1 holds the test as four floats: x switches it on, y is the comparison, z the
  // reference, and w is not read. With no buffer, or one under 16 bytes, the zeros stay and
  // nothing is discarded.
  const uint8_t* bytes = env.resources.Constants(1);
  float test[4] = {};
  if (bytes != nullptr && env.resources.ConstantBytes(1) >= 16) std::memcpy(test, bytes, 16);
  if (test[0] == 0.0f) return;
  // The numbers run as in D3D11_COMPARISON_FUNC, from 1 for never to 7 for greater or equal. 0, 8
  // and other values reach the default case and pass.
  const auto comparison = static_cast<uint32_t>(test[1]);
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float value = out.colors[0].w[l], reference = test[2];
    bool pass = true;
    switch (comparison) {
      case 1:
        pass = false;
        break;
      case 2:
        pass = value < reference;
        break;
      case 3:
        pass = value == reference;
        break;
      case 4:
        pass = value <= reference;
        break;
      case 5:
        pass = value > reference;
        break;
      case 6:
        pass = value != reference;
        break;
      case 7:
        pass = value >= reference;
        break;
      default:
        break;
    }
    // One bit per lane: lane 2 failing sets 0b0100. The bits are or-ed in, so a discard that is
    // already set stays.
    if (!pass) out.discard |= 1u << l;
  }
}
// The colour has to be in out.colors[0] before the alpha test runs, because the test reads its w
// from there. The two copy kernels below keep the same order.
void FrozenEngineColour(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  out.colors[0] = in.varyings[0];
  FrozenEngineAlphaTest(env, out);
}
void FrozenEngineCopy(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  // The first varying is stored by component, so x holds the u of every lane and y the v; each
  // copy moves a whole lane array.
  std::memcpy(coords.u, in.varyings[0].x, sizeof(coords.u));
  std::memcpy(coords.v, in.varyings[0].y, sizeof(coords.v));
  env.resources.Sample(0, 0, coords, out.colors[0]);
  FrozenEngineAlphaTest(env, out);
}
void FrozenEngineCopyDepth(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  std::memcpy(coords.u, in.varyings[0].x, sizeof(coords.u));
  std::memcpy(coords.v, in.varyings[0].y, sizeof(coords.v));
  env.resources.Sample(0, 0, coords, out.colors[0]);
  swprog::QuadFloat4 depth;
  // The same coordinates read the depth image through its own texture and sampler stage, and only
  // the x component becomes the pixel's depth. The alpha test that follows still judges the colour
  // sample, not this one.
  env.resources.Sample(qoprograms::kCopyDepthStage, qoprograms::kCopyDepthStage, coords, depth);
  std::memcpy(out.depth, depth.x, sizeof(out.depth));
  FrozenEngineAlphaTest(env, out);
}

// Owns one reference and gives it up at the end of the scope. operator& hands out the bare
// pointer's address without releasing what it held, so a holder is to be filled once, while still
// null.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* Get() const { return p; }
};

struct EngineSpanTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
    // This must come before the loop below, which reads the kernels that CatchPixel stores during
    // this call.
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &CatchPixel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel("test.ps.engine_span_frozen_colour", &FrozenEngineColour));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel("test.ps.engine_span_frozen_copy", &FrozenEngineCopy));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel("test.ps.engine_span_frozen_copy_depth", &FrozenEngineCopyDepth));
    for (const swprog::ProgramDecl* decl :
         {&qoprograms::kColourPixel, &qoprograms::kCopyPixel, &qoprograms::kCopyDepthPixel}) {
      ASSERT_NE(EngineQuadKernels()[decl->kernel], nullptr) << decl->kernel;
      // The kernel goes in under a second name with no span kernel given, so a draw under that
      // name exercises the quad kernel by itself.
      ASSERT_TRUE(d3d11sw::RegisterPixelKernel((std::string(decl->kernel) + ".quad_only").c_str(),
                                               EngineQuadKernels()[decl->kernel]));
    }
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so either pointer may still
    // be null. The state is cleared first so that the context lets go of whatever is still bound.
    if (context != nullptr) {
      context->ClearState();
      context->Release();
    }
    if (device != nullptr) device->Release();
  }

  // Tightly packed floats: position at byte 0, colour at 12, uv at 28, 36 bytes in all. The input
  // layouts in Render repeat these offsets and must change with the struct.
  struct Vertex {
    float position[3];
    float colour[4];
    float uv[2];
  };

  // The program `decl` under the kernel name `kernel` over the whole target (or, `slanted`, two
  // triangles), with the texcoord or colour vertex program as the program reads; the target's and
  // the depth buffer's bytes after it.
  std::vector<uint8_t> Render(const swprog::ProgramDecl& decl, const char* kernel, bool slanted, uint32_t seed) {
    // Everything random comes from this seed, so two calls with equal seeds start from the same
    // images and can differ only through the kernel or the shape drawn.
    std::mt19937 rng(seed);
    auto texture = [&](DXGI_FORMAT format, UINT bind, UINT bytes, const void* data) {
      const D3D11_TEXTURE2D_DESC desc{kSpanW, kSpanH, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
      const D3D11_SUBRESOURCE_DATA init{data, kSpanW * bytes, 0};
      ID3D11Texture2D* t = nullptr;
      // Checks here and below are EXPECT, not ASSERT, because a fatal assertion returns void and
      // so cannot stand in a function or lambda that returns a value.
      EXPECT_EQ(device->CreateTexture2D(&desc, &init, &t), S_OK);
      return t;
    };
    std::vector<uint8_t> colourBytes(size_t{kSpanW} * kSpanH * 4);
    // These bytes must be the generator's first output, one call per byte in texel order: the test
    // replays the same sequence to work out how the target started.
    for (uint8_t& b : colourBytes) b = static_cast<uint8_t>(rng());
    std::vector<float> depthImage(size_t{kSpanW} * kSpanH);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& d : depthImage) d = unit(rng);
    std::vector<uint32_t> depthStart(size_t{kSpanW} * kSpanH, 0x00800000u);  // 0.5 and stencil 0
    Com<ID3D11Texture2D> source, depthSource, target, depth;
    source.p = texture(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 4, colourBytes.data());
    depthSource.p = texture(DXGI_FORMAT_R32_FLOAT, D3D11_BIND_SHADER_RESOURCE, 4, depthImage.data());
    // The target starts from the source's bytes turned over, so that a copy shows where it wrote.
    std::vector<uint8_t> targetStart = colourBytes;
    for (uint8_t& b : targetStart) b ^= 0x5A;
    target.p = texture(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 4, targetStart.data());
    depth.p = texture(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL, 4, depthStart.data());
    Com<ID3D11ShaderResourceView> sourceView, depthSourceView;
    Com<ID3D11RenderTargetView> targetView;
    Com<ID3D11DepthStencilView> depthView;
    EXPECT_EQ(device->CreateShaderResourceView(source.Get(), nullptr, &sourceView), S_OK);
    EXPECT_EQ(device->CreateShaderResourceView(depthSource.Get(), nullptr, &depthSourceView), S_OK);
    EXPECT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &targetView), S_OK);
    EXPECT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &depthView), S_OK);

    // The declaration's own kernel name is compared, not the `kernel` argument, which may be a
    // frozen or quad-only name.
    const bool colourProgram = std::strcmp(decl.kernel, qoprograms::kColourPixel.kernel) == 0;
    const swprog::ProgramDecl& vertexDecl = colourProgram ? qoprograms::kColourVertex : qoprograms::kTexCoordVertex;
    const std::vector<uint8_t> vs = swprog::WriteProgram(swprog::DescribeProgram(vertexDecl, {}));
    swprog::ProgramDecl pixel = decl;
    // Only the kernel name changes, on a copy. The rest of the declaration stays the engine's, so
    // every variant is bound and fed alike.
    pixel.kernel = kernel;
    const std::vector<uint8_t> ps = swprog::WriteProgram(swprog::DescribeProgram(pixel, {}));
    Com<ID3D11VertexShader> vertexShader;
    Com<ID3D11PixelShader> pixelShader;
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader), S_OK);
    EXPECT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader), S_OK);
    const D3D11_INPUT_ELEMENT_DESC colourElements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    // The uv offset of 28 steps over the position (12 bytes) and the colour (16 bytes), which this
    // vertex program does not read.
    const D3D11_INPUT_ELEMENT_DESC uvElements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    Com<ID3D11InputLayout> layout;
    EXPECT_EQ(device->CreateInputLayout(colourProgram ? colourElements : uvElements, 2, vs.data(), vs.size(), &layout),
              S_OK);

    // Vertex constants: the identity transform; pixel constants: alpha test "greater than 0.3".
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // For the colour program alpha is 0.2 + 0.8 * v, taken at pixel centres. Row 3 gives 0.2 + 0.8
    // * 3.5 / 29 = 0.297 and is discarded, row 4 gives 0.324 and passes. For the copies, a source
    // alpha byte up to 76 (0.298) fails and 77 (0.302) passes.
    const float alphaTest[4] = {1.0f, 5.0f, 0.3f, 0.0f};
    const D3D11_BUFFER_DESC vsDesc{sizeof(identity), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const D3D11_BUFFER_DESC psDesc{sizeof(alphaTest), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA vsInit{identity, 0, 0}, psInit{alphaTest, 0, 0};
    Com<ID3D11Buffer> vsConstants, psConstants, vertices;
    EXPECT_EQ(device->CreateBuffer(&vsDesc, &vsInit, &vsConstants), S_OK);
    EXPECT_EQ(device->CreateBuffer(&psDesc, &psInit, &psConstants), S_OK);

    // Clip-space corners with colours and texture coordinates that vary across the target.
    auto at = [&](float x, float y) {
      // Takes a position in pixels and flips y, since clip space points up: at(0, 0) becomes (-1,
      // 1) and at(45, 29) becomes (1, -1). As uv runs from 0 to 1 over the target, each pixel
      // centre falls on the centre of the source texel in the same place.
      const float u = x / kSpanW, v = y / kSpanH;
      return Vertex{{u * 2.0f - 1.0f, 1.0f - v * 2.0f, 0.25f}, {u, v, 1.0f - u, 0.2f + 0.8f * v}, {u, v}};
    };
    std::vector<Vertex> list;
    if (slanted) {
      // The triangles do not overlap: at y = 20 the first ends near x = 18.3 and the second begins
      // near 25.1. No pixel is therefore drawn twice, and the depth test meets only the starting
      // depth.
      list = {at(3, 1), at(41, 4), at(7, 28), at(44, 9), at(44.5f, 28.5f), at(13, 27)};
    } else {
      list = {at(0, 0), at(kSpanW, 0), at(0, kSpanH), at(kSpanW, 0), at(kSpanW, kSpanH), at(0, kSpanH)};
    }
    const D3D11_BUFFER_DESC vbDesc{
        static_cast<UINT>(list.size() * sizeof(Vertex)), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA vbInit{list.data(), 0, 0};
    EXPECT_EQ(device->CreateBuffer(&vbDesc, &vbInit, &vertices), S_OK);

    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.MaxLOD = D3D11_FLOAT32_MAX;
    Com<ID3D11SamplerState> linear, point;
    EXPECT_EQ(device->CreateSamplerState(&sd, &linear), S_OK);
    // The description is used again for the second sampler. Point filtering makes the copied depth
    // one stored value, never a blend of neighbours.
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    EXPECT_EQ(device->CreateSamplerState(&sd, &point), S_OK);
    D3D11_DEPTH_STENCIL_DESC ds{};
    ds.DepthEnable = TRUE;
    ds.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    // Vertices lie at depth 0.25, which is less than the starting 0.5, so the colour and plain
    // copy programs lose pixels to the alpha test alone. The copy with depth puts its random
    // sample in place of 0.25, and roughly half of those fail.
    ds.DepthFunc = D3D11_COMPARISON_LESS;
    // StencilEnable stays FALSE from the zeroed description, so these stencil settings take no
    // part in the result.
    ds.StencilReadMask = ds.StencilWriteMask = 0xFF;
    ds.FrontFace =
        ds.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    Com<ID3D11DepthStencilState> depthState;
    EXPECT_EQ(device->CreateDepthStencilState(&ds, &depthState), S_OK);
    D3D11_RASTERIZER_DESC rs{};
    rs.FillMode = D3D11_FILL_SOLID;
    rs.CullMode = D3D11_CULL_NONE;
    rs.DepthClipEnable = TRUE;
    Com<ID3D11RasterizerState> raster;
    EXPECT_EQ(device->CreateRasterizerState(&rs, &raster), S_OK);

    ID3D11Buffer* vb[] = {vertices.Get()};
    const UINT stride = sizeof(Vertex), offset = 0;
    context->IASetVertexBuffers(0, 1, vb, &stride, &offset);
    context->IASetInputLayout(layout.Get());
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertexShader.Get(), nullptr, 0);
    ID3D11Buffer* vsb[] = {vsConstants.Get()};
    context->VSSetConstantBuffers(0, 1, vsb);
    context->PSSetShader(pixelShader.Get(), nullptr, 0);
    // The one buffer goes to slots 0 and 1; the frozen alpha test reads it from slot 1.
    ID3D11Buffer* psb[] = {psConstants.Get(), psConstants.Get()};
    context->PSSetConstantBuffers(0, 2, psb);
    ID3D11ShaderResourceView* s0[] = {sourceView.Get()};
    ID3D11ShaderResourceView* s10[] = {depthSourceView.Get()};
    context->PSSetShaderResources(0, 1, s0);
    context->PSSetShaderResources(qoprograms::kCopyDepthStage, 1, s10);
    ID3D11SamplerState* linearState[] = {linear.Get()};
    ID3D11SamplerState* pointState[] = {point.Get()};
    context->PSSetSamplers(0, 1, linearState);
    context->PSSetSamplers(qoprograms::kCopyDepthStage, 1, pointState);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, depthView.Get());
    context->OMSetDepthStencilState(depthState.Get(), 0);
    context->RSSetState(raster.Get());
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(kSpanW), static_cast<float>(kSpanH), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->Draw(static_cast<UINT>(list.size()), 0);
    // Unbinding drops the context's references, so the holders' releases at the end of the
    // function can free the objects, and the next call starts from default state.
    context->ClearState();

    std::vector<uint8_t> bytes;
    // The target comes first and the depth buffer second, both at four bytes a texel, which makes
    // 2 * 45 * 29 * 4 = 10440 bytes. The test indexes the first half as colours.
    for (ID3D11Texture2D* t : {target.Get(), depth.Get()}) {
      D3D11_TEXTURE2D_DESC desc{};
      t->GetDesc(&desc);
      // A default-usage texture cannot be mapped for reading here, so its contents go through a
      // staging copy, which may carry no bind flags.
      desc.Usage = D3D11_USAGE_STAGING;
      desc.BindFlags = 0;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      Com<ID3D11Texture2D> staging;
      EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
      context->CopyResource(staging.Get(), t);
      D3D11_MAPPED_SUBRESOURCE mapped{};
      EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
      for (UINT y = 0; y < kSpanH; ++y) {
        // RowPitch may be larger than the 180 bytes of a row. Copying row by row leaves the
        // padding out, as its contents would spoil the comparison.
        const auto* row = static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch;
        bytes.insert(bytes.end(), row, row + kSpanW * 4);
      }
      context->Unmap(staging.Get(), 0);
    }
    return bytes;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
};

TEST_F(EngineSpanTest, SpansAndLoneQuadsGiveTheBytesOfTheFormerQuadKernels) {
  struct Case {
    const swprog::ProgramDecl& decl;
    const char* frozen;
  };
  const Case cases[] = {{qoprograms::kColourPixel, "test.ps.engine_span_frozen_colour"},
                        {qoprograms::kCopyPixel, "test.ps.engine_span_frozen_copy"},
                        {qoprograms::kCopyDepthPixel, "test.ps.engine_span_frozen_copy_depth"}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decl.kernel);
    ++seed;
    const std::string quadOnly = std::string(c.decl.kernel) + ".quad_only";
    const std::vector<uint8_t> reference = Render(c.decl, c.frozen, false, seed);
    // Fatal, because the count further down indexes into this vector.
    ASSERT_EQ(reference.size(), size_t{kSpanW} * kSpanH * 8);
    EXPECT_EQ(Render(c.decl, c.decl.kernel, false, seed), reference);
    EXPECT_EQ(Render(c.decl, quadOnly.c_str(), false, seed), reference);
    const std::vector<uint8_t> slanted = Render(c.decl, c.decl.kernel, true, seed);
    EXPECT_EQ(slanted, Render(c.decl, c.frozen, true, seed));
    // Guards against a slanted draw that covers the same pixels as the whole one and so would test
    // nothing new.
    EXPECT_NE(slanted, reference);
    // The draw wrote the target in some places (the alpha test and, for the copy with depth, the
    // depth test leave others): the target no longer holds its random start everywhere, nor is it
    // rewritten everywhere.
    std::mt19937 rng(seed);
    size_t changed = 0, kept = 0;
    for (size_t i = 0; i < size_t{kSpanW} * kSpanH; ++i) {
      uint8_t start[4];
      // Repeats the first draws of Render's generator with the same seed and the same 0x5A, giving
      // the target's starting texel without having to return it.
      for (uint8_t& b : start) b = static_cast<uint8_t>(rng()) ^ 0x5A;
      (std::memcmp(start, &reference[i * 4], 4) != 0 ? changed : kept) += 1;
    }
    // Of 1305 pixels more than 163 must have changed, and more than 65 must be as they were. The
    // colour program, for one, discards rows 0 to 3, which keeps 4 * 45 = 180 pixels.
    EXPECT_GT(changed, size_t{kSpanW} * kSpanH / 8);
    EXPECT_GT(kept, size_t{kSpanW} * kSpanH / 20);
  }
}

}  // namespace
