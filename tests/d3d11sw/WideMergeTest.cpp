// The output merger's writes of several quads at once (a span program hands it up to eight quads a
// call) held bit for bit against the lane-at-a-time merger of the general paths, at each register
// width the processor has and on one and three threads. The program's colours are noise (values
// past the unit range, NaN, infinities, rounding ties) on both outputs, with lanes discarded; small
// overlapping triangles over a target of odd size leave quads with every live mask, at the right
// and bottom edges too, and a covering triangle gives whole rows of quads. Targets start from
// random bytes, so kept bits, write masks and every destination value show.
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace wide_merge_test {

uint32_t Mix(uint32_t x) {
  x ^= x >> 15;
  x *= 0x2c1b3c6du;
  x ^= x >> 12;
  x *= 0x297a2d39u;
  x ^= x >> 15;
  return x;
}

float Noise(uint32_t h) {
  static const float kSpecial[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   0.5f / 255.0f,
                                   254.5f / 255.0f,
                                   -2.0f,
                                   3.0f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::denorm_min()};
  switch (h % 8) {
    case 0:
      return kSpecial[(h >> 8) % std::size(kSpecial)];
    default:
      return -0.2f + 1.4f * static_cast<float>((h >> 8) & 0xFFFF) / 65535.0f;
  }
}

// Pixel: noise from the pixel's position and varying 0 .x (a seed per triangle) on both outputs
// (the second is the dual source of the SRC1 factors); about one lane in five discards.
void NoiseQuad(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  for (int l = 0; l < swprog::kLanes; ++l) {
    const uint32_t base = Mix(std::bit_cast<uint32_t>(in.position.x[l]) * 131u +
                              std::bit_cast<uint32_t>(in.position.y[l]) * 7919u +
                              std::bit_cast<uint32_t>(in.varyings[0].x[l]));
    for (int t = 0; t < 2; ++t) {
      float* channels[4] = {out.colors[t].x, out.colors[t].y, out.colors[t].z, out.colors[t].w};
      for (int c = 0; c < 4; ++c) channels[c][l] = Noise(Mix(base + static_cast<uint32_t>(t * 4 + c) * 0x9e37u));
    }
    if (Mix(base ^ 0x51u) % 5 == 0) out.discard |= 1u << l;
  }
}
void NoiseSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  for (uint32_t q = 0; q < quads; ++q) NoiseQuad(env, in[q], out[q]);
}
constexpr swprog::ProgramDecl kNoiseSpan{"test.ps.wide_merge_noise", swprog::Stage::kPixel, {}, {}, {}, 1, 2};

struct WideMerge : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    d3d11sw::RegisterPixelKernel(kNoiseSpan.kernel, &NoiseQuad, &NoiseSpan);
    SetPixelProgram(kNoiseSpan);
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    DrawTest::TearDown();
  }

  // The target's bytes after the triangles, from `start`, through the general paths or not.
  std::vector<uint8_t> Render(DXGI_FORMAT format, const D3D11_RENDER_TARGET_BLEND_DESC& blend,
                              const std::vector<uint8_t>& start, const std::vector<TestVertex>& vertices,
                              bool general) {
    d3d11sw::SetGeneralPathsOnly(general);
    const D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_RENDER_TARGET, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{start.data(), kWidth * 4, 0};
    Com<ID3D11Texture2D> target;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &target), S_OK);
    Com<ID3D11RenderTargetView> view;
    EXPECT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
    ID3D11RenderTargetView* views[] = {view.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    SetViewport(kWidth, kHeight);
    D3D11_BLEND_DESC blendDesc{};
    blendDesc.RenderTarget[0] = blend;
    Com<ID3D11BlendState> state;
    EXPECT_EQ(device->CreateBlendState(&blendDesc, &state), S_OK);
    const float factor[4] = {0.25f, -0.5f, 1.5f, 0.75f};
    context->OMSetBlendState(state.Get(), factor, 0xFFFFFFFF);
    Draw(vertices);
    context->OMSetRenderTargets(0, nullptr, nullptr);
    d3d11sw::SetGeneralPathsOnly(false);
    return ReadBack(target.Get());
  }

  // Odd sizes: the last quads of each row lack a column, the last row of quads lacks a row.
  static constexpr UINT kWidth = 45;
  static constexpr UINT kHeight = 27;
};

D3D11_RENDER_TARGET_BLEND_DESC Desc(bool enable, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op,
                                     D3D11_BLEND srcAlpha, D3D11_BLEND dstAlpha, D3D11_BLEND_OP opAlpha,
                                     UINT8 mask) {
  return {enable, src, dst, op, srcAlpha, dstAlpha, opAlpha, mask};
}

TEST_F(WideMerge, SpansOfQuadsGiveTheLaneAtATimeBytes) {
  std::mt19937 rng(91);
  // Triangles of a pixel or two up to a third of the target, overlapping (so that a blend reads
  // what an earlier one wrote), both windings; then one covering the whole target.
  std::vector<TestVertex> vertices;
  std::uniform_real_distribution<float> where(-4.0f, 48.0f), size(0.7f, 16.0f);
  for (int i = 0; i < 60; ++i) {
    const float x = where(rng), y = where(rng) * 0.6f, w = size(rng), h = size(rng);
    const std::array<float, 4> seed{static_cast<float>(i) + 0.5f, 0, 0, 0};
    vertices.push_back(At(x, y, kWidth, kHeight, seed));
    vertices.push_back(At(x + (i % 2 ? w : -w), y + 0.25f, kWidth, kHeight, seed));
    vertices.push_back(At(x + 0.5f, y + h, kWidth, kHeight, seed));
  }
  vertices.push_back(At(-1, -1, kWidth, kHeight, {99.5f, 0, 0, 0}));
  vertices.push_back(At(3 * kWidth, -1, kWidth, kHeight, {99.5f, 0, 0, 0}));
  vertices.push_back(At(-1, 3 * kHeight, kWidth, kHeight, {99.5f, 0, 0, 0}));

  struct Case {
    DXGI_FORMAT format;
    D3D11_RENDER_TARGET_BLEND_DESC blend;
  };
  std::vector<Case> cases = {
      // Written whole, then with bits kept: a write mask, or the padding byte no component owns.
      {DXGI_FORMAT_R8G8B8A8_UNORM, Desc(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                         D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF)},
      {DXGI_FORMAT_B8G8R8A8_UNORM, Desc(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                         D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0x8)},
      {DXGI_FORMAT_R8G8B8A8_UNORM, Desc(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                         D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0x5)},
      {DXGI_FORMAT_B8G8R8X8_UNORM, Desc(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                         D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF)},
      // sRGB colour channels the mask leaves alone; then a 10-bit format, which stays with the
      // double-precision writes.
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, Desc(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                              D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0x8)},
      {DXGI_FORMAT_R10G10B10A2_UNORM, Desc(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                            D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF)},
      // The frames' blends: additive colour, "over".
      {DXGI_FORMAT_R8G8B8A8_UNORM,
       Desc(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
             D3D11_BLEND_OP_ADD, 0x7)},
      {DXGI_FORMAT_R8G8B8A8_UNORM,
       Desc(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
             D3D11_BLEND_OP_ADD, 0xF)},
      {DXGI_FORMAT_B8G8R8A8_UNORM,
       Desc(true, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
             D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0xF)},
      // Destination, dual-source and constant factors, every operation, a format without alpha.
      {DXGI_FORMAT_B8G8R8X8_UNORM,
       Desc(true, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC1_COLOR, D3D11_BLEND_OP_SUBTRACT,
             D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC1_ALPHA, D3D11_BLEND_OP_REV_SUBTRACT, 0xF)},
      {DXGI_FORMAT_R8G8B8A8_UNORM,
       Desc(true, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_OP_MIN,
             D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_OP_MAX, 0xB)},
      {DXGI_FORMAT_B8G8R8A8_UNORM,
       Desc(true, D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_MAX, D3D11_BLEND_ZERO,
             D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_MIN, 0x6)},
      {DXGI_FORMAT_R10G10B10A2_UNORM,
       Desc(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
             D3D11_BLEND_OP_ADD, 0x7)},
  };
  // Then every factor on colour and alpha, and every operation, over the 8-bit formats in turn.
  const D3D11_BLEND factors[] = {D3D11_BLEND_ZERO,           D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR,
                                 D3D11_BLEND_INV_SRC_COLOR,  D3D11_BLEND_SRC_ALPHA,     D3D11_BLEND_INV_SRC_ALPHA,
                                 D3D11_BLEND_DEST_ALPHA,     D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_DEST_COLOR,
                                 D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_BLEND_FACTOR,
                                 D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_SRC1_COLOR,  D3D11_BLEND_INV_SRC1_COLOR,
                                 D3D11_BLEND_SRC1_ALPHA,     D3D11_BLEND_INV_SRC1_ALPHA};
  const D3D11_BLEND alphaFactors[] = {D3D11_BLEND_ZERO,           D3D11_BLEND_ONE,
                                      D3D11_BLEND_SRC_ALPHA,      D3D11_BLEND_INV_SRC_ALPHA,
                                      D3D11_BLEND_DEST_ALPHA,     D3D11_BLEND_INV_DEST_ALPHA,
                                      D3D11_BLEND_SRC_ALPHA_SAT,  D3D11_BLEND_BLEND_FACTOR,
                                      D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_SRC1_ALPHA,
                                      D3D11_BLEND_INV_SRC1_ALPHA};
  const D3D11_BLEND_OP ops[] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT,
                                D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX};
  const DXGI_FORMAT eightBit[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM};
  for (size_t i = 0; i < std::size(factors); ++i) {
    cases.push_back({eightBit[i % std::size(eightBit)],
                     Desc(true, factors[i], factors[(i * 7 + 3) % std::size(factors)], ops[i % std::size(ops)],
                          alphaFactors[i % std::size(alphaFactors)],
                          alphaFactors[(i * 5 + 2) % std::size(alphaFactors)], ops[(i + 2) % std::size(ops)], 0xF)});
  }
  uint32_t index = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> start(size_t{kWidth} * kHeight * 4);
    for (uint8_t& b : start) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> reference = Render(c.format, c.blend, start, vertices, true);
    ASSERT_FALSE(HasFailure());
    // The draw changes most pixels, or the comparison would hold without the writes.
    size_t changed = 0;
    for (size_t at = 0; at < start.size(); at += 4) changed += std::memcmp(&start[at], &reference[at], 4) != 0;
    EXPECT_GT(changed, start.size() / 4 / 2) << "format " << c.format;
    for (const unsigned threads : {1u, 3u}) {
      aids->SetThreadCount(threads);
      for (const swsimd::Width width : {swsimd::Width::kAvx512, swsimd::Width::kAvx2, swsimd::Width::kAvx}) {
        if (width > swsimd::Detected()) continue;
        const swsimd::ScopedWidthForTests scope(width);
        const std::vector<uint8_t> fast = Render(c.format, c.blend, start, vertices, false);
        ASSERT_EQ(fast.size(), reference.size());
        size_t first = 0;
        while (first < fast.size() && fast[first] == reference[first]) ++first;
        ASSERT_EQ(first, fast.size()) << "case " << index << ", format " << c.format << ", blend "
                                      << c.blend.BlendEnable << " " << c.blend.SrcBlend << "/" << c.blend.DestBlend
                                      << ", mask " << int{c.blend.RenderTargetWriteMask} << ", "
                                      << swsimd::NameOf(width) << ", " << threads << " threads: pixel "
                                      << first / 4 % kWidth << ", " << first / 4 / kWidth << " differs";
      }
    }
    ++index;
  }
}

}  // namespace wide_merge_test
