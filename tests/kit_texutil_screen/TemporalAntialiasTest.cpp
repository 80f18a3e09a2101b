// Temporal anti-aliasing: the form chosen from the flags, the vectors uploaded, the wrapper's paths
// and, in pixels on the software device, the reprojection, the neighbourhood clamp and the depth
// rejection against references computed here.
#include <cmath>

#include "ScreenFixture.h"

namespace temporal_antialias_test {

using namespace PPFX;

namespace {

constexpr float kTexel[2] = {1.0f / ScreenTest::kW, 1.0f / ScreenTest::kH};
constexpr float kZero2[2] = {0.0f, 0.0f};
constexpr float kCast[2] = {1.0f, 0.0f};
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

struct TaaArgs {
  IGPUTexture* current = nullptr;
  IGPUTexture* velocity = nullptr;
  IGPUTexture* history = nullptr;
  IGPUTexture* depth = nullptr;
  float tonemap = 0.0f;
  uint8_t dynamic = 0;
  int32_t signedJitter = 0;
  float jitter[2] = {0.0f, 0.0f};
  int32_t channel = -1;
  float range[2] = {0.01f, 0.0f};
  float clampValue = 0.0f;
  float weightA = 0.1f, weightB = 0.1f;
  float a1 = 0.0f, a2 = 0.0f;
  float historyScale = 1.0f;
};

struct TaaTest : ScreenTest {
  HRESULT Draw(const TaaArgs& a) {
    return util->DrawRectGPU_TemporalAntialias(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, a.current, a.velocity,
                                               a.history, a.depth, kTexel, kTexel, kTexel, 1.0f, a.tonemap, a.dynamic,
                                               1.0f, 100.0f, a.signedJitter, a.jitter, a.channel, kCast, a.range,
                                               a.clampValue, a.weightA, a.weightB, a.a1, a.a2, 0.0f, 0.0f,
                                               a.historyScale, kWhite, kWhite, 0);
  }
  static std::vector<Color> Image(float (*f)(uint32_t x, uint32_t y, int c)) {
    std::vector<Color> texels(kW * kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        for (int c = 0; c < 4; ++c) texels[y * kW + x][c] = f(x, y, c);
      }
    }
    return texels;
  }
  static std::vector<Color> Flat(Color value) { return std::vector<Color>(kW * kH, value); }
};

float Varied(uint32_t x, uint32_t y, int c) { return static_cast<float>((x * 7 + y * 13 + c * 5) % 17) / 16.0f; }
float Checker(uint32_t x, uint32_t y, int) { return static_cast<float>((x + y) % 2); }

TEST_F(TaaTest, TheFormFollowsTheFlagsAndTheDepthChannel) {
  IGPUTexture* image = UploadColour(Flat({0.5f, 0.5f, 0.5f, 1.0f}));
  struct Case {
    uint8_t dynamic;
    bool depth;
    int32_t channel;
    float tonemap;
    const char* technique;
  } cases[] = {
      {1, true, 2, 0.0f, "tech_TemporalAntialias_DynamicPixel_DepthB"},
      {1, true, 2, 0.5f, "tech_TemporalAntialias_Tonemap_DynamicPixel_DepthB"},
      {1, false, 2, 0.0f, "tech_TemporalAntialias_DynamicPixel"},
      {1, true, -1, 0.0f, "tech_TemporalAntialias_DynamicPixel"},
      {1, true, 4, 0.0f, "tech_TemporalAntialias_DynamicPixel_DepthRGBA8"},
      {0, true, 3, 0.0f, "tech_TemporalAntialias"},
      {0, false, -1, 0.5f, "tech_TemporalAntialias_Tonemap"},
  };
  for (const Case& c : cases) {
    TaaArgs a;
    a.current = a.velocity = a.history = image;
    a.depth = c.depth ? image : nullptr;
    a.dynamic = c.dynamic;
    a.channel = c.channel;
    a.tonemap = c.tonemap;
    ASSERT_GE(Draw(a), 0) << c.technique;
    EXPECT_EQ(Current(), Technique(c.technique)) << c.technique;
  }
  TaaArgs bad;
  bad.current = bad.velocity = bad.history = image;
  bad.channel = 5;
  EXPECT_EQ(Draw(bad), E_INVALIDARG);
  bad.channel = -1;
  bad.history = nullptr;
  EXPECT_EQ(Draw(bad), E_INVALIDARG);
}

TEST_F(TaaTest, TheOffsetTableCarriesJitterWeightsAndTexels) {
  IGPUTexture* image = UploadColour(Flat({0.5f, 0.5f, 0.5f, 1.0f}));
  for (int32_t signedJitter : {0, 1}) {
    TaaArgs a;
    a.current = a.velocity = a.history = image;
    a.signedJitter = signedJitter;
    a.jitter[0] = 0.25f;
    a.jitter[1] = -0.125f;
    a.clampValue = 0.3f;
    a.weightA = 0.2f;
    a.weightB = 0.7f;
    a.a1 = 3.0f;
    a.a2 = 5.0f;
    ASSERT_GE(Draw(a), 0);
    const std::vector<float> v = Vectors("afRGBA_Offset", 8);
    const float j0 = signedJitter ? 0.5f : 0.25f, j1 = signedJitter ? -0.25f : -0.125f;
    const float j2 = signedJitter ? -0.25f : 0.0f, j3 = signedJitter ? 0.125f : 0.0f;
    EXPECT_FLOAT_EQ(v[0], j0);
    EXPECT_FLOAT_EQ(v[1], j1);
    EXPECT_FLOAT_EQ(v[2], j2);
    EXPECT_FLOAT_EQ(v[3], j3);
    // a = (C.x / C.y) U J.x = 0.5 x 0.25, b = V J.y.
    const float q = signedJitter ? 2.0f : 1.0f;
    EXPECT_FLOAT_EQ(v[4], -0.125f * q);
    EXPECT_FLOAT_EQ(v[5], 0.125f * q);
    const float rest[] = {3.0f / kH, 5.0f / kH, 0.2f, 1.0f, 0.0f, 0.0f, 0.7f, 1.0f, kTexel[0], kTexel[1], 0.01f, 0.0f,
                          0.3f, 0.0f, 0.001f, 0.0f, 0.0f, 0.0f, kTexel[0], kTexel[1], 10.0f, 20.0f, 4.0f, 0.0f};
    for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(v[8 + i], rest[i]) << "component " << 8 + i;
  }
}

TEST_F(TaaTest, EqualFramesAtRestGiveTheCurrentFrame) {
  const std::vector<Color> frame = Image(&Varied);
  IGPUTexture* current = UploadColour(frame);
  IGPUTexture* history = UploadColour(frame);
  IGPUTexture* still = UploadColour(Flat({0.0f, 0.0f, 0.0f, 0.0f}));
  for (float tonemap : {0.0f, 0.5f}) {
    TaaArgs a;
    a.current = current;
    a.history = history;
    a.velocity = still;
    a.tonemap = tonemap;
    a.a1 = a.a2 = 1.0f;
    ASSERT_GE(Draw(a), 0);
    const std::vector<Color> got = Result(tonemap > 0.0f ? "taa_equal_tonemap" : "taa_equal");
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], frame[i][c], 1e-5f) << "texel " << i << " T " << tonemap;
    }
  }
}

// A velocity of one texel to the right reads the history one texel to the left; the left column's
// history lies off screen, so it keeps the current frame.
TEST_F(TaaTest, AOnePixelVelocityReadsTheShiftedHistory) {
  const std::vector<Color> frame = Image(&Checker);
  const std::vector<Color> past = Image(&Varied);
  IGPUTexture* current = UploadColour(frame);
  IGPUTexture* history = UploadColour(past);
  IGPUTexture* velocity = UploadColour(Flat({1.0f, 0.0f, 0.0f, 0.0f}));
  TaaArgs a;
  a.current = current;
  a.history = history;
  a.velocity = velocity;
  a.weightA = a.weightB = 0.0f;  // history only, where it exists
  a.a1 = kTexel[0] / kTexel[1];  // one texel of the current image along u
  ASSERT_GE(Draw(a), 0);
  const std::vector<Color> got = Result("taa_shifted");
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const Color& expected = x == 0 ? frame[y * kW] : past[y * kW + x - 1];
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[y * kW + x][c], expected[c], 1e-5f) << x << "," << y << " c" << c;
    }
  }
}

TEST_F(TaaTest, HistoryOutsideTheNeighbourhoodIsClampedIntoIt) {
  IGPUTexture* still = UploadColour(Flat({0.0f, 0.0f, 0.0f, 0.0f}));
  struct Case {
    std::vector<Color> current;
    float history;
    float clampValue;
    float expected;  // for every channel of an inner texel
    const char* picture;
  } cases[] = {
      {Flat({0.5f, 0.5f, 0.5f, 0.5f}), 2.0f, 0.0f, 0.5f, "taa_clamp_flat"},
      {Image(&Checker), 3.0f, 0.5f, 1.5f, "taa_clamp_widened"},
      {Image(&Checker), -1.0f, 0.0f, 0.0f, "taa_clamp_below"},
      {Image(&Checker), 0.25f, 0.0f, 0.25f, "taa_clamp_inside"},
  };
  for (const Case& c : cases) {
    TaaArgs a;
    a.current = UploadColour(c.current);
    a.history = UploadColour(Flat({c.history, c.history, c.history, c.history}));
    a.velocity = still;
    a.weightA = a.weightB = 0.0f;
    a.clampValue = c.clampValue;
    ASSERT_GE(Draw(a), 0);
    const std::vector<Color> got = Result(c.picture, 0.5f);
    for (uint32_t y = 1; y + 1 < kH; ++y) {
      for (uint32_t x = 1; x + 1 < kW; ++x) {
        for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(got[y * kW + x][ch], c.expected, 1e-5f) << c.picture;
      }
    }
  }
}

// The dynamic-pixel form without a depth image reads depth from the current frame's alpha and
// compares it with the depth the history carries in its alpha.
TEST_F(TaaTest, HistoryOfAnotherDepthIsRejected) {
  IGPUTexture* still = UploadColour(Flat({0.0f, 0.0f, 0.0f, 0.0f}));
  // Texel (1, 1) is black with white neighbours, so the history's white is inside the range.
  IGPUTexture* current = UploadColour(Image([](uint32_t x, uint32_t y, int c) {
    return c == 3 ? 10.0f : static_cast<float>((x + y) % 2);
  }));
  struct Case {
    float historyDepth;
    float expected;
  } cases[] = {{10.0f, 0.5f}, {10.05f, 0.5f}, {10.2f, 0.0f}, {40.0f, 0.0f}};
  for (const Case& c : cases) {
    TaaArgs a;
    a.current = current;
    a.history = UploadColour(Flat({1.0f, 1.0f, 1.0f, c.historyDepth}));
    a.velocity = still;
    a.dynamic = 1;
    a.weightA = a.weightB = 0.5f;
    a.range[0] = 0.1f;  // depth tolerance
    ASSERT_GE(Draw(a), 0);
    const std::vector<Color> got = Result("taa_dynamic");
    EXPECT_NEAR(got[kW + 1][0], c.expected, 1e-5f) << c.historyDepth;
    EXPECT_FLOAT_EQ(got[kW + 1][3], 10.0f) << "the current depth goes on in alpha";
  }
}

// The history is read point-sampled by the static form and bilinearly by the dynamic-pixel forms: a
// quarter-texel motion over a ramp gives the texel itself or a quarter of the way to its left
// neighbour. Its own sampler mode comes back afterwards.
TEST_F(TaaTest, TheDynamicPixelFormsReadTheHistoryBilinearly) {
  IGPUTexture* current = UploadColour(Image([](uint32_t x, uint32_t y, int c) {
    return c == 3 ? 10.0f : static_cast<float>((x + y) % 2);
  }));
  IGPUTexture* history = UploadColour(Image([](uint32_t x, uint32_t, int c) {
    return c == 3 ? 10.0f : static_cast<float>(x) / 16.0f;
  }));
  IGPUTexture* velocity = UploadColour(Flat({1.0f, 0.0f, 0.0f, 0.0f}));
  for (int dynamic : {0, 1}) {
    history->SetSamplerStateMode(2);
    TaaArgs a;
    a.current = current;
    a.history = history;
    a.velocity = velocity;
    a.dynamic = static_cast<uint8_t>(dynamic);
    a.weightA = a.weightB = 0.0f;  // history only
    a.range[0] = 0.1f;
    a.a1 = 0.25f * kTexel[0] / kTexel[1];  // a quarter texel along u
    ASSERT_GE(Draw(a), 0);
    EXPECT_EQ(history->GetSamplerStateMode(), 2);
    const std::vector<Color> got = Result(dynamic != 0 ? "taa_history_bilinear" : "taa_history_point");
    for (uint32_t y = 1; y + 1 < kH; ++y) {
      for (uint32_t x = 1; x < kW; ++x) {
        const float expected = dynamic != 0 ? (static_cast<float>(x) - 0.25f) / 16.0f : static_cast<float>(x) / 16.0f;
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(got[y * kW + x][c], expected, 2e-3f) << "dynamic " << dynamic << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(TaaTest, AFormThePackLacksIsRefusedRatherThanDrawnWithThePreviousTechnique) {
  IGPUTexture* image = UploadColour(Flat({0.5f, 0.5f, 0.5f, 1.0f}));
  const uint32_t saved = util->m_shaderSet.tech_TemporalAntialias[0];
  util->m_shaderSet.tech_TemporalAntialias[0] = 0;
  TaaArgs a;
  a.current = a.velocity = a.history = image;
  EXPECT_EQ(Draw(a), E_NOTIMPL);
  util->m_shaderSet.tech_TemporalAntialias[0] = saved;
}

// The wrapper's three paths: full current weight copies the current frame; without velocity it
// composites current and history; with velocity it draws the pass and restores the sampler modes.
TEST_F(TaaTest, TheWrapperTakesItsThreePaths) {
  const std::vector<Color> frame = Image(&Varied);
  CRenderTexture* current = MakeRenderTexture(kW, kH);
  CRenderTexture* history = MakeRenderTexture(kW, kH);
  CRenderTexture* velocity = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  Fill(current, frame, kW);
  Fill(history, Flat({9.0f, 9.0f, 9.0f, 9.0f}), kW);
  Fill(velocity, Flat({0.0f, 0.0f, 0.0f, 0.0f}), kW);
  const float range[2] = {0.01f, 0.0f};
  auto run = [&](CRenderTexture* vel, float wA, float wB) {
    return util->TemporalAntialias(destination, current, vel, history, nullptr, 1.0f, 0.0f, 0, 1.0f, 100.0f, 0,
                                   kZero2, -1, kCast, range, 0.0f, wA, wB, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, kWhite,
                                   kWhite, 0);
  };
  // History far outside: only a copy gives the frame back exactly.
  ASSERT_EQ(run(nullptr, 1.0f, 2.0f), S_OK);
  std::vector<Color> got = Read(destination, "taa_wrapper_copy", kW, kH);
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], frame[i][c], 1e-3f) << "texel " << i;
  }
  current->GetTexture()->SetSamplerStateMode(0);
  history->GetTexture()->SetSamplerStateMode(2);
  ASSERT_EQ(run(velocity, 0.25f, 0.25f), S_OK);
  EXPECT_EQ(current->GetTexture()->GetSamplerStateMode(), 0);
  EXPECT_EQ(history->GetTexture()->GetSamplerStateMode(), 2);
  got = Read(destination, "taa_wrapper_pass", kW, kH);
  // The history (9) is clamped to the neighbourhood's maximum of the current frame.
  for (uint32_t y = 1; y + 1 < kH; ++y) {
    for (uint32_t x = 1; x + 1 < kW; ++x) {
      float hi = -1.0f;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) hi = std::max(hi, frame[(y + dy) * kW + x + dx][0]);
      }
      ASSERT_NEAR(got[y * kW + x][0], 0.25f * frame[y * kW + x][0] + 0.75f * hi, 1e-5f) << x << "," << y;
    }
  }
  // Without velocity: current x wA plus history x k(tint), k(t) = (t + (1 - t) wA)(1 - wA) X, alpha
  // from the current frame alone.
  const float tint[4] = {0.5f, 1.0f, 0.0f, 1.0f};
  ASSERT_EQ(util->TemporalAntialias(destination, current, nullptr, history, nullptr, 1.0f, 0.0f, 0, 1.0f, 100.0f, 0,
                                    kZero2, -1, kCast, range, 0.0f, 0.9f, 0.9f, 1.0f, 1.0f, 0.0f, 0.0f, 2.0f, tint,
                                    kWhite, 0),
            S_OK);
  got = Read(destination, "taa_wrapper_composite", kW, kH);
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      const float k = c < 3 ? (tint[c] + (1.0f - tint[c]) * 0.9f) * 0.1f * 2.0f : 0.0f;
      const float expected = (c < 3 ? 0.9f : 1.0f) * frame[i][c] + k * 9.0f;
      ASSERT_NEAR(got[i][c], expected, 1e-4f) << "texel " << i << " channel " << c;
    }
  }
  EXPECT_EQ(util->TemporalAntialias(destination, current, velocity, nullptr, nullptr, 1.0f, 0.0f, 0, 1.0f, 100.0f, 0,
                                    kZero2, -1, kCast, range, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, kWhite,
                                    kWhite, 0),
            E_INVALIDARG);
}

}  // namespace

}  // namespace temporal_antialias_test
