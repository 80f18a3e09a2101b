// Whole-quad target writes held bit for bit against the lane-at-a-time output merger, which stays
// reachable through SetGeneralPathsOnly and is the reference. A pixel program hands the merger
// noise (ordinary values, values past the unit range, rounding ties, NaN, infinities, random
// bits) on both outputs and discards some lanes; small triangles over a target of odd size leave
// quads with every live mask, at the right and bottom edges too. The targets start from random
// bytes, so the channels a write mask leaves out and every destination value show.
#include <bit>
#include <limits>
#include <random>

#include "ProgramFixture.h"

namespace {

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

float NoiseValue(uint32_t h) {
  static const float kSpecial[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   0.5f / 255.0f,
                                   127.5f / 255.0f,
                                   0.5f / 1023.0f,
                                   1.5f / 3.0f,
                                   -1.0f,
                                   2.0f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::denorm_min()};
  switch (h % 10) {
    case 0:
      return kSpecial[(h >> 8) % std::size(kSpecial)];
    case 1:
      return std::bit_cast<float>(Hash(h ^ 0x9e3779b9u));
    default:
      return -0.25f + 1.5f * static_cast<float>((h >> 8) & 0xFFFF) / 65535.0f;
  }
}

// Pixel: noise from the pixel's position and varying 0 .x (a seed per triangle) on targets 0 and
// 1 (the second source of dual-source factors); about one lane in six discards.
constexpr swprog::ProgramDecl kNoisePixel{"test.ps.quad_write_noise", swprog::Stage::kPixel, {}, {}, {}, 1, 2};
void NoisePixel(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  for (int l = 0; l < swprog::kLanes; ++l) {
    const uint32_t base = Hash(std::bit_cast<uint32_t>(in.position.x[l]) * 31u +
                               std::bit_cast<uint32_t>(in.position.y[l]) * 977u +
                               std::bit_cast<uint32_t>(in.varyings[0].x[l]));
    for (int t = 0; t < 2; ++t) {
      float* channels[4] = {out.colors[t].x, out.colors[t].y, out.colors[t].z, out.colors[t].w};
      for (int c = 0; c < 4; ++c) channels[c][l] = NoiseValue(Hash(base + static_cast<uint32_t>(t * 4 + c)));
    }
    if (Hash(base + 99u) % 6 == 0) out.discard |= 1u << l;
  }
}

struct QuadWrite : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    d3d11sw::RegisterPixelKernel(kNoisePixel.kernel, &NoisePixel);
    SetPixelProgram(kNoisePixel);
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    DrawTest::TearDown();
  }

  enum class Tests { kNone, kStencil, kDepthStencil };

  struct Setup {
    DXGI_FORMAT formats[2];  // the second UNKNOWN: one target
    D3D11_RENDER_TARGET_BLEND_DESC blend[2];
    float factor[4];
    Tests tests;
  };

  // The bytes of the targets and of the depth-stencil surface after the triangles, drawn through
  // the general paths or the shortcuts, from the same random start.
  std::vector<uint8_t> Render(const Setup& s, bool general, const std::vector<TestVertex>& vertices, uint32_t seed) {
    d3d11sw::SetGeneralPathsOnly(general);
    std::mt19937 rng(seed);
    auto randomTexture = [&](DXGI_FORMAT format, UINT bind, UINT texelBytes) {
      std::vector<uint8_t> bytes(size_t{kWidth} * kHeight * texelBytes);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      const D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
      const D3D11_SUBRESOURCE_DATA data{bytes.data(), kWidth * texelBytes, 0};
      Com<ID3D11Texture2D> texture;
      EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK) << format;
      return texture;
    };
    Com<ID3D11Texture2D> targets[2];
    Com<ID3D11RenderTargetView> views[2];
    ID3D11RenderTargetView* bound[2] = {};
    const UINT count = s.formats[1] == DXGI_FORMAT_UNKNOWN ? 1 : 2;
    for (UINT i = 0; i < count; ++i) {
      targets[i] = randomTexture(s.formats[i], D3D11_BIND_RENDER_TARGET, TexelBytes(s.formats[i]));
      EXPECT_EQ(device->CreateRenderTargetView(targets[i].Get(), nullptr, &views[i]), S_OK);
      bound[i] = views[i].Get();
    }
    Com<ID3D11Texture2D> depth;
    Com<ID3D11DepthStencilView> depthView;
    Com<ID3D11DepthStencilState> depthState;
    if (s.tests != Tests::kNone) {
      depth = randomTexture(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL, 4);
      EXPECT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &depthView), S_OK);
      const D3D11_DEPTH_STENCILOP_DESC front{D3D11_STENCIL_OP_INVERT, D3D11_STENCIL_OP_DECR, D3D11_STENCIL_OP_INCR_SAT,
                                            D3D11_COMPARISON_GREATER_EQUAL};
      const D3D11_DEPTH_STENCILOP_DESC back{D3D11_STENCIL_OP_REPLACE, D3D11_STENCIL_OP_ZERO, D3D11_STENCIL_OP_DECR_SAT,
                                           D3D11_COMPARISON_NOT_EQUAL};
      const bool depthTest = s.tests == Tests::kDepthStencil;
      const D3D11_DEPTH_STENCIL_DESC desc{depthTest, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS,
                                          TRUE,      0xF3,
                                          0x7E,      front,
                                          back};
      EXPECT_EQ(device->CreateDepthStencilState(&desc, &depthState), S_OK);
    }
    context->OMSetRenderTargets(count, bound, depthView.Get());
    context->OMSetDepthStencilState(depthState.Get(), 0x5A);
    SetViewport(kWidth, kHeight);
    D3D11_BLEND_DESC blendDesc{};
    blendDesc.IndependentBlendEnable = count > 1;
    blendDesc.RenderTarget[0] = s.blend[0];
    blendDesc.RenderTarget[1] = s.blend[1];
    Com<ID3D11BlendState> blendState;
    EXPECT_EQ(device->CreateBlendState(&blendDesc, &blendState), S_OK);
    context->OMSetBlendState(blendState.Get(), s.factor, 0xFFFFFFFF);
    Draw(vertices);
    context->OMSetRenderTargets(0, nullptr, nullptr);
    d3d11sw::SetGeneralPathsOnly(false);
    std::vector<uint8_t> bytes;
    for (UINT i = 0; i < count; ++i) {
      const std::vector<uint8_t> b = ReadBack(targets[i].Get());
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    if (depth) {
      const std::vector<uint8_t> b = ReadBack(depth.Get());
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
  }

  static UINT TexelBytes(DXGI_FORMAT format) { return format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4; }

  // Odd sizes: quads at the right and bottom edges lack a column or a row.
  static constexpr UINT kWidth = 21;
  static constexpr UINT kHeight = 13;
};

D3D11_RENDER_TARGET_BLEND_DESC TargetBlend(bool enable, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op,
                                     D3D11_BLEND srcAlpha, D3D11_BLEND dstAlpha, D3D11_BLEND_OP opAlpha, UINT8 mask) {
  return {enable, src, dst, op, srcAlpha, dstAlpha, opAlpha, mask};
}

TEST_F(QuadWrite, EveryFormatBlendMaskAndTestGivesTheLaneAtATimeBytes) {
  std::mt19937 rng(2024);
  // Triangles of a few pixels to the whole target, overlapping, both windings, random depths.
  std::vector<TestVertex> vertices;
  std::uniform_real_distribution<float> where(-3.0f, 24.0f), size(1.0f, 12.0f), depth(0.05f, 0.95f);
  for (int i = 0; i < 40; ++i) {
    const float x = where(rng), y = where(rng) * 0.6f, w = size(rng), h = size(rng);
    const std::array<float, 4> seed{static_cast<float>(i) + 0.25f, 0, 0, 0};
    const float z = depth(rng);
    vertices.push_back(At(x, y, kWidth, kHeight, seed, z));
    vertices.push_back(At(x + (i % 2 ? w : -w), y + 0.5f, kWidth, kHeight, seed, z));
    vertices.push_back(At(x + 0.5f, y + h, kWidth, kHeight, seed, depth(rng)));
  }
  vertices.push_back(At(-1, -1, kWidth, kHeight, {77.5f, 0, 0, 0}, 0.5f));  // one covering everything
  vertices.push_back(At(3 * kWidth, -1, kWidth, kHeight, {77.5f, 0, 0, 0}, 0.5f));
  vertices.push_back(At(-1, 3 * kHeight, kWidth, kHeight, {77.5f, 0, 0, 0}, 0.5f));

  using B = D3D11_BLEND;
  using O = D3D11_BLEND_OP;
  // What frames use (none, "over", additive), then every factor and operation at least once.
  std::vector<D3D11_RENDER_TARGET_BLEND_DESC> blends = {
      TargetBlend(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
            D3D11_BLEND_OP_ADD, 0xF),
      TargetBlend(TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
            D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0xF),
      TargetBlend(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
            D3D11_BLEND_OP_ADD, 0xF),
  };
  const B factors[] = {D3D11_BLEND_ZERO,           D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR,
                       D3D11_BLEND_INV_SRC_COLOR,  D3D11_BLEND_SRC_ALPHA,     D3D11_BLEND_INV_SRC_ALPHA,
                       D3D11_BLEND_DEST_ALPHA,     D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_DEST_COLOR,
                       D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_BLEND_FACTOR,
                       D3D11_BLEND_INV_BLEND_FACTOR, D3D11_BLEND_SRC1_COLOR,  D3D11_BLEND_INV_SRC1_COLOR,
                       D3D11_BLEND_SRC1_ALPHA,     D3D11_BLEND_INV_SRC1_ALPHA};
  const O ops[] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_OP_MIN,
                   D3D11_BLEND_OP_MAX};
  for (size_t i = 0; i < std::size(factors); ++i) {
    // Alpha may not take colour factors; the alpha forms stand in for them there.
    auto alphaOf = [](B f) {
      switch (f) {
        case D3D11_BLEND_SRC_COLOR:
          return D3D11_BLEND_SRC_ALPHA;
        case D3D11_BLEND_INV_SRC_COLOR:
          return D3D11_BLEND_INV_SRC_ALPHA;
        case D3D11_BLEND_DEST_COLOR:
          return D3D11_BLEND_DEST_ALPHA;
        case D3D11_BLEND_INV_DEST_COLOR:
          return D3D11_BLEND_INV_DEST_ALPHA;
        case D3D11_BLEND_SRC1_COLOR:
          return D3D11_BLEND_SRC1_ALPHA;
        case D3D11_BLEND_INV_SRC1_COLOR:
          return D3D11_BLEND_INV_SRC1_ALPHA;
        default:
          return f;
      }
    };
    const B src = factors[i], dst = factors[(i * 7 + 3) % std::size(factors)];
    blends.push_back(TargetBlend(TRUE, src, dst, ops[i % std::size(ops)], alphaOf(dst), alphaOf(src),
                           ops[(i + 2) % std::size(ops)], 0xF));
  }
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM,      DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                                 DXGI_FORMAT_B8G8R8A8_UNORM,      DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
                                 DXGI_FORMAT_B8G8R8X8_UNORM,      DXGI_FORMAT_R10G10B10A2_UNORM,
                                 DXGI_FORMAT_R16G16B16A16_FLOAT};
  const UINT8 masks[] = {0xF, 0x7, 0x8, 0x5};
  const float factor[4] = {0.3f, -0.5f, 1.75f, 0.6f};
  uint32_t seed = 1;
  const Tests allTests[] = {Tests::kNone, Tests::kStencil, Tests::kDepthStencil};
  for (const DXGI_FORMAT format : formats) {
    for (size_t b = 0; b < blends.size(); ++b) {
      const D3D11_RENDER_TARGET_BLEND_DESC& blend = blends[b];
      // The frames' own blends with every mask and test; the others with one of each in turn.
      const bool frames = b < 3;
      for (size_t m = frames ? 0 : b % std::size(masks); m < (frames ? std::size(masks) : b % std::size(masks) + 1);
           ++m) {
        const UINT8 mask = masks[m];
        for (size_t k = frames ? 0 : b % 3; k < (frames ? 3 : b % 3 + 1); ++k) {
          const Tests tests = allTests[k];
          Setup s{{format, DXGI_FORMAT_UNKNOWN}, {blend, {}}, {}, tests};
          s.blend[0].RenderTargetWriteMask = mask;
          std::memcpy(s.factor, factor, sizeof(factor));
          ++seed;
          const std::vector<uint8_t> reference = Render(s, true, vertices, seed);
          const std::vector<uint8_t> fast = Render(s, false, vertices, seed);
          ASSERT_FALSE(HasFailure());
          ASSERT_EQ(fast.size(), reference.size());
          size_t first = 0;
          while (first < fast.size() && fast[first] == reference[first]) ++first;
          ASSERT_EQ(first, fast.size()) << "format " << format << ", blend " << blend.BlendEnable << " "
                                        << blend.SrcBlend << "/" << blend.DestBlend << " op " << blend.BlendOp
                                        << ", alpha " << blend.SrcBlendAlpha << "/" << blend.DestBlendAlpha << " op "
                                        << blend.BlendOpAlpha << ", mask " << int{mask} << ", tests "
                                        << static_cast<int>(tests) << ": first different byte " << first;
        }
      }
    }
  }

  // Two targets of different formats, blended independently: each takes its own path.
  for (const Tests tests : {Tests::kNone, Tests::kDepthStencil}) {
    Setup s{{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM}, {blends[1], blends[2]}, {}, tests};
    s.blend[1].RenderTargetWriteMask = 0x7;
    const std::vector<uint8_t> reference = Render(s, true, vertices, 5);
    EXPECT_EQ(Render(s, false, vertices, 5), reference) << "two targets, tests " << static_cast<int>(tests);
  }
}

// The draws above must change the targets at all, or the comparison holds vacuously: the random
// start and the result differ for the plainest case.
TEST_F(QuadWrite, TheNoiseDrawWritesTheTarget) {
  std::vector<TestVertex> vertices = {At(-1, -1, kWidth, kHeight, {1.5f, 0, 0, 0}),
                                      At(3 * kWidth, -1, kWidth, kHeight, {1.5f, 0, 0, 0}),
                                      At(-1, 3 * kHeight, kWidth, kHeight, {1.5f, 0, 0, 0})};
  Setup s{{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN},
          {TargetBlend(FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
                 D3D11_BLEND_OP_ADD, 0xF),
           {}},
          {},
          Tests::kNone};
  const std::vector<uint8_t> drawn = Render(s, false, vertices, 3);
  for (TestVertex& v : vertices) v.position[0] -= 8.0f;  // off the target: nothing drawn
  const std::vector<uint8_t> untouched = Render(s, false, vertices, 3);
  ASSERT_EQ(drawn.size(), untouched.size());
  size_t changed = 0;
  for (size_t i = 0; i < drawn.size(); i += 4) changed += std::memcmp(&drawn[i], &untouched[i], 4) != 0 ? 1 : 0;
  // About five pixels in six are written (the rest discard); random bytes rarely match the noise.
  EXPECT_GT(changed, size_t{kWidth} * kHeight / 2);
}

}  // namespace
