// The glare's source chain over an encoded scene, in pixels: a lamp at the top of the encoding's
// range on mid-grey, reduced level by level before the bright pass. Each level holds the scene's
// light in its form, so the decoded light summed over the last level is the scene's; averaged as
// stored, the lamp's compressed value pulled down by its neighbours would decode to a small part of
// its light, and its halo would fade.
#include <string>

#include "../kit_posteffect/EncodedLight.h"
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
      {"reinhard", 2, &reinhard},
      {"reinhard_luminance", 5, &reinhard},
      {"logarithm", 8, &logarithm},
      {"logarithm_luminance", 11, &logarithm},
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

}  // namespace

#undef PPFX_SOURCE_FILE
