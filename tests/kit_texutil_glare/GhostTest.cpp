// The point-symmetric ghosts: technique choice and the uploaded vectors (jitter placement, 1/k
// with k = 0, the square extent), a bright texel's eight ghosts in pixels against a CPU reference
// with bilinear border sampling, the trim, and the refusals (failed bind, missing technique).
#include "GlareFixture.h"

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kS = 16;

struct GhostTest : GlareTest {
  void SetUp() override {
    GlareTest::SetUp();
    for (uint32_t i = 0; i < 8; ++i) {
      const float k[8] = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 3.0f, 0.0f};
      ghosts[4 * i] = k[i];
      ghosts[4 * i + 1] = 1.0f;
      const float colour[4] = {0.1f * static_cast<float>(i + 1), 1.0f - 0.1f * static_cast<float>(i), 0.5f, 1.0f};
      std::copy(colour, colour + 4, colours + 4 * i);
    }
  }
  float ghosts[32] = {};
  float colours[32] = {};
};

// Bilinear sampling with border addressing (black outside), as the ghosts read their sources.
Color Bilinear(const Image& image, uint32_t w, uint32_t h, float u, float v) {
  const float x = u * static_cast<float>(w) - 0.5f, y = v * static_cast<float>(h) - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  Color r{};
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const int tx = x0 + dx, ty = y0 + dy;
      if (tx < 0 || ty < 0 || tx >= static_cast<int>(w) || ty >= static_cast<int>(h)) continue;
      const float weight = (dx != 0 ? fx : 1.0f - fx) * (dy != 0 ? fy : 1.0f - fy);
      for (int c = 0; c < 4; ++c) r[c] += weight * image[static_cast<size_t>(ty) * w + tx][c];
    }
  }
  return r;
}

// All scales 1: the plain technique with the jitter in afUV_TexCoordOffsetV16; one scale of 1.5:
// the distance-scale technique with zero jitter there. afUV_TexCoordOffsetP32 carries the jitter
// either way; k = 0 uploads 1000; the three-source form takes the offsets in reverse order.
TEST_F(GhostTest, TechniqueChoiceAndUploadedVectors) {
  CRenderTexture* source = Make(1280, 720, DXGI_FORMAT_R8G8B8A8_UNORM);
  CRenderTexture* destination = Make(8, 8);
  IGPUTexture* trim = util->m_pGPUTextureOne;
  const float* R = GetTextureUtilRandomOffsets();
  for (float scale : {1.0f, 1.5f}) {
    for (float jitter : {0.25f, 0.0f}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " jitter " << jitter);
      ghosts[4 * 3 + 1] = scale;
      ASSERT_EQ(util->GlareGhost_PointSymmetryDistScale(source, source, source, source, trim, destination, ghosts,
                                                        jitter, colours, 0, 0),
                S_OK);
      const bool plain = scale == 1.0f;
      EXPECT_EQ(Current(), plain ? util->m_shaderSet.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8[0]
                                 : util->m_shaderSet.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[0]);
      const std::vector<float> v16 = Vectors("afUV_TexCoordOffsetV16", 16);
      const std::vector<float> p32 = Vectors("afUV_TexCoordOffsetP32", 19);
      const std::vector<float> scalers = Vectors("afParam_TexCoordScaler8", 8);
      for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(v16[4 * i], 0.5f);
        EXPECT_EQ(v16[4 * (8 + i)], plain ? R[4 * i] * jitter : 0.0f) << i;
        EXPECT_EQ(v16[4 * (8 + i) + 1], plain ? R[4 * i + 1] * jitter : 0.0f) << i;
        EXPECT_EQ(p32[4 * (11 + i)], R[4 * i] * jitter) << i;
        EXPECT_EQ(p32[4 * (11 + i) + 1], R[4 * i + 1] * jitter) << i;
        EXPECT_EQ(p32[4 * i], ghosts[4 * i + 1]) << i;
        EXPECT_EQ(scalers[4 * i], ghosts[4 * i] == 0.0f ? 1000.0f : 1.0f / ghosts[4 * i]) << i;
      }
      // 1280 x 720 with extent (1, 1): A = 1.7778, J = 0.5625, I = 1.
      EXPECT_NEAR(p32[32], 3.5556f, 1e-4f);
      EXPECT_FLOAT_EQ(p32[33], 2.0f);
      EXPECT_NEAR(p32[34], -1.7778f, 1e-4f);
      EXPECT_FLOAT_EQ(p32[35], -1.0f);
      for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(p32[40 + c], c < 2 ? 0.0f : 1.0f) << c;
    }
  }
  ghosts[4 * 3 + 1] = 1.0f;
  ASSERT_EQ(util->GlareGhost_PointSymmetry(source, nullptr, nullptr, destination, ghosts, 0.5f, colours, 0, 0), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_GlareGhost_PointSymmetryT3_S8[0]);
  const std::vector<float> v16 = Vectors("afUV_TexCoordOffsetV16", 16);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(v16[4 * (8 + i)], R[4 * (7 - i)] * 0.5f) << i;
    EXPECT_EQ(v16[4 * (8 + i) + 1], R[4 * (7 - i) + 1] * 0.5f) << i;
  }
  ASSERT_EQ(util->GlareGhost_PointSymmetry(source, nullptr, nullptr, destination, ghosts, 0.0f, colours, 0, 0), S_OK);
  const std::vector<float> still = Vectors("afUV_TexCoordOffsetV16", 16);
  for (uint32_t i = 32; i < 64; ++i) EXPECT_EQ(still[i], 0.0f) << i;
}

// One bright texel gives eight ghosts at c - k (b - c), each in its colour, through both members;
// a zero trim texture removes them.
TEST_F(GhostTest, BrightTexelMakesEightGhosts) {
  Image image(kS * kS, Color{0, 0, 0, 0});
  image[6 * kS + 10] = {1, 1, 1, 1};
  CRenderTexture* source = Source(image, kS, kS);
  CRenderTexture* destination = Make(kS, kS);
  // The trim is read like the sources (bilinear, black beyond the edge).
  const Image ones(kS * kS, Color{1, 1, 1, 1});
  CRenderTexture* trim = Source(ones, kS, kS);
  bool trimmed = true;
  const auto reference = [&](int x, int y) {
    Color sum{};
    const float u = (static_cast<float>(x) + 0.5f) / kS, v = (static_cast<float>(y) + 0.5f) / kS;
    for (uint32_t i = 0; i < 8; ++i) {
      const float S = ghosts[4 * i] == 0.0f ? 1000.0f : 1.0f / ghosts[4 * i];
      const float qu = 0.5f + (0.5f - u) * S, qv = 0.5f + (0.5f - v) * S;
      const Color t = Bilinear(image, kS, kS, qu, qv);
      const float mask = trimmed ? Bilinear(ones, kS, kS, qu, qv)[0] : 1.0f;
      for (int c = 0; c < 4; ++c) sum[c] += t[c] * colours[4 * i + c] * mask;
    }
    return sum;
  };
  ASSERT_EQ(util->GlareGhost_PointSymmetryDistScale(source, source, source, source, trim->GetTexture(), destination,
                                                    ghosts, 0.0f, colours, 0, 0),
            S_OK);
  // The device's bilinear weights are coarser than the reference's: a wrong place or colour
  // would be off by far more.
  const Image four = Read(destination, "ghosts_trim_one");
  ExpectPixels(four, kS, kS, reference, 0.07f);
  // The ghost with k = 1 sits at the mirrored texel (5, 9) in its colour (the k = 1/2 ghost's
  // blob around (6.75, 8.75) adds a little).
  EXPECT_GT(four[9 * kS + 5][1], 0.9f);
  trimmed = false;
  ASSERT_EQ(util->GlareGhost_PointSymmetry(source, source, source, destination, ghosts, 0.0f, colours, 0, 0), S_OK);
  ExpectPixels(Read(destination, "ghosts_three"), kS, kS, reference, 0.07f);
  ASSERT_EQ(util->GlareGhost_PointSymmetryDistScale(source, source, source, source, util->m_pGPUTextureZero,
                                                    destination, ghosts, 0.0f, colours, 0, 0),
            S_OK);
  ExpectPixels(Read(destination, "ghosts_trim_zero"), kS, kS, [](int, int) { return Color{0, 0, 0, 0}; }, 0.0f);
}

// Whatever mode the caller left on the sources and the trim (clamped, mirrored, wrapped), the
// ghosts read them bilinear with a black border, so a ghost scaled past the edge brings no texels
// from inside the image; every texture gets its own mode back after the draw.
TEST_F(GhostTest, SourcesAreReadWithABlackBorderWhateverTheirModeAndGetItBack) {
  const Image image = glare::Noise(91, 1.0f, kS * kS);
  CRenderTexture* source = Source(image, kS, kS);
  CRenderTexture* second = Source(image, kS, kS);
  CRenderTexture* destination = Make(kS, kS);
  const Image ones(kS * kS, Color{1, 1, 1, 1});
  CRenderTexture* trim = Source(ones, kS, kS);
  // Ghosts scaled by 1/2 and -1/2 and by 1/3 reach past the image's edges from most pixels.
  const float k[8] = {0.5f, -0.5f, 0.5f, -0.5f, 1.0f / 3.0f, -1.0f / 3.0f, 0.5f, -0.5f};
  for (uint32_t i = 0; i < 8; ++i) ghosts[4 * i] = k[i];
  const auto reference = [&](int x, int y) {
    Color sum{};
    const float u = (static_cast<float>(x) + 0.5f) / kS, v = (static_cast<float>(y) + 0.5f) / kS;
    for (uint32_t i = 0; i < 8; ++i) {
      const float S = 1.0f / ghosts[4 * i];
      const float qu = 0.5f + (0.5f - u) * S, qv = 0.5f + (0.5f - v) * S;
      const Color t = Bilinear(image, kS, kS, qu, qv);
      const float mask = Bilinear(ones, kS, kS, qu, qv)[0];
      for (int c = 0; c < 4; ++c) sum[c] += t[c] * colours[4 * i + c] * mask;
    }
    return sum;
  };
  for (int32_t mode : {5, 9, 15}) {
    SCOPED_TRACE(mode);
    for (CRenderTexture* t : {source, second, trim}) t->GetTexture()->SetSamplerStateMode(mode);
    ASSERT_EQ(util->GlareGhost_PointSymmetryDistScale(source, second, source, second, trim->GetTexture(), destination,
                                                      ghosts, 0.0f, colours, 0, 0),
              S_OK);
    for (CRenderTexture* t : {source, second, trim}) EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), mode);
    ExpectPixels(Read(destination, "ghosts_border_four"), kS, kS, reference, 0.07f);
    ASSERT_EQ(util->GlareGhost_PointSymmetry(source, second, nullptr, destination, ghosts, 0.0f, colours, 0, 0), S_OK);
    for (CRenderTexture* t : {source, second}) EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), mode);
    // No third source: its element holds no texture (not the one the four-source draw left there),
    // so ghosts 6 and 7, which read it, are black.
    ExpectPixels(Read(destination, "ghosts_border_three"), kS, kS, [&](int x, int y) {
      Color sum{};
      const float u = (static_cast<float>(x) + 0.5f) / kS, v = (static_cast<float>(y) + 0.5f) / kS;
      for (uint32_t i = 0; i < 6; ++i) {
        const float S = 1.0f / ghosts[4 * i];
        const Color t = Bilinear(image, kS, kS, 0.5f + (0.5f - u) * S, 0.5f + (0.5f - v) * S);
        for (int c = 0; c < 4; ++c) sum[c] += t[c] * colours[4 * i + c];
      }
      return sum;
    }, 0.07f);
  }
}

// Distance scales other than 1 bend the ghost's radius in the square space: p = 2 uv - 1,
// q = (-p S |p|^(s - 1) + 1) / 2 for a square source.
TEST_F(GhostTest, DistanceScalesBendTheGhostRadius) {
  Image image(kS * kS, Color{0, 0, 0, 0});
  image[6 * kS + 10] = {1, 1, 1, 1};
  image[12 * kS + 3] = {0.5f, 0.5f, 0.5f, 0.5f};
  CRenderTexture* source = Source(image, kS, kS);
  CRenderTexture* trim = Source(Image(kS * kS, Color{1, 1, 1, 1}), kS, kS);
  CRenderTexture* destination = Make(kS, kS);
  for (uint32_t i = 0; i < 8; ++i) ghosts[4 * i + 1] = 0.75f + 0.25f * static_cast<float>(i % 3);
  ghosts[4 * 7] = 1.5f;
  ASSERT_EQ(util->GlareGhost_PointSymmetryDistScale(source, source, source, source, trim->GetTexture(), destination,
                                                    ghosts, 0.0f, colours, 0, 0),
            S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[0]);
  const Image ones(kS * kS, Color{1, 1, 1, 1});
  const Image got = Read(destination, "ghosts_distance_scale");
  float brightest = 0.0f;
  for (const Color& c : got) brightest = std::max(brightest, c[1]);
  EXPECT_GT(brightest, 0.3f);  // some ghost is on the image
  ExpectPixels(got, kS, kS, [&](int x, int y) {
    Color sum{};
    const float p[2] = {2.0f * (static_cast<float>(x) + 0.5f) / kS - 1.0f, 2.0f * (static_cast<float>(y) + 0.5f) / kS - 1.0f};
    const float r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    for (uint32_t i = 0; i < 8; ++i) {
      const float S = ghosts[4 * i] == 0.0f ? 1000.0f : 1.0f / ghosts[4 * i];
      const float f = -S * std::pow(r, ghosts[4 * i + 1] - 1.0f);
      const float qu = (p[0] * f + 1.0f) * 0.5f, qv = (p[1] * f + 1.0f) * 0.5f;
      const Color t = Bilinear(image, kS, kS, qu, qv);
      const float mask = Bilinear(ones, kS, kS, qu, qv)[0];
      for (int c = 0; c < 4; ++c) sum[c] += t[c] * colours[4 * i + c] * mask;
    }
    return sum;
  }, 0.07f);
}

// A destination that cannot be bound is returned as a failure and the bound target keeps its
// pixels; a pair without a technique is refused before anything is bound.
TEST_F(GhostTest, FailedBindsAndMissingTechniquesDrawNothing) {
  const Image grey(kS * kS, Color{0.5f, 0.5f, 0.5f, 0.5f});
  CRenderTexture* source = Source(grey, kS, kS);
  CRenderTexture* bound = Source(Image(kS * kS, Color{0.25f, 0.25f, 0.25f, 0.25f}), kS, kS);
  CRenderTexture* unbindable = Make(kS, kS, DXGI_FORMAT_R32G32B32A32_FLOAT, false);
  ASSERT_EQ(bound->SetRenderTarget(0, 0, true, 0), S_OK);
  SelectSentinel();
  EXPECT_LT(util->GlareGhost_PointSymmetryDistScale(source, source, source, source, util->m_pGPUTextureOne,
                                                    unbindable, ghosts, 0.0f, colours, 0, 0),
            0);
  EXPECT_LT(util->GlareGhost_PointSymmetry(source, source, source, unbindable, ghosts, 0.0f, colours, 0, 0), 0);
  TEXSHADERSET& set = util->m_shaderSet;
  const uint32_t saved[3] = {set.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8[1],
                             set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[1],
                             set.tech_GlareGhost_PointSymmetryT3_S8[1]};
  set.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8[1] = 0;
  set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[1] = 0;
  set.tech_GlareGhost_PointSymmetryT3_S8[1] = 0;
  ghosts[1] = 1.5f;
  EXPECT_EQ(util->GlareGhost_PointSymmetryDistScale(source, source, source, source, util->m_pGPUTextureOne, bound,
                                                    ghosts, 0.0f, colours, 1, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->GlareGhost_PointSymmetry(source, source, source, bound, ghosts, 0.0f, colours, 1, 0), E_NOTIMPL);
  set.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8[1] = saved[0];
  set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[1] = saved[1];
  set.tech_GlareGhost_PointSymmetryT3_S8[1] = saved[2];
  EXPECT_EQ(util->GlareGhost_PointSymmetryDistScale(source, nullptr, source, source, util->m_pGPUTextureOne, bound,
                                                    ghosts, 0.0f, colours, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(Current(), Sentinel());
  ExpectPixels(Read(bound, "ghosts_refused"), kS, kS, [](int, int) { return Color{0.25f, 0.25f, 0.25f, 0.25f}; },
               0.0f);
}

// A pack without the distance-scale form draws the plain four-source form and treats the pass as
// plain: the jitter then belongs in afUV_TexCoordOffsetV16, where the plain program reads it. A
// NaN distance scale is not 1, so it asks for the distance-scale form like 1.5 does.
TEST_F(GhostTest, MissingDistanceScaleFormFallsBackToThePlainForm) {
  CRenderTexture* source = Make(kS, kS);
  CRenderTexture* destination = Make(kS, kS);
  const float* R = GetTextureUtilRandomOffsets();
  TEXSHADERSET& set = util->m_shaderSet;
  const struct {
    const char* what;
    float scale;
    bool withDistanceForm;
    bool plain;
  } cases[] = {{"NaN scale", std::nanf(""), true, false},
               {"scale 1.5, no distance form", 1.5f, false, true},
               {"NaN scale, no distance form", std::nanf(""), false, true}};
  const uint32_t saved = set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ghosts[4 * 5 + 1] = c.scale;
    set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[0] = c.withDistanceForm ? saved : 0;
    const HRESULT result = util->GlareGhost_PointSymmetryDistScale(
        source, source, source, source, util->m_pGPUTextureOne, destination, ghosts, 0.5f, colours, 0, 0);
    set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8[0] = saved;
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(Current(), c.plain ? set.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8[0] : saved);
    const std::vector<float> v16 = Vectors("afUV_TexCoordOffsetV16", 16);
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(v16[4 * (8 + i)], c.plain ? R[4 * i] * 0.5f : 0.0f) << i;
      EXPECT_EQ(v16[4 * (8 + i) + 1], c.plain ? R[4 * i + 1] * 0.5f : 0.0f) << i;
    }
  }
}

}  // namespace
