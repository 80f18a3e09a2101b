// The effect-mask composite: without masks it returns the colour result; with masks and an alpha
// result it follows the stated mix; its technique by channels; the clipped viewport; refused
// channels.
#include "GlareFixture.h"

namespace effects_mask_test {

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 8, kH = 8;

struct EffectsMaskTest : GlareTest {
  void Bind(CRenderTexture* t) { ASSERT_EQ(t->SetRenderTarget(0, 0, true, 0), S_OK); }
  HRESULT Composite(CRenderTexture* colour, CRenderTexture* alpha, CRenderTexture* third, int32_t c, int32_t a,
                    CRenderTexture* m1, CRenderTexture* m2, CRenderTexture* m3, float x = 0, float y = 0,
                    float width = kW, float height = kH) {
    return util->CompositeColorAndAlphaEffectsMask(nullptr, false, width, height, x, y, colour, alpha, third, c, a, m1,
                                                   m2, m3, 0.5f, 2.0f, 0, false, 0);
  }
  GPUViewport Viewport() {
    GPUViewport v{};
    EXPECT_EQ(kit->GetViewport(&v), S_OK);
    return v;
  }
};

// No masks: the colour result, whatever the colour channel; with an alpha result and alpha channel
// 0 the technique is "_A_A" and still the colour result comes back (mask 1 is zero).
TEST_F(EffectsMaskTest, WithoutMasksTheColourResultComesBack) {
  const Image colourImage = glare::Noise(71, 1.0f, kW * kH);
  CRenderTexture* colour = Source(colourImage, kW, kH);
  CRenderTexture* alpha = Source(glare::Noise(72, 1.0f, kW * kH), kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  struct Case {
    const char* technique;
    int32_t colourChannel;
    CRenderTexture* alpha;
  } cases[] = {{"tech_CompositeColorAndAlphaEffectsMask_G", 2, nullptr},
               {"tech_CompositeColorAndAlphaEffectsMask_A_A", 0, alpha},
               {"tech_CompositeColorAndAlphaEffectsMask_R_A", 1, alpha}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.technique);
    Bind(destination);
    ASSERT_EQ(Composite(colour, c.alpha, alpha, c.colourChannel, 0, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Current(), util->m_shaderSet.m_pEffect->GetTechniqueByName(c.technique));
    ExpectPixels(Read(destination, "effectsmask_nomask"), kW, kH, [&](int x, int y) { return colourImage[y * kW + x]; },
                 1e-6f);
  }
}

// Mask 1 splits between the colour and the alpha result, masks 2 and 3 limit each, the third
// image is added by the factor where the alpha result applies.
TEST_F(EffectsMaskTest, MasksMixTheColourAndAlphaResults) {
  const Image C = glare::Noise(73, 1.0f, kW * kH), A = glare::Noise(74, 1.0f, kW * kH),
              T = glare::Noise(75, 1.0f, kW * kH), M1 = glare::Noise(76, 1.0f, kW * kH),
              M2 = glare::Noise(77, 1.0f, kW * kH), M3 = glare::Noise(78, 1.0f, kW * kH);
  CRenderTexture* destination = Make(kW, kH);
  CRenderTexture* colour = Source(C, kW, kH);
  CRenderTexture* alpha = Source(A, kW, kH);
  CRenderTexture* third = Source(T, kW, kH);
  CRenderTexture* m1 = Source(M1, kW, kH);
  CRenderTexture* m2 = Source(M2, kW, kH);
  CRenderTexture* m3 = Source(M3, kW, kH);
  Bind(destination);
  ASSERT_EQ(Composite(colour, alpha, third, 3, 2, m1, m2, m3), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_CompositeColorAndAlphaEffectsMask[2][2]);
  ExpectPixels(Read(destination, "effectsmask_mix"), kW, kH, [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * kW + x;
    const float mc = M2[i][2] * (1.0f - M1[i][2]);
    const float ma = M3[i][1] * M1[i][1];
    Color r{};
    for (int c = 0; c < 3; ++c) r[c] = C[i][c] + (A[i][c] - C[i][c]) * ma + 0.5f * T[i][c] * ma;
    r[3] = C[i][3] * mc + (std::clamp(2.0f * A[i][3], 0.0f, 1.0f) - C[i][3] * mc) * ma;
    return r;
  }, 1e-5f);
}

// Width -100 at 300 sets the viewport of width 100 at 200; a rectangle left of the viewport
// leaves none. The rectangle is drawn at its origin inside the clipped viewport.
TEST_F(EffectsMaskTest, ViewportIsClippedToTheRectangle) {
  constexpr uint32_t kWide = 320;
  CRenderTexture* destination = Make(kWide, kH);
  CRenderTexture* colour = Source(Image(kW * kH, Color{0.25f, 0.5f, 0.75f, 1.0f}), kW, kH);
  const struct {
    float x, width;
    uint32_t left, clippedWidth;
  } cases[] = {{300, -100, 200, 100}, {200, 100, 200, 100}, {-50, 20, 0, 0}, {310, 40, 310, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    Bind(destination);
    ASSERT_GE(Composite(colour, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, c.x, 0, c.width, kH), 0);
    const GPUViewport v = Viewport();
    EXPECT_EQ(v.X, c.left);
    EXPECT_EQ(v.Width, c.clippedWidth);
    EXPECT_EQ(v.Height, kH);
  }
}

// The rectangle is drawn where it lies on the target: inside the clipped viewport at its own
// origin, cut off where it leaves the viewport, mirrored for a negative width; one beyond the
// target's right edge leaves an empty viewport and draws nothing. The pixels beyond it keep what
// they held.
TEST_F(EffectsMaskTest, RectangleLandsWhereItLiesAndIsCutAtTheEdges) {
  constexpr uint32_t kCw = 4;
  const Image C = glare::Noise(81, 1.0f, kCw * kH);
  CRenderTexture* colour = Source(C, kCw, kH);
  const Color before{0.125f, 0.25f, 0.375f, 0.5f};
  const struct {
    float x, width;
  } cases[] = {{2, 4}, {-2, 4}, {6, 4}, {6, -4}, {0, -4}, {10, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " width " << c.width);
    CRenderTexture* destination = Source(Image(kW * kH, before), kW, kH);
    Bind(destination);
    ASSERT_EQ(Composite(colour, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, c.x, 0, c.width, kH), S_OK);
    ExpectPixels(Read(destination, "effectsmask_placed"), kW, kH, [&](int x, int y) {
      // Where the pixel centre falls along the rectangle, 0 at x and 1 at x + width.
      const float t = (static_cast<float>(x) + 0.5f - c.x) / c.width;
      if (t < 0.0f || t >= 1.0f) return before;
      return C[static_cast<size_t>(y) * kCw + static_cast<size_t>(t * kCw)];
    }, 1e-6f);
  }
}

TEST_F(EffectsMaskTest, RefusedChannelsChangeNothing) {
  CRenderTexture* destination = Make(kW, kH);
  CRenderTexture* colour = Source(Image(kW * kH, Color{1, 1, 1, 1}), kW, kH);
  Bind(destination);
  const GPUViewport before = Viewport();
  SelectSentinel();
  for (auto channels : {std::pair{5, 0}, std::pair{-1, 0}, std::pair{1, 5}, std::pair{1, -2}}) {
    EXPECT_EQ(Composite(colour, colour, nullptr, channels.first, channels.second, nullptr, nullptr, nullptr, 2, 2),
              E_INVALIDARG);
  }
  EXPECT_EQ(Composite(nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr), E_INVALIDARG);
  // A colour or alpha result that holds no texture: refused with the viewport and the blend mode
  // as they were (the clipped rectangle 2, 2 would narrow the viewport; blend mode 1 is asked).
  CRenderTexture* empty = Make(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, false);
  kit->SetRenderStateMode_Blend(0);
  for (auto results : {std::pair{empty, colour}, std::pair{colour, empty}}) {
    EXPECT_EQ(util->CompositeColorAndAlphaEffectsMask(nullptr, false, kW, kH, 2, 2, results.first, results.second,
                                                      nullptr, 1, 1, nullptr, nullptr, nullptr, 0.5f, 2.0f, 1,
                                                      false, 0),
              E_INVALIDARG);
    EXPECT_EQ(Viewport().X, before.X);
    EXPECT_EQ(Viewport().Width, before.Width);
    EXPECT_EQ(kit->GetRenderStateMode_Blend(), 0);
  }
  // A rectangle edge that is not a number cannot be clipped: refused before the viewport is set.
  const struct {
    float x, y, width, height;
  } rectangles[] = {{NAN, 0, kW, kH}, {0, NAN, kW, kH}, {0, 0, INFINITY, kH}, {0, 0, kW, -INFINITY}, {0, 0, kW, NAN}};
  for (const auto& r : rectangles) {
    SCOPED_TRACE(testing::Message() << r.x << ", " << r.y << ", " << r.width << ", " << r.height);
    EXPECT_EQ(Composite(colour, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, r.x, r.y, r.width, r.height),
              E_INVALIDARG);
    EXPECT_EQ(Viewport().Width, before.Width);
    EXPECT_EQ(Viewport().Height, before.Height);
  }
  // A pack without the technique: refused, not drawn with the one selected before.
  const uint32_t saved = util->m_shaderSet.tech_CompositeColorAndAlphaEffectsMask[0][0];
  util->m_shaderSet.tech_CompositeColorAndAlphaEffectsMask[0][0] = 0;
  EXPECT_EQ(Composite(colour, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  util->m_shaderSet.tech_CompositeColorAndAlphaEffectsMask[0][0] = saved;
  EXPECT_EQ(Current(), Sentinel());
  EXPECT_EQ(Viewport().X, before.X);
  EXPECT_EQ(Viewport().Width, before.Width);
}

// Drawn into a given surface (bound by the pass) with a width and height of 0: the rectangle is the
// surface's, whatever viewport was set before. A mask smaller than the rectangle is read bilinear
// and clamped, the colour result at 1:1 point-sampled; both get their modes back.
TEST_F(EffectsMaskTest, SurfaceGivesTheRectangleAndSmallerMasksAreReadBilinear) {
  constexpr uint32_t kSmall = 4;
  const Image C = glare::Noise(79, 1.0f, kW * kH), M = glare::Noise(80, 1.0f, kSmall * kSmall);
  CRenderTexture* colour = Source(C, kW, kH);
  CRenderTexture* mask = Source(M, kSmall, kSmall);
  CRenderTexture* destination = Make(kW, kH);
  const GPUViewport small{0, 0, kSmall, kSmall, 0.0f, 1.0f};
  ASSERT_EQ(kit->SetViewport(&small), S_OK);
  colour->GetTexture()->SetSamplerStateMode(15);
  mask->GetTexture()->SetSamplerStateMode(9);
  ASSERT_EQ(util->CompositeColorAndAlphaEffectsMask(destination->GetSurface(), true, 0.0f, 0.0f, 0.0f, 0.0f, colour,
                                                    nullptr, nullptr, 1, 0, mask, nullptr, nullptr, 0.0f, 1.0f, 0,
                                                    false, 0),
            S_OK);
  EXPECT_EQ(Viewport().Width, kW);
  EXPECT_EQ(Viewport().Height, kH);
  EXPECT_EQ(colour->GetTexture()->GetSamplerStateMode(), 15);
  EXPECT_EQ(mask->GetTexture()->GetSamplerStateMode(), 9);
  // Without an alpha result and mask 2 the colour result keeps its colour and its alpha is
  // limited by 1 - mask 1 (red, the colour channel).
  const auto maskRed = [&](int x, int y) {
    const float sx = std::clamp((static_cast<float>(x) + 0.5f) / 2.0f - 0.5f, 0.0f, kSmall - 1.0f);
    const float sy = std::clamp((static_cast<float>(y) + 0.5f) / 2.0f - 0.5f, 0.0f, kSmall - 1.0f);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const int x1 = std::min(x0 + 1, static_cast<int>(kSmall) - 1), y1 = std::min(y0 + 1, static_cast<int>(kSmall) - 1);
    const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
    const auto at = [&](int tx, int ty) { return M[static_cast<size_t>(ty) * kSmall + tx][0]; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  };
  ExpectPixels(Read(destination, "effectsmask_surface"), kW, kH, [&](int x, int y) {
    const Color& c = C[static_cast<size_t>(y) * kW + x];
    return Color{c[0], c[1], c[2], c[3] * (1.0f - maskRed(x, y))};
  }, 1e-5f);
  // The caller's blend mode is left on the device for the pass and after it.
  ASSERT_EQ(util->CompositeColorAndAlphaEffectsMask(destination->GetSurface(), true, 0.0f, 0.0f, 0.0f, 0.0f, colour,
                                                    nullptr, nullptr, 1, 0, mask, nullptr, nullptr, 0.0f, 1.0f, 2,
                                                    false, 0),
            S_OK);
  EXPECT_EQ(kit->GetRenderStateMode_Blend(), 2);
  ASSERT_EQ(kit->SetRenderStateMode_Blend(0), S_OK);
}

}  // namespace

}  // namespace effects_mask_test
