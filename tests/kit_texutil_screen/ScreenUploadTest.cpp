// What the screen passes hand their programs, read back by name and worked out here from the
// pass's own rules: the gradient mask's taps and vectors, the dilation's hexagonal rings scaled by
// the window, the temporal anti-aliasing constants beside its offset table, and the validation
// wrapper in pixels.
#include <cmath>
#include <limits>

#include "ScreenFixture.h"

namespace screen_upload_test {

using namespace PPFX;

namespace {

constexpr float kPi = 3.14159265358979f;

// A mask pass with offsets leaves its taps in the constants; a later pass given no offsets must
// read four taps at the centre, not those.
TEST_F(ScreenTest, TheGradientMaskUploadsCentreTapsWithoutOffsetsAndItsFourVectors) {
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW / 2, kH / 2);
  Fill(source, std::vector<Color>(kW * kH, Color{1.0f, 1.0f, 1.0f, 0.0f}), kW);
  const float u[4] = {1.0f, 0.5f, 0.25f, 2.0f}, w[4] = {0.0f, 0.125f, -1.0f, 3.0f};
  ASSERT_EQ(util->GradientMask(source, destination, 4.0f, 0.1f, 16.0f, u, w, -0.5f, 0.5f), S_OK);
  // The half-size grid puts its taps half a texel either side of the centre.
  const std::vector<float> gathered = Vectors("afUV_TexCoordOffsetV16", 4);
  float reach = 0.0f;
  for (float v : gathered) reach = std::max(reach, std::fabs(v));
  ASSERT_GT(reach, 0.0f) << "the wrapper's taps must differ from the centre for this test to mean anything";

  ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_GE(util->DrawRectGPU_GradientMask(0, 0, kW / 2, kH / 2, 0, 0, 1, 1, 2.0f, 0.25f, 8.0f, u, w, 0.75f, 1.5f,
                                           nullptr, source->GetTexture(), 0),
            0);
  EXPECT_EQ(Current(), Technique("tech_GradientMaskT1_S4"));
  const std::vector<float> taps = Vectors("afUV_TexCoordOffsetV16", 4);
  for (size_t i = 0; i < taps.size(); ++i) EXPECT_EQ(taps[i], 0.0f) << "component " << i;
  const std::vector<float> m = Vectors("afRGBA_Modulate", 4);
  const float expected[14] = {2.0f, 0.5f, 0.25f, 8.0f, 1.0f, 0.5f, 0.25f, 2.0f, 0.0f, 0.125f, -1.0f, 3.0f, 0.75f, 1.5f};
  for (int i = 0; i < 14; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << "component " << i;

  // In pixels: a flat white source with every tap at the centre keeps everything (no contrast),
  // so the output is U + W held to 0..1.
  const std::vector<Color> got = Read(destination, "gradient_mask_centre_taps", kW / 2, kH / 2);
  for (const Color& texel : got) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(texel[c], std::clamp(u[c] + w[c], 0.0f, 1.0f), 1e-6f) << c;
  }
}

// Tap i of the dilation is ring tap i scaled by the dilation scale and the window's extent in
// texture coordinates; the rings are worked out here: ring r at r/3, 6r taps half a step off the axes.
TEST_F(ScreenTest, TheDilationTapsAreTheRingsScaledByTheWindow) {
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW / 2, kH / 2);
  Fill(source, std::vector<Color>(kW * kH, Color{0.0f, 0.0f, 0.0f, 0.0f}), kW);
  const float scale[2] = {0.5f, 0.25f};
  const float window[4] = {0.5f, 0.75f, 0.25f, 0.125f};  // du = 0.5, dv = 0.75
  ASSERT_EQ(util->DilateScatteredColor(source, destination, scale, window), S_OK);
  EXPECT_EQ(Current(), Technique("tech_DilateScatteredColorT1_S37"));
  std::vector<float> expected(4 * 37, 0.0f);
  int index = 1;
  for (int ring = 1; ring <= 3; ++ring) {
    for (int j = 0; j < 6 * ring; ++j, ++index) {
      const double angle = (j + 0.5) * 2.0 * kPi / (6.0 * ring);
      expected[4 * index] = static_cast<float>(ring / 3.0 * std::cos(angle) * 0.5 * 0.5);
      expected[4 * index + 1] = static_cast<float>(ring / 3.0 * std::sin(angle) * 0.25 * 0.75);
    }
  }
  // The first eight go to one array, the rest to the other relative to tap 0 (the centre, 0).
  const std::vector<float> first = Vectors("afUV_TexCoordOffsetV16", 8);
  const std::vector<float> rest = Vectors("afUV_TexCoordOffsetP32", 29);
  for (int i = 0; i < 37; ++i) {
    for (int c = 0; c < 4; ++c) {
      const float got = i < 8 ? first[4 * i + c] : rest[4 * (i - 8) + c];
      EXPECT_NEAR(got, expected[4 * i + c], 1e-6f) << "tap " << i << " component " << c;
    }
  }
}

// The constants the offset table does not carry: the depth cast pair, near, far and the history
// scale, the two tints and the tonemap scale; and, through the wrapper, the depth image's texel
// size in entry 4 (the current one's without a depth image).
TEST_F(ScreenTest, TemporalAntialiasingUploadsItsDepthPerspectiveAndTintConstants) {
  IGPUTexture* image = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const float texel[2] = {1.0f / kW, 1.0f / kH}, jitter[2] = {0.0f, 0.0f};
  const float cast[2] = {0.75f, 0.125f}, range[2] = {0.5f, 0.25f};
  const float tintA[4] = {0.1f, 1.0f, 0.1f, 0.0f}, tintB[4] = {1.0f, 0.1f, 1.0f, 0.0f};
  ASSERT_GE(util->DrawRectGPU_TemporalAntialias(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, image, image, image,
                                                image, texel, texel, texel, 1.0f, 0.5f, 1, 2.0f, 80.0f, 0, jitter, 1,
                                                cast, range, 0.0f, 0.2f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 1.5f, tintA,
                                                tintB, 0),
            0);
  EXPECT_EQ(Current(), Technique("tech_TemporalAntialias_Tonemap_DynamicPixel_DepthG"));
  const std::vector<float> castUploaded = Vectors("fParam_DepthCastScaleOffset", 1);
  const std::vector<float> perspective = Vectors("fParam_PerspectiveFactor", 1);
  const std::vector<float> modulate = Vectors("afRGBA_Modulate", 3);
  const float expectedCast[4] = {0.75f, 0.125f, 0.0f, 0.0f}, expectedPerspective[4] = {2.0f, 80.0f, 1.5f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(castUploaded[i], expectedCast[i]) << i;
    EXPECT_EQ(perspective[i], expectedPerspective[i]) << i;
    EXPECT_EQ(modulate[i], tintA[i]) << i;
    EXPECT_EQ(modulate[4 + i], tintB[i]) << i;
    EXPECT_EQ(modulate[8 + i], i == 0 ? 0.5f : 0.0f) << i;
  }

  CRenderTexture* current = MakeRenderTexture(kW, kH);
  CRenderTexture* history = MakeRenderTexture(kW, kH);
  CRenderTexture* velocity = MakeRenderTexture(kW, kH);
  CRenderTexture* depth = MakeRenderTexture(kW / 2, kH / 4);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (CRenderTexture* d : {depth, static_cast<CRenderTexture*>(nullptr)}) {
    ASSERT_EQ(util->TemporalAntialias(destination, current, velocity, history, d, 1.0f, 0.0f, 0x101u, 2.0f, 80.0f, 0,
                                      jitter, d != nullptr ? 0 : -1, cast, range, 0.0f, 0.2f, 0.3f, 0.0f, 0.0f, 0.0f,
                                      0.0f, 1.0f, white, white, 0),
              S_OK);
    // 0x101 reaches the pass as its low byte: set, so a dynamic-pixel form.
    EXPECT_EQ(Current(), Technique(d != nullptr ? "tech_TemporalAntialias_DynamicPixel_DepthR"
                                                : "tech_TemporalAntialias_DynamicPixel"));
    const std::vector<float> offsets = Vectors("afRGBA_Offset", 8);
    const float dx = d != nullptr ? 2.0f / kW : 1.0f / kW, dy = d != nullptr ? 4.0f / kH : 1.0f / kH;
    EXPECT_FLOAT_EQ(offsets[16], dx);
    EXPECT_FLOAT_EQ(offsets[17], dy);
    EXPECT_FLOAT_EQ(offsets[26], 1.0f / kW);
    EXPECT_FLOAT_EQ(offsets[27], 1.0f / kH);
  }
}

// The wrapper draws the source's viewport with the pass's rules: NaN to V0, infinities to +-V3,
// held to [V1, V2], then s x + t.
TEST_F(ScreenTest, TheValidationWrapperCleansTheSourceIntoTheDestination) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<Color> image(kW * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    image[i] = {static_cast<float>(i % 5) - 1.0f, 0.25f * static_cast<float>(i % 3), 2.0f, 0.5f};
  }
  image[3] = {nan, inf, -inf, nan};
  image[kW + 7] = {-inf, nan, 30.0f, inf};
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  Fill(source, image, kW);
  source->GetTexture()->SetSamplerStateMode(4);
  const float v0[4] = {0.5f, 0.25f, 0.125f, 1.0f}, v1[4] = {-0.5f, 0.0f, 0.0f, 0.0f};
  const float v2[4] = {2.5f, 0.5f, 4.0f, 0.75f}, v3[4] = {9.0f, 8.0f, 7.0f, 6.0f};
  ASSERT_EQ(util->ValidatePixel(source, destination, 2.0f, -0.5f, v0, v1, v2, v3, 0), S_OK);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 4);
  const std::vector<Color> got = Read(destination, "validate_wrapper", kW, kH);
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      float v = image[i][c];
      if (std::isnan(v)) v = v0[c];
      if (std::isinf(v)) v = v > 0 ? v3[c] : -v3[c];
      ASSERT_FLOAT_EQ(got[i][c], std::clamp(v, v1[c], v2[c]) * 2.0f - 0.5f) << "texel " << i << " channel " << c;
    }
  }
  EXPECT_EQ(util->ValidatePixel(source, nullptr, 1.0f, 0.0f, v0, v1, v2, v3, 0), E_INVALIDARG);
}

}  // namespace

}  // namespace screen_upload_test
