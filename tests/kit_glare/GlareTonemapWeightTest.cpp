// The final tone mapping with the glare weighted out: whatever the glare renderer made before, a
// glare weight of 0 tone-maps the scene alone (the glare read as black).
#include <cfloat>
#include <cmath>

#include "GlareFixture.h"

#define PPFX_SOURCE_FILE "GlareTonemapWeightTest.cpp"

namespace glare_tonemap_weight_test {

namespace {

using glare::Image;
using PPFX::CRenderGlare;
using PPFX::CRenderTexture;

constexpr uint32_t W = 64, H = 36;
constexpr int kLightX = 32, kLightY = 18;

struct GlareTonemapWeightTest : glare::GlareDeviceTest {};

TEST_F(GlareTonemapWeightTest, ZeroGlareWeightTonemapsTheSceneAlone) {
  CRenderGlare* g = NewGlare(PlainParams(W, H));
  // One bright texel on a dim grey floor: its bloom lights the floor around it.
  Image scene(size_t{W} * H, Color{0.125f, 0.125f, 0.125f, 0});
  scene[kLightY * W + kLightX] = Color{1000, 1000, 1000, 0};
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  ASSERT_EQ(Generate(g, sceneTexture, 1), S_OK);
  const Image glareImage = Read(g->m_pGlareResult, "tonemap_weight_glare");
  ASSERT_GT(glareImage[kLightY * W + kLightX + 4][0], 0.01f) << "the glare reaches beyond the light";

  // Curve 2 (white 4, scale 1), gamma 2.2, exposure ratio 2 from the generation, dither by format.
  const struct {
    float weight;
    const char* picture;
  } cases[] = {{0.0f, "tonemap_weight0"}, {0.5f, "tonemap_weight_half"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    CRenderTexture* out = Make(W, H, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(g->TonemapToSurface(out->GetSurface(), 1, 0, 0, 0, 0, sceneTexture, c.weight, 1, 2.2f, 2, 4.0f, 1.0f,
                                  nullptr, -FLT_MAX, nullptr, nullptr, -1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1, 1, 0,
                                  nullptr, 0, 0, 0.0f, nullptr),
              S_OK);
    const std::vector<uint32_t> texels = ReadTexels(out->GetTexture()->GetD3DResource());
    ASSERT_EQ(texels.size(), size_t{W} * H);
    std::vector<uint8_t> picture(texels.size() * 4);
    std::memcpy(picture.data(), texels.data(), picture.size());
    testimage::WritePng(c.picture, picture, W, H, 4);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const size_t i = size_t{y} * W + x;
        for (int ch = 0; ch < 3; ++ch) {
          const float v = filter::Half(scene[i][ch]) * 2.0f + glareImage[i][ch] * c.weight;
          const float curve = std::clamp(v * (1.0f + v / 16.0f) / (1.0f + v), 0.0f, 1.0f);
          const float expected = std::pow(curve, 1.0f / 2.2f);
          const float got = static_cast<float>((texels[i] >> (8 * ch)) & 0xFF) / 255.0f;
          ASSERT_NEAR(got, expected, 2.0f / 255.0f) << x << ", " << y << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace

#undef PPFX_SOURCE_FILE

}  // namespace glare_tonemap_weight_test
