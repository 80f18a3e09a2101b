// The glare of a point light in pixels on the software device: each pass read back and compared
// with a CPU computation over that pass's read-back inputs, then the tonemap into 8-bit and float
// surfaces.
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <string>

#include "GlareFixture.h"
#include "GPURenderTextureArray.h"

#define PPFX_SOURCE_FILE "GlarePixelTest.cpp"

namespace {

using glare::Image;
using PPFX::CRenderGlare;
using PPFX::CRenderTexture;

constexpr uint32_t W = 128, H = 72;
constexpr int kLightX = 64, kLightY = 36;

// Black but for one texel of 1000 and a patch of 0.5, below the threshold.
Image PointScene() {
  Image image(size_t{W} * H, Color{0, 0, 0, 0});
  image[kLightY * W + kLightX] = Color{1000, 1000, 1000, 0};
  for (int y = 10; y < 14; ++y) {
    for (int x = 12; x < 16; ++x) image[y * W + x] = Color{0.5f, 0.5f, 0.5f, 0};
  }
  return image;
}

struct GlarePixelTest : glare::GlareDeviceTest {
  CRenderGlare* NewGlare() { return GlareDeviceTest::NewGlare(PlainParams(W, H)); }
  // The texture's texels sampled for a destination of W x H at pixel (x, y), bilinear.
  static float At(const Image& image, uint32_t w, uint32_t h, int x, int y, int c) {
    const float sx = (static_cast<float>(x) + 0.5f) * static_cast<float>(w) / W - 0.5f;
    const float sy = (static_cast<float>(y) + 0.5f) * static_cast<float>(h) / H - 0.5f;
    return Sample(image, w, h, sx, sy, c);
  }
  std::string RtvId(CRenderTexture* t) { return Id(t->GetAlternateSurface(0)->GetD3DRenderTargetView()); }
};

// Centroid and spread (root of the second moment) of one channel.
struct Moments {
  double cx, cy, spread;
};
Moments ChannelMoments(const Image& image, uint32_t w, uint32_t h, int c) {
  double sum = 0, sx = 0, sy = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double v = image[y * w + x][c];
      sum += v;
      sx += v * x;
      sy += v * y;
    }
  }
  const double cx = sx / sum, cy = sy / sum;
  double m2 = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      m2 += image[y * w + x][c] * ((x - cx) * (x - cx) + (y - cy) * (y - cy));
    }
  }
  return {cx, cy, std::sqrt(m2 / sum)};
}

TEST_F(GlarePixelTest, PointLightThroughSourceBloomAndComposite) {
  CRenderGlare* g = NewGlare();
  const Image scene = PointScene();
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  // A user definition with the bloom preset's strengths and a chromatic spread of 0.8.
  PPFX::GLAREDEF def = PPFX::g_pGlareDefs[1];
  def.fBloomChromaticSpread = 0.8f;
  // A cut-off this small keeps the tails of the narrow first kernels, whose spreads are compared.
  g->m_fBloomGaussianCutoff = 1e-4f;
  ASSERT_EQ(Generate(g, sceneTexture, -1, &def), S_OK);

  // Bright pass, per channel: 2 e / (1 + e / 64) with e = max(c - 1, 0); the patch stays black.
  const Image source = Read(g->m_pGlareSource->GetRenderTexture(2), "glare_source");
  ExpectInterior(source, [&] {
    Image want(scene.size(), Color{0, 0, 0, 0});
    for (size_t i = 0; i < scene.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const float e = std::max(filter::Half(scene[i][c]) - 1.0f, 0.0f);
        want[i][c] = 2.0f * e / (1.0f + e / 64.0f);
      }
    }
    return want;
  }(), W, H, 0, 1e-3f, "bright pass");
  EXPECT_EQ(source[11 * W + 13][0], 0.0f);

  // Each level: red spreads wider than green, green than blue, as 615 : 540 : 465, and the full-size
  // levels are symmetric about the light.
  const int levels = g->m_nBloomLevels;
  ASSERT_EQ(levels, 7);
  std::vector<Image> inputs(levels);
  std::vector<std::pair<uint32_t, uint32_t>> sizes(levels);
  for (int i = 0; i < levels; ++i) {
    SCOPED_TRACE(i);
    CRenderTexture* entry0 = g->m_pLevels[i].pEntry0;
    const uint32_t lw = entry0->GetViewportWidth(), lh = entry0->GetViewportHeight();
    const Image level = Read(entry0, "glare_level" + std::to_string(i));
    const Moments r = ChannelMoments(level, lw, lh, 0), gm = ChannelMoments(level, lw, lh, 1),
                  b = ChannelMoments(level, lw, lh, 2);
    EXPECT_GT(r.spread, gm.spread);
    EXPECT_GT(gm.spread, b.spread);
    if (i < 2) {
      EXPECT_NEAR(gm.spread / r.spread, 540.0 / 615.0, 0.03);
      EXPECT_NEAR(b.spread / r.spread, 465.0 / 615.0, 0.03);
      for (int dy = 0; dy <= 6; ++dy) {
        for (int dx = 0; dx <= 6; ++dx) {
          const float v = level[(kLightY + dy) * lw + kLightX + dx][0];
          ASSERT_NEAR(level[(kLightY - dy) * lw + kLightX - dx][0], v, 1e-3f + v * 2e-3f) << dx << ", " << dy;
          ASSERT_NEAR(level[(kLightY + dx) * lw + kLightX + dy][0], v, 1e-3f + v * 2e-3f) << dx << ", " << dy;
        }
      }
    }
    CRenderTexture* input = g->m_pLevels[i].pDoubleSize != nullptr ? g->m_pLevels[i].pDoubleSize : entry0;
    sizes[i] = {static_cast<uint32_t>(input->GetViewportWidth()), static_cast<uint32_t>(input->GetViewportHeight())};
    inputs[i] = input == entry0 ? level : Read(input, "glare_level" + std::to_string(i) + "_double");
  }

  // The bloom result is the sum of the read-back levels times the planned colours.
  PPFX::GlareBloomPlan plan;
  g->PlanBloom(&plan);
  EXPECT_EQ(plan.nTintStart, 3);
  const int dominant[7] = {-1, -1, -1, 2, 1, 0, 2};  // levels 3 on: blue, green, red, blue
  for (int i = 0; i < levels; ++i) {
    const float* colour = plan.afColor[i];
    if (dominant[i] < 0) {
      EXPECT_EQ(colour[0], colour[2]) << i;
    } else {
      for (int c = 0; c < 3; ++c) {
        if (c != dominant[i]) {
          EXPECT_GT(colour[dominant[i]], 4.0f * colour[c]) << i;
        }
      }
    }
  }
  const Image bloom = Read(g->m_pBloomResult, "glare_bloom");
  Image want(bloom.size(), Color{0, 0, 0, 0});
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < levels; ++i) {
          sum += plan.afColor[i][c] * At(inputs[i], sizes[i].first, sizes[i].second, x, y, c);
        }
        want[y * W + x][c] = sum;
      }
    }
  }
  ExpectInterior(bloom, want, W, H, 0, 2e-3f, "bloom composite");

  // The scaled bloom, for a person to look at.
  std::vector<uint8_t> bytes(bloom.size() * 4);
  float peak = 0.0f;
  for (const Color& c : bloom) peak = std::max({peak, c[0], c[1], c[2]});
  for (size_t i = 0; i < bloom.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(std::sqrt(bloom[i][c] / peak), 0.0f, 1.0f) * 255.0f);
    }
    bytes[4 * i + 3] = 255;
  }
  testimage::WritePng("glare_bloom_levels", bytes, W, H, 4);

  // With the bloom alone, the glare result is the bloom result.
  EXPECT_EQ(g->m_pGlareOutput, g->m_pGlareResult);
  ExpectInterior(Read(g->m_pGlareResult, "glare_result"), bloom, W, H, 0, 1e-3f, "glare composite");

  // The tonemap into RGBA8: curve 2 (white 4, scale 1), gamma 2.2, dither by the format.
  const Image glareImage = bloom;
  CRenderTexture* out = Make(W, H, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_EQ(g->TonemapToSurface(out->GetSurface(), 1, 0, 0, 0, 0, sceneTexture, 0.5f, 1, 2.2f, 2, 4.0f, 1.0f,
                                nullptr, -FLT_MAX, nullptr, nullptr, -1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1, 1, 0,
                                nullptr, 0, 0, 0.0f, nullptr),
            S_OK);
  const std::vector<uint32_t> texels = ReadTexels(out->GetTexture()->GetD3DResource());
  ASSERT_EQ(texels.size(), size_t{W} * H);
  std::vector<uint8_t> picture(texels.size() * 4);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const size_t i = size_t{y} * W + x;
      std::memcpy(&picture[4 * i], &texels[i], 4);
      for (int c = 0; c < 3; ++c) {
        const float v = filter::Half(scene[i][c]) * 2.0f + glareImage[i][c] * 0.5f;  // exposure ratio 2
        const float curve = std::clamp(v * (1.0f + v / 16.0f) / (1.0f + v), 0.0f, 1.0f);
        const float expected = std::pow(curve, 1.0f / 2.2f);
        const float got = static_cast<float>((texels[i] >> (8 * c)) & 0xFF) / 255.0f;
        ASSERT_NEAR(got, expected, 1.5f / 255.0f + 0.5f / 255.0f) << x << ", " << y << " channel " << c;
      }
      EXPECT_EQ(texels[i] >> 24, 255u);
    }
  }
  testimage::WritePng("glare_bloom_point", picture, W, H, 4);
}

TEST_F(GlarePixelTest, BloomPresetDrawsOnlySourceBloomAndComposite) {
  CRenderGlare* g = NewGlare();
  CRenderTexture* scene = Half16(PointScene(), W, H);
  std::map<std::string, std::string> stage;  // target view -> pass
  stage[RtvId(g->m_pGlareSource->GetRenderTexture(2))] = "source";
  for (int i = 0; i < g->m_nBloomLevels; ++i) {
    PPFX::CRenderTextureArray* level = g->m_ppBloomGeneration[i];
    for (int e = 0; e < level->m_iCount; ++e) stage[RtvId(level->GetRenderTexture(e))] = "bloom";
  }
  stage[RtvId(g->m_pBloomResult)] = "bloom composite";
  stage[RtvId(g->m_pGlareResult)] = "composite";
  StartJournal();
  ASSERT_EQ(Generate(g, scene, 1), S_OK);
  std::vector<std::string> passes;
  std::string bound;
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    if (entry.call == "OMSetRenderTargets") bound = entry.args;
    if (entry.call != "Draw" && entry.call != "DrawIndexed") continue;
    std::string pass = "other: " + bound;
    for (const auto& [id, name] : stage) {
      // The id as a whole token: "#12" must not match "#123".
      for (size_t at = bound.find(id); at != std::string::npos; at = bound.find(id, at + 1)) {
        const size_t end = at + id.size();
        if (end == bound.size() || !std::isdigit(static_cast<unsigned char>(bound[end]))) pass = name;
      }
    }
    if (passes.empty() || passes.back() != pass) passes.push_back(pass);
  }
  EXPECT_EQ(passes, (std::vector<std::string>{"source", "bloom", "bloom composite", "composite"}));
}

// With the anamorphic flare on, "Bloom" also draws the flare: its line passes into the star array
// and the line maximum into the flare result, between the bloom composite and the composite.
TEST_F(GlarePixelTest, BloomPresetWithTheFlareDrawsTheFlareBeforeTheComposite) {
  PPFX::GLARE_INITPARAM p;
  p.uiWidth = W;
  p.uiHeight = H;
  p.uiSourceWidth = 4 * W;
  p.uiSourceHeight = 4 * H;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  p.nMaxStarLines = 4;
  p.bGhost = 0;
  p.bAfterimage = 0;
  auto* g = PFX_NEW("test") CRenderGlare("test");
  glares.push_back(g);
  ASSERT_EQ(g->Initialize(p), S_OK);
  ASSERT_EQ(g->InitializeDevice(kit), S_OK);
  g->m_bVignette = 0;
  g->m_bAnamorphicFlare = 1;
  CRenderTexture* scene = Half16(PointScene(), W, H);
  std::map<std::string, std::string> stage;
  stage[RtvId(g->m_pGlareSource->GetRenderTexture(2))] = "source";
  for (int i = 0; i < g->m_nBloomLevels; ++i) {
    PPFX::CRenderTextureArray* level = g->m_ppBloomGeneration[i];
    for (int e = 0; e < level->m_iCount; ++e) stage[RtvId(level->GetRenderTexture(e))] = "bloom";
  }
  stage[RtvId(g->m_pBloomResult)] = "bloom composite";
  for (int e = 0; e < g->m_pStarGeneration->m_iCount; ++e) stage[RtvId(g->m_pStarGeneration->GetRenderTexture(e))] = "flare lines";
  stage[RtvId(g->m_pAnamorphicFlareResult)] = "flare";
  stage[RtvId(g->m_pGlareResult)] = "composite";
  StartJournal();
  ASSERT_EQ(Generate(g, scene, 1), S_OK);
  std::vector<std::string> passes;
  std::string bound;
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    if (entry.call == "OMSetRenderTargets") bound = entry.args;
    if (entry.call != "Draw" && entry.call != "DrawIndexed") continue;
    std::string pass = "other: " + bound;
    for (const auto& [id, name] : stage) {
      for (size_t at = bound.find(id); at != std::string::npos; at = bound.find(id, at + 1)) {
        const size_t end = at + id.size();
        if (end == bound.size() || !std::isdigit(static_cast<unsigned char>(bound[end]))) pass = name;
      }
    }
    if (passes.empty() || passes.back() != pass) passes.push_back(pass);
  }
  EXPECT_EQ(passes, (std::vector<std::string>{"source", "bloom", "bloom composite", "flare lines", "flare",
                                              "composite"}));
}

TEST_F(GlarePixelTest, RefusedTypesAndTheSharedTablesOfTwoObjects) {
  CRenderGlare* first = NewGlare();
  CRenderTexture* scene = Half16(PointScene(), W, H);
  StartJournal();
  for (int32_t type : {14, -2, INT_MAX}) EXPECT_EQ(Generate(first, scene, type), E_INVALIDARG) << type;
  EXPECT_EQ(Generate(first, scene, -1, nullptr), E_FAIL);
  EXPECT_TRUE(Calls("Draw").empty());
  // The first object goes; the second still reads the tables.
  CRenderGlare* second = NewGlare();
  EXPECT_EQ(first->Release(), 0);
  glares[0] = nullptr;
  ASSERT_NE(PPFX::g_pGlareDefs, nullptr);
  ASSERT_EQ(Generate(second, scene, 13), S_OK);
  const Image result = Read(second->m_pGlareResult, "glare_second");
  EXPECT_GT(result[kLightY * W + kLightX][0], 1.0f);
  // A glare strength of 0 leaves the bloom at zero weight.
  ASSERT_EQ(second->GenerateGlare(scene, 2.0f, 1.0f, 0.0f, 1.0f, 1, 1.0f, 1, nullptr, 0.0f, 0.0f, 1, 0, nullptr),
            S_OK);
  EXPECT_FALSE(second->IsGhostActive());
  EXPECT_EQ(Read(second->m_pGlareResult, "glare_zero")[kLightY * W + kLightX][0], 0.0f);
}

// Threshold type 0 without vignette is a plain copy scaled by the exposure ratio over the remap
// range; a modulator channel then multiplies it by one channel of another texture.
TEST_F(GlarePixelTest, PlainCopyScalesByTheExposureRatioAndTheModulatorMultiplies) {
  CRenderGlare* plain = NewGlare();
  const Image scene = glare::Noise(11, 8.0f, W * H);
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  EXPECT_EQ(plain->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 0, 1.0f, 1, nullptr, 0.0f, 0.0f, 1, 1,
                                 sceneTexture),
            E_INVALIDARG);  // no modulator entry
  ASSERT_EQ(plain->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 0, 1.0f, 1, nullptr, 0.0f, 0.0f, 1, 0,
                                 nullptr),
            S_OK);
  Image want(scene.size());
  for (size_t i = 0; i < scene.size(); ++i) {
    for (int c = 0; c < 3; ++c) want[i][c] = filter::Half(scene[i][c]) * 2.0f / 64.0f;
    want[i][3] = filter::Half(scene[i][3]);
  }
  ExpectInterior(Read(plain->m_pGlareSource->GetRenderTexture(2), "glare_plain_copy"), want, W, H, 0, 1e-4f,
                 "plain copy");

  PPFX::GLARE_INITPARAM p = plain->m_InitParam;
  p.bModulator = 1;
  ASSERT_EQ(plain->Initialize(p), S_OK);
  plain->m_bVignette = 0;
  const Image mask = glare::Noise(5, 1.0f, W * H);
  CRenderTexture* maskTexture = Half16(mask, W, H);
  ASSERT_EQ(plain->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 0, 1.0f, 1, nullptr, 0.0f, 0.0f, 1, 2,
                                 maskTexture),
            S_OK);
  for (size_t i = 0; i < scene.size(); ++i) {
    for (int c = 0; c < 4; ++c) want[i][c] *= filter::Half(mask[i][1]);
  }
  ExpectInterior(Read(plain->m_pGlareSource->GetRenderTexture(2), "glare_modulated"), want, W, H, 0, 1e-3f,
                 "modulated");
}

// Without a source size (no chain asked for) the base's reduction comes from the scene itself,
// rather than from a division by zero; small levels are held at 3 x 3 texels.
TEST_F(GlarePixelTest, NoSourceSizeTakesTheScenesWidthAndSmallLevelsStayThreeTexels) {
  PPFX::GLARE_INITPARAM p;
  p.uiWidth = 64;
  p.uiHeight = 16;
  p.nBloomLevels = 6;
  p.nFullSizeLevels = 1;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  auto* g = PFX_NEW("test") CRenderGlare("test");
  glares.push_back(g);
  ASSERT_EQ(g->Initialize(p), S_OK);
  ASSERT_EQ(g->InitializeDevice(kit), S_OK);
  ASSERT_EQ(g->m_nBloomLevels, 5);  // 1 + 6 - 2
  CRenderTexture* last = g->m_pLevels[4].pEntry0;
  EXPECT_EQ(last->GetDesc().Width, 4u);   // 64 / 16
  EXPECT_EQ(last->GetDesc().Height, 3u);  // 16 / 16 is 1, held at 3
  ASSERT_NE(g->m_pLevels[4].pDoubleSize, nullptr);
  EXPECT_EQ(g->m_pLevels[4].pDoubleSize->GetDesc().Height, 6u);
  CRenderTexture* scene = Half16(PointScene(), W, H);
  ASSERT_EQ(Generate(g, scene, 1), S_OK);
  EXPECT_EQ(g->m_fSourceScale, 0.5f);  // 64 of the scene's 128
  EXPECT_EQ(g->m_iLevelOffset, 1);
}

// A scene more than twice the base's size, with no chain, goes through source entry 0 first: the
// resample scaled by s = exposure ratio / (threshold + remap range), then the bright pass with the
// value threshold + remap range over the read-back entry 0.
TEST_F(GlarePixelTest, LargeSceneTakesTheTwoStepPath) {
  PPFX::GLARE_INITPARAM p;
  p.uiWidth = 32;
  p.uiHeight = 18;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  auto* g = PFX_NEW("test") CRenderGlare("test");
  glares.push_back(g);
  ASSERT_EQ(g->Initialize(p), S_OK);
  ASSERT_EQ(g->InitializeDevice(kit), S_OK);
  g->m_bVignette = 0;
  Image scene = PointScene();
  for (int y = 30; y < 42; ++y) {
    for (int x = 56; x < 72; ++x) scene[y * W + x] = Color{40, 20, 10, 0};
  }
  ASSERT_EQ(Generate(g, Half16(scene, W, H), 1), S_OK);
  const Image entry0 = Read(g->m_pGlareSource->GetRenderTexture(0), "glare_two_step_entry0");
  const Image bright = Read(g->m_pGlareSource->GetRenderTexture(2), "glare_two_step");
  // Somewhere near the light the reduced scene holds 40 s.
  const float s = 2.0f / (1.0f + 64.0f);
  EXPECT_NEAR(entry0[9 * 32 + 15][0], 40.0f * s, 0.05f);
  Image want(entry0.size(), Color{0, 0, 0, 0});
  for (size_t i = 0; i < entry0.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const float e = std::max(entry0[i][c] - 1.0f, 0.0f);
      want[i][c] = 65.0f * e / (1.0f + e / 64.0f);
    }
  }
  ExpectInterior(bright, want, 32, 18, 0, 1e-3f, "two-step bright pass");
}

TEST_F(GlarePixelTest, TonemapWithoutACurveCopiesAveragesAndBlends) {
  CRenderGlare* g = NewGlare();
  const Image scene = glare::Noise(7, 4.0f, W * H);
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  auto tonemap = [&](PPFX::IGPUSurface* surface, int32_t blend, int32_t taps, float offset) {
    return g->TonemapToSurface(surface, 1, 0, 0, 0, 0, sceneTexture, 0.0f, 0, 1.0f, -1, 0, 0, nullptr, FLT_MAX,
                               nullptr, nullptr, 1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1, 1, 0, nullptr, blend, taps,
                               offset, nullptr);
  };
  CRenderTexture* copy = Target(W, H);
  ASSERT_EQ(tonemap(copy->GetSurface(), 0, 0, 0.0f), S_OK);
  ExpectInterior(Read(copy, "tonemap_copy"), scene, W, H, 0, 1e-3f, "one tap");

  // Four taps half a texel out (offset -3 counts as 1).
  CRenderTexture* average = Target(W, H);
  ASSERT_EQ(tonemap(average->GetSurface(), 0, 1, -3.0f), S_OK);
  Image want(scene.size());
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (float dy : {-0.5f, 0.5f}) {
          for (float dx : {-0.5f, 0.5f}) sum += Sample(scene, W, H, x + dx, y + dy, c);
        }
        want[y * W + x][c] = sum / 4.0f;
      }
    }
  }
  ExpectInterior(Read(average, "tonemap_average"), want, W, H, 1, 2e-3f, "four taps");

  // Blend mode 2 adds onto what the surface held.
  CRenderTexture* blended = Target(W, H);
  const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  ASSERT_EQ(blended->ClearAllLevels(quarter), S_OK);
  ASSERT_EQ(tonemap(blended->GetSurface(), 2, 0, 0.0f), S_OK);
  Image added(scene.size());
  for (size_t i = 0; i < scene.size(); ++i) {
    for (int c = 0; c < 4; ++c) added[i][c] = filter::Half(scene[i][c]) + 0.25f;
  }
  ExpectInterior(Read(blended, "tonemap_added"), added, W, H, 0, 2e-3f, "blend 2");
  EXPECT_EQ(kit->GetRenderStateMode_Blend(), 0);  // back to no blending
  EXPECT_EQ(tonemap(blended->GetSurface(), 6, 0, 0.0f), E_INVALIDARG);
}

// Without a destination the tonemap draws into what is bound, sized by it; with nothing bound
// there is nothing to size it by.
TEST_F(GlarePixelTest, TonemapIntoTheBoundTargetOrRefusedWithoutOne) {
  CRenderGlare* g = NewGlare();
  const Image scene = glare::Noise(3, 1.0f, W * H);
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  auto tonemap = [&]() {
    return g->TonemapToSurface(nullptr, 0, 0, 0, 0, 0, sceneTexture, 0.0f, 0, 1.0f, -1, 0, 0, nullptr, FLT_MAX,
                               nullptr, nullptr, 1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1, 1, 0, nullptr, 0, 0, 0.0f,
                               nullptr);
  };
  ASSERT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
  StartJournal();
  EXPECT_EQ(tonemap(), E_INVALIDARG);
  EXPECT_TRUE(Calls("Draw").empty());
  CRenderTexture* target = Target(W, H);
  ASSERT_EQ(target->SetRenderTarget(0), S_OK);
  ASSERT_EQ(tonemap(), S_OK);
  ExpectInterior(Read(target, "tonemap_bound"), scene, W, H, 0, 1e-3f, "bound target");
}

}  // namespace
