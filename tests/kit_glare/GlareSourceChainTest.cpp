// The glare's source over an encoded scene, in pixels: a lamp at the top of the encoding's range on
// mid-grey, reduced level by level before the bright pass, and the bright pass's own resample. Each
// level holds the scene's light in its form and the bright pass interpolates light; averaged as
// stored, the lamp's compressed value pulled down by its neighbours would decode to a small part of
// its light, and its halo would fade.
#include <algorithm>
#include <cmath>
#include <string>

#include "EncodedLight.h"
#include "GlareFixture.h"

#define PPFX_SOURCE_FILE "GlareSourceChainTest.cpp"

namespace {

using glare::Image;
using PPFX::CRenderGlare;
using PPFX::CRenderTexture;

struct GlareSourceChainTest : glare::GlareDeviceTest {};

TEST_F(GlareSourceChainTest, ChainLevelsOfAnEncodedSceneKeepItsLight) {
  using namespace encoded_light;
  constexpr float kRange = 1.0f, kScale = 1.0f / 512.0f;
  constexpr float kGrey = 0.001f, kLamp = 1.0f;
  const Linear linear;
  const Reinhard reinhard(kScale, kRange / kScale);
  const Logarithm logarithm(kRange, kRange / kScale);
  struct Case {
    const char* name;
    int32_t filter;       // the bright pass's pair: the form the scene is held in, decoded
    const Curve* stored;  // how the scene holds light
  };
  const Case cases[] = {
      {"reinhard", 2, &reinhard},   {"reinhard_luminance", 5, &reinhard},
      {"logarithm", 8, &logarithm}, {"logarithm_luminance", 11, &logarithm},
      {"linear", 0, &linear},
  };
  // A scene of 128 x 128 over a base of 16 x 16 reduces by halves to 64 and 32.
  constexpr uint32_t kSize = 128, kBase = 16, kLast = 32, kBlock = kSize / kLast;
  PPFX::GLARE_INITPARAM p = PlainParams(kBase, kBase);
  p.uiSourceWidth = p.uiSourceHeight = kSize;
  p.bSourceDownsampleChain = 1;
  p.eSourceFormat = DXGI_FORMAT_R32G32B32A32_FLOAT;
  CRenderGlare* g = NewGlare(p);
  ASSERT_EQ(g->m_nChain, 2);
  ASSERT_EQ(g->m_ppChain[1]->GetViewportWidth(), static_cast<int32_t>(kLast));
  util->SetHDRFormatFactor(kRange, kScale);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(g->SetDownsampleFilters(k.filter, -1, -1), S_OK);
    const float dim = k.stored->Encode(kGrey), bright = k.stored->Encode(kLamp);
    Image scene(size_t{kSize} * kSize, Color{dim, dim, dim, 1.0f});
    scene[45 * kSize + 58] = Color{bright, bright, bright, 1.0f};
    for (Color& c : scene) {
      for (float& v : c) v = filter::Half(v);  // as the scene's half floats hold it
    }
    CRenderTexture* source = Half16(scene, kSize, kSize);
    ASSERT_EQ(Generate(g, source, 1), S_OK);
    // The chain holds 32-bit floats (the filter fixture's own reader reads half floats).
    const Image got = glare::GlareTest::Read(g->m_ppChain[1], std::string("glare_source_chain_") + k.name);
    ASSERT_EQ(got.size(), size_t{kLast} * kLast);
    for (uint32_t y = 0; y < kLast; ++y) {
      for (uint32_t x = 0; x < kLast; ++x) {
        double light = 0.0;
        for (uint32_t i = 0; i < kBlock * kBlock; ++i) {
          light += k.stored->Decode(scene[(kBlock * y + i / kBlock) * kSize + kBlock * x + i % kBlock][0]);
        }
        const double want = light / (kBlock * kBlock);
        EXPECT_NEAR(k.stored->Decode(got[y * kLast + x][0]), want, 0.05 * want) << "texel " << x << ", " << y;
      }
    }
  }
}

// The bright pass from a scene larger than its target (four texels to three, as a scene to the glare's
// base) with no threshold: each pixel is the light of the scene bilinearly interpolated at its centre,
// the texels decoded before they are weighed.
TEST_F(GlareSourceChainTest, BrightPassInterpolatesTheLightOfAnEncodedScene) {
  using namespace encoded_light;
  constexpr float kRange = 1.0f, kScale = 1.0f / 512.0f;
  constexpr float kGrey = 0.001f, kLamp = 1.0f;
  const Linear linear;
  const Reinhard reinhard(kScale, kRange / kScale);
  const Logarithm logarithm(kRange, kRange / kScale);
  struct Case {
    const char* name;
    uint32_t pair;        // decodes the scene's form into light
    const Curve* stored;  // how the scene holds light
  };
  const Case cases[] = {
      {"reinhard", 1, &reinhard},   {"reinhard_luminance", 4, &reinhard},
      {"logarithm", 7, &logarithm}, {"logarithm_luminance", 10, &logarithm},
      {"linear", 0, &linear},
  };
  constexpr uint32_t kSize = 24, kOut = 18;
  util->SetHDRFormatFactor(kRange, kScale);
  CRenderTexture* target = Make(kOut, kOut);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const float dim = k.stored->Encode(kGrey), bright = k.stored->Encode(kLamp);
    Image scene(size_t{kSize} * kSize, Color{dim, dim, dim, 1.0f});
    scene[11 * kSize + 13] = Color{bright, bright, bright, 1.0f};
    for (Color& c : scene) {
      for (float& v : c) v = filter::Half(v);  // as the scene's half floats hold it
    }
    CRenderTexture* source = Half16(scene, kSize, kSize);
    ASSERT_EQ(
        util->BrightPass(source, target, 0.0f, 1.0f, 0.0f, 0, 1.0f, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, k.pair, 0, true),
        S_OK);
    const Image got = glare::GlareTest::Read(target, std::string("glare_bright_pass_light_") + k.name);
    ASSERT_EQ(got.size(), size_t{kOut} * kOut);
    const auto light = [&](int x, int y) {
      x = std::clamp(x, 0, static_cast<int>(kSize) - 1);
      y = std::clamp(y, 0, static_cast<int>(kSize) - 1);
      return static_cast<double>(k.stored->Decode(scene[y * kSize + x][0]));
    };
    double total = 0.0, totalWant = 0.0;
    for (uint32_t y = 0; y < kOut; ++y) {
      for (uint32_t x = 0; x < kOut; ++x) {
        // The pixel's centre in the scene's texels, from the first texel's centre.
        const double sx = (x + 0.5) * kSize / kOut - 0.5, sy = (y + 0.5) * kSize / kOut - 0.5;
        const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
        const double fx = sx - x0, fy = sy - y0;
        const double want = (1 - fy) * ((1 - fx) * light(x0, y0) + fx * light(x0 + 1, y0)) +
                            fy * ((1 - fx) * light(x0, y0 + 1) + fx * light(x0 + 1, y0 + 1));
        EXPECT_NEAR(got[y * kOut + x][0], want, 0.05 * want) << "pixel " << x << ", " << y;
        total += got[y * kOut + x][0];
        totalWant += want;
      }
    }
    EXPECT_NEAR(total, totalWant, 0.05 * totalWant);
  }
}

}  // namespace

#undef PPFX_SOURCE_FILE
