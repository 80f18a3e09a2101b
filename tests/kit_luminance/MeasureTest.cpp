// The reduction chain and the measured luminance in pixels: one colour through every read-back
// mode, two halves of different grey, the chain written as a picture.
#include <algorithm>

#include "LuminanceFixture.h"

using namespace PPFX;
using lum::TextureLuminanceTest;

namespace {

struct Size {
  uint32_t w, h;
  bool operator==(const Size&) const = default;
};

std::vector<Size> ChainOf(const CTextureLuminance* l) {
  std::vector<Size> sizes;
  for (uint32_t i = 0; i < l->m_nReduceTextures; ++i) {
    const CRenderTexture* t = l->GetReduceTexture(i);
    sizes.push_back({t->GetDesc().Width, t->GetDesc().Height});
  }
  return sizes;
}

// The chain starts from the power-of-two sizes below the target's and divides by the factor
// (at least 2), rounding up nearly whole quotients, until the next step would reach one texel.
TEST_F(TextureLuminanceTest, ChainFollowsTheTargetAndTheFactor) {
  struct Case {
    uint32_t w, h, factor;
    std::vector<Size> chain;
  } cases[] = {
      {256, 128, 4, {{64, 32}, {16, 8}, {4, 2}}},
      {300, 200, 3, {{86, 43}, {29, 15}, {10, 5}, {4, 2}}},
      {256, 128, 0, {{128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}}},
      {256, 128, 1, {{128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}}},
      {256, 256, 4, {{64, 64}, {16, 16}, {4, 4}}},
      {3, 3, 4, {}},
      {1, 1, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " factor " << c.factor);
    CRenderTexture* target = Target(c.w, c.h, [](uint32_t, uint32_t) { return 0u; });
    CTextureLuminance* l = Luminance(target, 0, c.factor, TLANA_SYNCREAD);
    EXPECT_TRUE(ChainOf(l) == c.chain);
    for (uint32_t i = 0; i < l->m_nReduceTextures; ++i) {
      EXPECT_EQ(l->GetReduceTexture(i)->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
      EXPECT_TRUE(util->GetTexturePool()->Contains(l->GetReduceTexture(i)));
    }
  }
}

// A 256 x 128 target of one colour: every chain entry and the 1 x 1 texel hold that colour, and
// every mode answers its Rec. 709 luminance within one 8-bit step (the pixel-count mode through
// the occlusion counts, with one, three and four queries).
TEST_F(TextureLuminanceTest, OneColourGivesItsLuminanceInEveryMode) {
  struct Colour {
    uint32_t r, g, b, a;
  } colours[] = {{200, 100, 50, 255}, {255, 0, 0, 0}, {255, 255, 255, 255}, {12, 240, 90, 128}};
  struct Mode {
    int32_t mode, queries;
    bool alphaRead;  // the mode reads alpha from the texel or a query of its own
  } modes[] = {{TLANA_SYNCREAD, 0, true},        {TLANA_POLLEDREAD, 0, true},     {TLANA_QUERYREAD, 0, true},
               {TLANA_ASYNCPIXELCOUNT, 1, false}, {TLANA_ASYNCPIXELCOUNT, 3, false}, {TLANA_ASYNCPIXELCOUNT, 4, true},
               {TLANA_DELAYEDREAD, 0, true}};
  for (const Colour& c : colours) {
    const uint32_t word = Rgba8(c.r, c.g, c.b, c.a);
    CRenderTexture* target = Target(256, 128, [&](uint32_t, uint32_t) { return word; });
    for (const Mode& m : modes) {
      SCOPED_TRACE(testing::Message() << "colour " << c.r << " " << c.g << " " << c.b << " mode " << m.mode
                                      << " queries " << m.queries);
      CTextureLuminance* l = Luminance(target, m.queries, 4, m.mode);
      ASSERT_EQ(l->AnalyzeLuminance(target, true), S_OK);
      const float luminance = Complete(l);
      EXPECT_NEAR(luminance, lum::Rec709(c.r, c.g, c.b), lum::kStep);
      for (uint32_t i = 0; i < l->m_nReduceTextures; ++i) {
        for (uint32_t texel : Texels(l->GetReduceTexture(i))) ASSERT_EQ(texel, word) << "chain entry " << i;
      }
      EXPECT_EQ(l->m_pReadSource, l->GetReduceTexture(2));
      const float* colour = l->GetColor(0);
      if (m.queries == 1) {
        // One query counts the luminance itself: grey bytes.
        EXPECT_EQ(l->m_ucR, l->m_ucG);
        EXPECT_EQ(l->m_ucG, l->m_ucB);
      } else {
        EXPECT_NEAR(colour[0], c.r / 255.0f, lum::kStep);
        EXPECT_NEAR(colour[1], c.g / 255.0f, lum::kStep);
        EXPECT_NEAR(colour[2], c.b / 255.0f, lum::kStep);
      }
      if (m.alphaRead) {
        EXPECT_NEAR(colour[3], c.a / 255.0f, lum::kStep);
      }
      // Idle again: a new measurement may start.
      EXPECT_EQ(l->CheckMeasurementReady(), S_OK);
    }
  }
  // Exactly at the bytes: red alone is the red weight, white is one.
  CTextureLuminance* l = Luminance(Target(4, 4, [](uint32_t, uint32_t) { return Rgba8(255, 0, 0, 255); }), 0, 2,
                                   TLANA_SYNCREAD);
  // Nothing measured yet and no source: refused, and the object stays idle.
  EXPECT_EQ(l->AnalyzeLuminance(nullptr, false), E_INVALIDARG);
  EXPECT_FALSE(l->IsPending());
  ASSERT_EQ(l->AnalyzeLuminance(targets.back(), false), S_OK);
  EXPECT_FLOAT_EQ(Complete(l), 0.2126f);
  Fill(targets.back(), [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
  ASSERT_EQ(l->AnalyzeLuminance(targets.back(), false), S_OK);
  EXPECT_FLOAT_EQ(Complete(l), 1.0f);
}

// A 300 x 200 target with a dark left and a bright right half: the chain from 256 x 128 averages
// them, and the luminance is that of their mean within two steps. The target and the chain are
// written side by side.
TEST_F(TextureLuminanceTest, TwoHalvesGiveTheLuminanceOfTheirMean) {
  const uint32_t dark = 40, bright = 200;
  CRenderTexture* target = Target(300, 200, [&](uint32_t x, uint32_t) {
    const uint32_t v = x < 150 ? dark : bright;
    return Rgba8(v, v, v, 255);
  });
  CTextureLuminance* l = Luminance(target, 0, 3, TLANA_CHOOSE);
  // One frame in flight: the device lets a map be tried without waiting.
  EXPECT_EQ(l->m_eAnalyzeMode, TLANA_POLLEDREAD);
  ASSERT_EQ(l->AnalyzeLuminance(target, true), S_OK);
  const float mean = (dark + bright) / 2.0f;
  EXPECT_NEAR(Complete(l), mean / 255.0f, 2.0f * lum::kStep);
  // The reduction reads its sources clamped at the edges and gives the caller's mode back.
  EXPECT_EQ(target->GetTexture()->GetSamplerStateMode(), 0);
  // A second measurement of the texture reduced last starts from the chain's last entry.
  ASSERT_EQ(l->AnalyzeLuminance(nullptr, false), S_OK);
  EXPECT_NEAR(Complete(l), mean / 255.0f, 2.0f * lum::kStep);

  // The picture: target, each chain entry and the 1 x 1 texel, top-aligned with 4-texel gaps.
  std::vector<std::pair<std::vector<uint32_t>, Size>> parts = {{Texels(target), {300, 200}}};
  for (uint32_t i = 0; i < l->m_nReduceTextures; ++i) {
    CRenderTexture* t = l->GetReduceTexture(i);
    parts.push_back({Texels(t), {t->GetDesc().Width, t->GetDesc().Height}});
  }
  parts.push_back({Texels(l->m_pLuminanceTexture), {1, 1}});
  uint32_t width = 0;
  for (const auto& p : parts) width += p.second.w + 4;
  std::vector<uint8_t> canvas(size_t{width} * 200 * 4, 255);
  uint32_t left = 0;
  for (const auto& [texels, size] : parts) {
    for (uint32_t y = 0; y < size.h; ++y) {
      for (uint32_t x = 0; x < size.w; ++x) {
        const uint32_t t = texels[size_t{y} * size.w + x];
        uint8_t* out = &canvas[(size_t{y} * width + left + x) * 4];
        out[0] = static_cast<uint8_t>(t), out[1] = static_cast<uint8_t>(t >> 8), out[2] = static_cast<uint8_t>(t >> 16);
        out[3] = 255;
      }
    }
    left += size.w + 4;
  }
  EXPECT_TRUE(testimage::WritePng("luminance_chain", canvas, width, 200, 2));
}

}  // namespace
