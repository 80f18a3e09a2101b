// The render-texture array in pixels: what Clear leaves in every entry level and in the shared
// depth buffer, and a depth-tested draw into the entries whose depth the readable depth texture
// then holds.
#include <cmath>
#include <cstring>

#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "RenderTextureArrayFixture.h"
#include "SwProgramContainer.h"
#include "TestImage.h"

using namespace PPFX;

namespace {

// A texel in this format keeps depth in its low 24 bits and stencil in its top 8, which is why the
// tests below split it with kDepthMask and a shift by 24.
constexpr int32_t kD24S8 = DXGI_FORMAT_D24_UNORM_S8_UINT;
constexpr uint32_t kDepthMask = 0xFFFFFF;

// Gives the 24-bit value a depth is stored as, by scaling to 2^24 - 1 and rounding: 0.25 becomes
// 4194303.75 and so 4194304, 0.375 becomes 6291456. The double literal keeps the product out of
// float precision.
uint32_t DepthBits(float depth) { return static_cast<uint32_t>(std::lround(depth * 16777215.0)); }

// Two rectangles from the vertex id, six vertices each: ids 0-5 the left half at depth 0.25, ids
// 6-11 the whole target at the depth the third draw picks (ids 12-17: 0.375), each in its colour.
void RectVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  // Two triangles that share the diagonal from (1, 0) to (0, 1), in units of the rectangle's own
  // width and height.
  static constexpr float kCorners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
  // The start vertex of a draw picks the rectangle: Draw(6, 12) brings ids 12 to 17, so rect is 2
  // and the depth 0.375. The kernel thus depends on vertexId counting from the start vertex.
  const uint32_t rect = in.vertexId / 6;
  const float* corner = kCorners[in.vertexId % 6];
  const float left = -1.0f, right = rect == 0 ? 0.0f : 1.0f;
  static constexpr float kDepth[3] = {0.25f, 0.5f, 0.375f};
  static constexpr float kColour[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  // Maps the 0..1 corner to clip space. Rectangle 0 spans x from -1 to 0, which is columns 0 to 7
  // of a 16-wide target; the others span -1 to 1.
  out.position[0] = left + (right - left) * corner[0];
  out.position[1] = -1.0f + 2.0f * corner[1];
  // With w at 1 the table value reaches the depth test undivided. The remainder keeps ids of 18
  // and up inside the three-row tables.
  out.position[2] = kDepth[rect % 3];
  out.position[3] = 1.0f;
  for (int c = 0; c < 4; ++c) out.varyings[0][c] = kColour[rect % 3][c];
}

// Passes the colour through. All six vertices of a rectangle carry the same one, so interpolation
// leaves it unchanged and the test can compare texels exactly.
void ColourPixel(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  out.colors[0] = in.varyings[0];
}

// Copies the texels into the byte buffer that WritePng is given, four bytes each in memory order.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& texels) {
  std::vector<uint8_t> bytes(texels.size() * 4);
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return bytes;
}

}  // namespace

TEST_F(RenderTextureArrayTest, ClearLeavesEveryLevelAtTheColourAndTheSharedDepthAtTheDepth) {
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  // The same colour as eight-bit channels: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153.
  const uint32_t expected = Rgba8(51, 102, 153, 255);
  // Entry 0 has a second level, so the array also makes mip generators; both entries are 16 x 8,
  // so one depth buffer fits both.
  const RenderTextureDesc descs[2] = {Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2), Desc(16, 8)};
  CRenderTextureArray array("Pixels");
  ASSERT_EQ(Build(array, 2, descs, kD24S8, false, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), S_OK);
  ASSERT_EQ(array.Clear(colour, 0.25f, 7), S_OK);
  for (int32_t i = 0; i < 2; ++i) {
    for (uint32_t level = 0; level < array.GetRenderTexture(i)->GetLevelCount(); ++level) {
      EXPECT_TRUE(AllTexels(array.GetRenderTexture(i)->GetLevelSurface(level), expected)) << i << " " << level;
    }
  }
  // Clear covers the mip generators as well as the entries, with the same colour.
  for (int32_t j = 0; j < array.m_iMipMapCount; ++j) {
    EXPECT_TRUE(AllTexels(array.m_ppTexGenMipMap[j]->GetSurface(), expected)) << j;
  }
  const std::vector<uint32_t> depth = ReadTexels(array.m_apDepthTexture[0]->GetD3DResource());
  ASSERT_EQ(depth.size(), 16u * 8u);
  for (uint32_t texel : depth) {
    // One step of tolerance, because the device may round 0.25 * 16777215 to either neighbour,
    // 4194303 or 4194304. The stencil byte has no such leeway.
    EXPECT_NEAR(static_cast<double>(texel & kDepthMask), static_cast<double>(DepthBits(0.25f)), 1.0);
    EXPECT_EQ(texel >> 24, 7u);
  }

  // A multisampled entry: its rendered surface and, through the forced resolve, its texture.
  const RenderTextureDesc multisampled = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4);
  CRenderTextureArray msaa("Multisampled");
  ASSERT_EQ(Build(msaa, 1, &multisampled, kD24S8, true, 0), S_OK);
  ASSERT_EQ(msaa.Clear(colour, 0.25f, 7), S_OK);
  // The last argument picks the alternate: 0 is the multisampled surface that is rendered to. The
  // next line reads the texture it resolves into.
  EXPECT_TRUE(AllTexels(msaa.GetAlternateSurface(0, 0, 0), expected));
  EXPECT_TRUE(AllTexels(msaa.GetRenderTexture(0)->GetSurface(), expected));

  // ClearTexture: one entry's one level, then every entry's every level.
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(array.ClearTexture(black, 0, 1), S_OK);
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(0)->GetLevelSurface(1), 0u));
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(0)->GetLevelSurface(0), expected));
  // Entry 0 has levels 0 and 1, so level 2 is refused.
  EXPECT_EQ(array.ClearTexture(black, 0, 2), E_INVALIDARG);
  EXPECT_EQ(array.ClearTexture(black, RENDERTEXTUREARRAY_INDEX_ALL, -1), S_OK);
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(0)->GetLevelSurface(0), 0u));
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(1)->GetLevelSurface(0), 0u));
}

TEST_F(RenderTextureArrayTest, DepthTestedDrawsShareTheDepthTheDepthTextureHolds) {
  // The kernels are found by name, so these strings must match the kernel fields of the two
  // program descriptions below.
  ASSERT_TRUE(d3d11sw::RegisterVertexKernel("rta.vs.rect", &RectVertex));
  ASSERT_TRUE(d3d11sw::RegisterPixelKernel("rta.ps.colour", &ColourPixel));
  swprog::ProgramInfo vertexInfo;
  vertexInfo.stage = swprog::Stage::kVertex;
  vertexInfo.kernel = "rta.vs.rect";
  // One varying on both sides: RectVertex writes varyings[0] and ColourPixel reads it.
  vertexInfo.varyings = 1;
  swprog::ProgramInfo pixelInfo;
  pixelInfo.stage = swprog::Stage::kPixel;
  pixelInfo.kernel = "rta.ps.colour";
  pixelInfo.varyings = 1;
  pixelInfo.targets = 1;
  const std::vector<uint8_t> vertexBlob = swprog::WriteProgram(vertexInfo);
  const std::vector<uint8_t> pixelBlob = swprog::WriteProgram(pixelInfo);
  Com<ID3D11VertexShader> vertexShader;
  Com<ID3D11PixelShader> pixelShader;
  ASSERT_EQ(device->CreateVertexShader(vertexBlob.data(), vertexBlob.size(), nullptr, &vertexShader), S_OK);
  ASSERT_EQ(device->CreatePixelShader(pixelBlob.data(), pixelBlob.size(), nullptr, &pixelShader), S_OK);
  D3D11_DEPTH_STENCIL_DESC depthDesc{};
  depthDesc.DepthEnable = TRUE;
  depthDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  // LESS makes the nearer depth win, and the write mask lets each passing draw lower the stored
  // depth for the next one.
  depthDesc.DepthFunc = D3D11_COMPARISON_LESS;
  depthDesc.StencilReadMask = 0xFF;
  depthDesc.StencilWriteMask = 0xFF;
  // StencilEnable stays FALSE from the zero initialisation. The operations are still filled in
  // because 0 is not a member of their enumerations.
  depthDesc.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  depthDesc.BackFace = depthDesc.FrontFace;
  Com<ID3D11DepthStencilState> depthState;
  ASSERT_EQ(device->CreateDepthStencilState(&depthDesc, &depthState), S_OK);
  D3D11_RASTERIZER_DESC rasterDesc{};
  rasterDesc.FillMode = D3D11_FILL_SOLID;
  rasterDesc.CullMode = D3D11_CULL_NONE;
  rasterDesc.DepthClipEnable = TRUE;
  Com<ID3D11RasterizerState> rasterState;
  ASSERT_EQ(device->CreateRasterizerState(&rasterDesc, &rasterState), S_OK);
  // Run after each SetRenderTarget, so the draw's state is set last whatever the binding did to
  // the context. No input layout is needed, as the vertices come from their ids.
  const auto prepareDraw = [&] {
    context->IASetInputLayout(nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertexShader.Get(), nullptr, 0);
    context->PSSetShader(pixelShader.Get(), nullptr, 0);
    context->OMSetDepthStencilState(depthState.Get(), 0);
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    context->RSSetState(rasterState.Get());
  };

  const RenderTextureDesc desc = Desc(16, 8);
  CRenderTextureArray array("Depth");
  ASSERT_EQ(Build(array, 2, &desc, kD24S8, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), S_OK);
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Entry 0 with depth, cleared to black and depth 1; the left half at 0.25 in red, then the whole
  // target at 0.5 in green, which the left half's nearer depth keeps out.
  ASSERT_EQ(array.SetRenderTarget(0, true, GPUCLEAR_COLOR | GPUCLEAR_DEPTH | GPUCLEAR_STENCIL, black, 1.0f, 0, 0, 0, 0),
            S_OK);
  prepareDraw();
  context->Draw(6, 0);
  context->Draw(6, 6);
  // Entry 1 on the same depth: the whole target at 0.375 in blue lands only where 0.5 was.
  ASSERT_EQ(array.SetRenderTarget(1, true, GPUCLEAR_COLOR, black, 1.0f, 0, 0, 0, 0), S_OK);
  prepareDraw();
  // On the left 0.375 < 0.25 fails and the black stays; on the right 0.375 < 0.5 passes and
  // overwrites the depth.
  context->Draw(6, 12);
  // The bound targets are resolved before their surfaces and the depth texture are read back.
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
  context->OMSetDepthStencilState(nullptr, 0);
  context->RSSetState(nullptr);

  const std::vector<uint32_t> first = SurfaceTexels(array.GetRenderTexture(0)->GetSurface());
  const std::vector<uint32_t> second = SurfaceTexels(array.GetRenderTexture(1)->GetSurface());
  const std::vector<uint32_t> depth = ReadTexels(array.m_apDepthTexture[0]->GetD3DResource());
  // The sizes are asserted first because the images and the loop below both take 128 texels for
  // granted.
  ASSERT_EQ(first.size(), 16u * 8u);
  ASSERT_EQ(second.size(), 16u * 8u);
  ASSERT_EQ(depth.size(), 16u * 8u);
  testimage::WritePng("depth_tested_entry0", Bytes(first), 16, 8, 8);
  testimage::WritePng("depth_tested_entry1", Bytes(second), 16, 8, 8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const size_t i = y * 16 + x;
      // The left rectangle ends at clip x = 0, the border between columns 7 and 8.
      const bool left = x < 8;
      EXPECT_EQ(first[i], left ? Rgba8(255, 0, 0, 255) : Rgba8(0, 255, 0, 255)) << x << ", " << y;
      EXPECT_EQ(second[i], left ? 0u : Rgba8(0, 0, 255, 255)) << x << ", " << y;
      // The right half holds 0.375, no longer the 0.5 of entry 0's second draw, which shows that
      // both entries wrote to one buffer.
      EXPECT_NEAR(static_cast<double>(depth[i] & kDepthMask), static_cast<double>(DepthBits(left ? 0.25f : 0.375f)),
                  1.0)
          << x << ", " << y;
    }
  }
}

TEST_F(RenderTextureArrayTest, ClearingEveryEntryEndsAtTheFirstThatCannotBeCleared) {
  // Level 2 exists in entries 0 and 2 but not in entry 1: the clear of every entry reaches entry 0,
  // fails at entry 1 and leaves entry 2 as it was.
  const uint32_t grey = Rgba8(51, 102, 153, 255);
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const RenderTextureDesc descs[3] = {Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 3), Desc(16, 8),
                                      Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 3)};
  CRenderTextureArray array("Partial");
  ASSERT_EQ(Build(array, 3, descs, 0, false, 0), S_OK);
  // Black everywhere first, so that a level the failing call did not reach can be told from one it
  // cleared.
  ASSERT_EQ(array.ClearTexture(black, RENDERTEXTUREARRAY_INDEX_ALL, -1), S_OK);
  EXPECT_EQ(array.ClearTexture(colour, RENDERTEXTUREARRAY_INDEX_ALL, 2), E_INVALIDARG);
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(0)->GetLevelSurface(2), grey));
  // The call named level 2, so entry 0's other levels keep their black even though its own clear
  // succeeded.
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(0)->GetLevelSurface(0), 0u));
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(1)->GetLevelSurface(0), 0u));
  EXPECT_TRUE(AllTexels(array.GetRenderTexture(2)->GetLevelSurface(2), 0u));
  // A level every entry has clears them all.
  EXPECT_EQ(array.ClearTexture(colour, RENDERTEXTUREARRAY_INDEX_ALL, 0), S_OK);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(AllTexels(array.GetRenderTexture(i)->GetLevelSurface(0), grey)) << i;
}
