// Star streaks and the anamorphic flare of a point light in pixels on the software device: every
// line entry against a CPU application of its planned passes to the read-back star source, the
// star result against the weighted per-texel maximum of the read-back entries, and the rays'
// number, directions and lengths.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GlareFixture.h"
#include "GPURenderTextureArray.h"

#define PPFX_SOURCE_FILE "GlareStarPixelTest.cpp"

namespace glare_star_pixel_test {

namespace {

using glare::Image;
using PPFX::CRenderGlare;
using PPFX::CRenderTexture;

constexpr uint32_t N = 128;
constexpr int kLight = 64;
constexpr float kPi = 3.14159265358979f;

// Black but for one texel of 1000 at the centre.
Image PointScene() {
  Image image(size_t{N} * N, Color{0, 0, 0, 0});
  image[kLight * N + kLight] = Color{1000, 1000, 1000, 0};
  return image;
}

struct GlareStarPixelTest : glare::GlareDeviceTest {
  CRenderGlare* NewGlare(int32_t maxStarLines = 8) {
    PPFX::GLARE_INITPARAM p = PlainParams(N, N);
    p.nMaxStarLines = maxStarLines;
    return GlareDeviceTest::NewGlare(p);
  }
  // The planned passes of one line applied on the CPU (bilinear, clamped, half-float steps between
  // passes as the ping-pong textures keep them).
  static Image ApplyLine(const Image& source, const PPFX::GlareStarLinePlan& line) {
    Image current = source;
    for (int32_t p = 0; p < line.nPasses; ++p) {
      const PPFX::GlareStarPassPlan& pass = line.aPass[p];
      std::vector<filter::Tap> taps;
      for (int32_t j = 0; j < pass.nTaps; ++j) {
        taps.push_back({pass.afOffset[j][0] * N,
                        pass.afOffset[j][1] * N,
                        {pass.afColor[j][0], pass.afColor[j][1], pass.afColor[j][2], pass.afColor[j][3]}});
      }
      current = Convolve(current, N, N, taps);
    }
    return current;
  }
  static void ExpectClose(const Image& got, const Image& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        // A few half-float steps of the value, or of the smallest values a pass writes.
        ASSERT_NEAR(got[i][c], want[i][c], 2e-4f + std::fabs(want[i][c]) * 4e-3f)
            << what << ": texel " << i % N << ", " << i / N << " channel " << c;
      }
    }
  }
  // The image scaled by its peak (square root) for a person to look at.
  static void WriteScaled(const std::string& name, const Image& image) {
    float peak = 0.0f;
    for (const Color& c : image) peak = std::max({peak, c[0], c[1], c[2]});
    std::vector<uint8_t> bytes(image.size() * 4);
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const float v = peak > 0.0f ? std::sqrt(std::max(image[i][c], 0.0f) / peak) : 0.0f;
        bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
      }
      bytes[4 * i + 3] = 255;
    }
    testimage::WritePng(name, bytes, N, N, 4);
  }
  static float Sum3(const Image& image, float x, float y) {
    return Sample(image, N, N, x, y, 0) + Sample(image, N, N, x, y, 1) + Sample(image, N, N, x, y, 2);
  }
};

// The presets with 4, 6 and 8 lines: line entries, maximum, ray directions and ray lengths.
TEST_F(GlareStarPixelTest, LinesMaximumAndRaysOfThreePresets) {
  struct Case {
    int32_t type;
    const char* picture;
    int32_t lines;
  } cases[] = {{6, "glare_star_cross_screen_filter", 4},
               {8, "glare_star_snow_cross_filter", 6},
               {10, "glare_star_sunny_cross_filter", 8}};
  CRenderTexture* scene = Half16(PointScene(), N, N);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    CRenderGlare* g = NewGlare();
    ASSERT_EQ(Generate(g, scene, c.type), S_OK);
    ASSERT_TRUE(g->IsStarActive());
    PPFX::GlareStarPlan plan;
    ASSERT_TRUE(g->PlanStar(false, &g->m_pActiveDef->starDef, &plan));
    ASSERT_EQ(plan.nLines, c.lines);
    const Image source = Read(g->m_pGlareSource->GetRenderTexture(2), "glare_star_source");
    std::vector<Image> entries;
    for (int32_t i = 0; i < plan.nLines; ++i) {
      SCOPED_TRACE(i);
      entries.push_back(Read(g->m_pStarGeneration->GetRenderTexture(i), "glare_star_line"));
      ExpectClose(entries.back(), ApplyLine(source, plan.aLine[i]), "line entry");
    }
    // The result: (Ls x 16/3) times the per-channel maximum of the weighted entries.
    const float ls = g->GetStarLuminance() * 16.0f / 3.0f;
    Image want(source.size(), Color{0, 0, 0, 0});
    for (size_t t = 0; t < want.size(); ++t) {
      for (int ch = 0; ch < 4; ++ch) {
        float m = 0.0f;
        for (int32_t i = 0; i < plan.nLines; ++i) m = std::max(m, plan.aLine[i].fWeight * entries[i][t][ch]);
        want[t][ch] = ls * m;
      }
    }
    const Image star = Read(g->m_pStarResult, "glare_star_result");
    ExpectClose(star, want, "star result");
    WriteScaled(c.picture, star);

    // The angular profile 12 texels out has one peak per line, where the line's taps point away
    // from (a tap at +offset carries the light to -offset).
    const float R = 12.0f;
    std::vector<float> profile(1440);
    for (size_t k = 0; k < profile.size(); ++k) {
      const float theta = static_cast<float>(k) * 0.25f * kPi / 180.0f;
      profile[k] = Sum3(star, kLight + R * std::cos(theta), kLight + R * std::sin(theta));
    }
    const float top = *std::max_element(profile.begin(), profile.end());
    std::vector<float> peaks;
    for (size_t k = 0; k < profile.size(); ++k) {
      bool isPeak = profile[k] > 0.1f * top;
      for (int o = -40; o <= 40 && isPeak; ++o) {
        if (o != 0 && profile[(k + profile.size() + o) % profile.size()] > profile[k]) isPeak = false;
      }
      if (isPeak && (peaks.empty() || k * 0.25f - peaks.back() > 1.0f)) peaks.push_back(k * 0.25f);
    }
    ASSERT_EQ(static_cast<int32_t>(peaks.size()), c.lines);
    for (int32_t i = 0; i < plan.nLines; ++i) {
      const float a = plan.aLine[i].fAngle;
      float degrees = std::atan2(-std::cos(a), -std::sin(a)) * 180.0f / kPi;
      if (degrees < 0.0f) degrees += 360.0f;
      float nearest = 360.0f;
      for (float p : peaks) nearest = std::min({nearest, std::fabs(p - degrees), 360.0f - std::fabs(p - degrees)});
      EXPECT_LE(nearest, 2.0f) << "line " << i << " at " << degrees;
    }

    EXPECT_EQ(g->Release(), 0);
    glares.back() = nullptr;
  }
}

// Along each ray the light falls below t x its value at u x s texels (within 10 %), so SunnyCross's
// odd rays are 1.3 / 2.4 as long as its even rays. The fringes give the channels different
// lengths, so white copies of the presets are measured; the entry's texels are summed across the
// ray in one-texel bins along it, which a diagonal ray's bilinear spread does not change.
TEST_F(GlareStarPixelTest, RaysEndWhereTheirTapsFallBelowTheThreshold) {
  CRenderTexture* scene = Half16(PointScene(), N, N);
  for (int32_t type : {6, 8, 10}) {
    SCOPED_TRACE(type);
    CRenderGlare* g = NewGlare();
    PPFX::GLAREDEF def = PPFX::g_pGlareDefs[type];
    def.fStarChromatic = 0.0f;
    ASSERT_EQ(Generate(g, scene, -1, &def), S_OK);
    PPFX::GlareStarPlan plan;
    ASSERT_TRUE(g->PlanStar(false, &def.starDef, &plan));
    for (int32_t i = 0; i < plan.nLines; ++i) {
      const PPFX::GlareStarLinePlan& line = plan.aLine[i];
      const Image entry = Read(g->m_pStarGeneration->GetRenderTexture(i), "glare_star_white_line");
      const float ux = -std::sin(line.fAngle), uy = -std::cos(line.fAngle);
      std::vector<float> density(2 * N, 0.0f);
      for (uint32_t y = 0; y < N; ++y) {
        for (uint32_t x = 0; x < N; ++x) {
          const float rx = static_cast<float>(x) - kLight, ry = static_cast<float>(y) - kLight;
          const float along = rx * ux + ry * uy, across = std::fabs(rx * uy - ry * ux);
          if (across > 1.5f || along < -0.5f) continue;
          density[static_cast<size_t>(std::lround(along))] += entry[y * N + x][1];
        }
      }
      const float target = plan.fThreshold * density[0];
      float length = -1.0f;
      for (size_t k = 1; k < density.size(); ++k) {
        if (density[k] < target) {
          const float lo = std::log(std::max(density[k - 1], 1e-30f)), hi = std::log(std::max(density[k], 1e-30f));
          length = static_cast<float>(k - 1) + (lo - std::log(target)) / std::max(lo - hi, 1e-6f);
          break;
        }
      }
      const float expected = line.fTapNeed * line.fSpacing;
      EXPECT_NEAR(length, expected, 0.1f * expected) << "line " << i;
    }
    EXPECT_EQ(g->Release(), 0);
    glares.back() = nullptr;
  }
}

// The Cross set turns with the view rotation; the flare is one horizontal streak through the light.
TEST_F(GlareStarPixelTest, CrossTurnsWithTheViewAndTheFlareIsHorizontal) {
  CRenderTexture* scene = Half16(PointScene(), N, N);
  CRenderGlare* g = NewGlare();
  g->m_bAnamorphicFlare = 1;
  const float rotation = kPi / 8;
  ASSERT_EQ(Generate(g, scene, 3, nullptr, rotation), S_OK);  // "Standard": the Cross set
  const Image star = Read(g->m_pStarResult, "glare_star_standard_turned");
  // Line 0 at -rotation: its ray leaves the light toward (sin r, -cos r) (up and right).
  const float r = 10.0f;
  const float along = Sum3(star, kLight + r * std::sin(rotation), kLight - r * std::cos(rotation));
  const float upright = Sum3(star, kLight, kLight - r);
  EXPECT_GT(along, 20.0f * upright);

  const Image flare = Read(g->m_pAnamorphicFlareResult, "glare_flare");
  float row = 0.0f, rest = 0.0f;
  for (uint32_t y = 0; y < N; ++y) {
    for (uint32_t x = 0; x < N; ++x) {
      const float v = flare[y * N + x][0];
      (static_cast<int>(y) == kLight ? row : rest) += v;
    }
  }
  EXPECT_GT(row, 0.0f);
  EXPECT_EQ(rest, 0.0f);
  // Both ways from the light, and white.
  for (int d : {-8, 8}) {
    const Color& v = flare[kLight * N + kLight + d];
    EXPECT_GT(v[0], 0.0f) << d;
    EXPECT_EQ(v[0], v[2]) << d;
  }
  // The composite tints it by the flare colour (blue here): blue dominates along the streak,
  // beyond the bloom's reach of the star's rays.
  const Image result = Read(g->m_pGlareResult, "glare_flare_result");
  const Color& far = result[kLight * N + kLight + 30];
  EXPECT_GT(far[2], 2.0f * far[0]);
}

// Spacing 0 and streak lengths 0 and -1 draw one finite, written entry per line.
TEST_F(GlareStarPixelTest, DegenerateUserSetsDrawFiniteEntries) {
  CRenderTexture* scene = Half16(PointScene(), N, N);
  struct Case {
    const char* what;
    float spacing, length;
  } cases[] = {{"spacing 0", 0.0f, 2.0f}, {"length 0", 1.0f, 0.0f}, {"length -1", 1.0f, -1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRenderGlare* g = NewGlare(2);
    PPFX::GLAREDEF def;
    ASSERT_EQ(def.InitializeUserDef("user", 1.0f, 1.0f, 0.0f, 0, 0.0f, 1.0f, 0.0f, 0, 1.0f, 2, c.spacing, 2.0f, 0.0f,
                                    0.0f, 0, 0.0f, 0, 0.0f, 0.0f, 0.0f),
              S_OK);
    // The set's own length passes the star test; a degenerate length comes from a per-line entry.
    const int32_t line = c.length <= 0.0f ? 1 : 0;
    if (line == 1) {
      def.starDef.pStarLines =
          PPFX::AllocateKitArray<PPFX::GLARESTARLINE>(2, "test", __LINE__, "GLARESTARDEF::pStarLines");
      ASSERT_NE(def.starDef.pStarLines, nullptr);
      def.starDef.pStarLines[0] = {1.0f, 2.0f, 0.0f};
      def.starDef.pStarLines[1] = {1.0f, c.length, kPi / 2};
    }
    // Stale content that a skipped line would leave.
    const float stale[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    ASSERT_EQ(g->ClearTextures(stale), S_OK);
    ASSERT_EQ(Generate(g, scene, -1, &def), S_OK);
    PPFX::GlareStarPlan plan;
    ASSERT_TRUE(g->PlanStar(false, &def.starDef, &plan));
    const Image source = Read(g->m_pGlareSource->GetRenderTexture(2), "glare_star_source");
    EXPECT_EQ(plan.aLine[line].nPasses, 1);
    const Image entry = Read(g->m_pStarGeneration->GetRenderTexture(line), "glare_star_degenerate");
    for (const Color& v : entry) {
      for (int ch = 0; ch < 4; ++ch) ASSERT_TRUE(std::isfinite(v[ch]));
    }
    ExpectClose(entry, ApplyLine(source, plan.aLine[line]), "entry");
    EXPECT_NE(entry[kLight * N + kLight][0], 7.0f);
    const Image star = Read(g->m_pStarResult, "glare_star_degenerate_result");
    for (const Color& v : star) ASSERT_TRUE(std::isfinite(v[0]));
    EXPECT_EQ(g->Release(), 0);
    glares.back() = nullptr;
  }
}

// Preset "Standard" with the flare, ghosts and afterimage: the composite adds every part with its
// weight, and the tonemapped frame is written for a person to look at.
TEST_F(GlareStarPixelTest, FullStandardGlareComposesEveryPart) {
  PPFX::GLARE_INITPARAM p;
  p.uiWidth = N;
  p.uiHeight = N;
  p.uiSourceWidth = 4 * N;
  p.uiSourceHeight = 4 * N;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  p.nMaxStarLines = 8;
  auto* g = PFX_NEW("test") CRenderGlare("test");
  glares.push_back(g);
  ASSERT_EQ(g->Initialize(p), S_OK);
  ASSERT_EQ(g->InitializeDevice(kit), S_OK);
  g->m_bVignette = 0;
  g->m_bAnamorphicFlare = 1;
  const Image scene = PointScene();
  CRenderTexture* sceneTexture = Half16(scene, N, N);
  ASSERT_EQ(g->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f, 3, nullptr, 1.0f / 60, 0.0f, 0, 0,
                             nullptr),
            S_OK);
  ASSERT_TRUE(g->IsStarActive() && g->IsAnamorphicFlareActive() && g->IsGhostActive() && g->IsAfterimageActive());
  const Image bloom = Read(g->m_pBloomResult, "glare_full_bloom");
  const Image star = Read(g->m_pStarResult, "glare_full_star");
  const Image flare = Read(g->m_pAnamorphicFlareResult, "glare_full_flare");
  const Image ghost = Read(g->m_pGhostGeneration->GetRenderTexture(0), "glare_full_ghost");
  const Image after = Read(g->m_ppAfterimageGeneration[0]->GetRenderTexture(PPFX::RENDERTEXTUREARRAY_INDEX_CURRENT),
                           "glare_full_afterimage");
  Image want(bloom.size());
  for (size_t i = 0; i < want.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      want[i][c] = filter::Half(bloom[i][c]) + filter::Half(star[i][c]) +
                   2.0f * g->m_afFlareColor[c] * filter::Half(flare[i][c]) + filter::Half(ghost[i][c]) +
                   filter::Half(after[i][c]);
    }
  }
  float ghostEnergy = 0.0f;
  for (const Color& c : ghost) ghostEnergy += c[1];
  EXPECT_GT(ghostEnergy, 0.0f);
  const Image result = Read(g->m_pGlareResult, "glare_full_result");
  ExpectInterior(result, want, N, N, 0, 2e-3f, "composite");

  CRenderTexture* out = Make(N, N, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_EQ(g->TonemapToSurface(out->GetSurface(), 1, 0, 0, 0, 0, sceneTexture, 1.0f, 1, 2.2f, 2, 4.0f, 1.0f, nullptr,
                                -FLT_MAX, nullptr, nullptr, -1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1, 1, 0, nullptr, 0, 0,
                                0.0f, nullptr),
            S_OK);
  const std::vector<uint32_t> texels = ReadTexels(out->GetTexture()->GetD3DResource());
  ASSERT_EQ(texels.size(), size_t{N} * N);
  std::vector<uint8_t> picture(texels.size() * 4);
  std::memcpy(picture.data(), texels.data(), picture.size());
  testimage::WritePng("glare_full_standard", picture, N, N, 4);
}

}  // namespace

}  // namespace glare_star_pixel_test
