// Ambient occlusion: the random disc tables and their seeds, the technique walk, the decode pair
// and, in pixels, a flat plane facing the camera against an inside corner.
#include <cmath>

#include "ScreenFixture.h"

using namespace PPFX;

namespace {

constexpr float kNear = 1.0f, kFar = 101.0f;

// A 90-degree perspective in the row-vector convention.
void Projection(float* m) {
  const float q = kFar / (kFar - kNear);
  const float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, 1, 0, 0, -q * kNear, 0};
  std::memcpy(m, p, sizeof(p));
}

struct SsaoTest : ScreenTest {
  // A normal-depth image of planes running along y, Z = 10 + k X in view space with the slope k of
  // each column: normal (k, 0, -1) normalised in rgb, (z - near) / (far - near) in alpha.
  IGPUTexture* NormalDepth(float (*slope)(float u)) {
    std::vector<Color> texels(kW * kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) / kW;
        const float k = slope(u);
        // X = (2u - 1) z on the pixel's ray.
        const float z = 10.0f / (1.0f - k * (2.0f * u - 1.0f));
        const float length = std::sqrt(k * k + 1.0f);
        texels[y * kW + x] = {k / length, 0.0f, -1.0f / length, (z - kNear) / (kFar - kNear)};
      }
    }
    return UploadColour(texels);
  }
  HRESULT Draw(IGPUTexture* normalDepth, uint32_t taps, uint8_t renew = 0) {
    float projection[16];
    Projection(projection);
    const float decode[2] = {1.0f, 0.0f};
    const float range[2] = {kFar - kNear, kNear};
    return util->DrawRectGPU_AlchemySsao(0, 0, kW, kH, 0, 0, 1, 1, projection, decode, range, normalDepth, taps, 3.0f,
                                         1.0f, 0.0f, 1.0f, 1e-4f, renew, 0);
  }
};

float Flat(float) { return 0.0f; }
// An inside corner: two planes meeting at the centre column (u = 0.5), which lies farthest away.
float Corner(float u) { return u < 0.5f ? 0.3f : -0.3f; }

// This must make the process's first occlusion draw: no other test of the area draws one first.
TEST_F(SsaoTest, TheFirstDrawMakesAllSixTablesAndARenewRemakesOneSide) {
  IGPUTexture* image = NormalDepth(&Flat);
  ASSERT_EQ(GPUTexUtil_GetSsaoSeedCounter(), 1u) << "no occlusion draw may come before this test";
  EXPECT_EQ(GPUTexUtil_GetSsaoDiscTable(3), nullptr);
  ASSERT_GE(Draw(image, 10, 1), 0);
  EXPECT_EQ(Current(), Technique("tech_AlchemySsao_T1_S16"));
  EXPECT_EQ(GPUTexUtil_GetSsaoSeedCounter(), 7u);
  float expected[64 * 4];
  for (uint32_t side = 3; side <= 8; ++side) {
    ASSERT_TRUE(GPUTexUtil_BuildSsaoDiscTable(side, side - 1, expected));
    const float* table = GPUTexUtil_GetSsaoDiscTable(side);
    ASSERT_NE(table, nullptr);
    for (uint32_t i = 0; i < side * side * 4; ++i) ASSERT_EQ(table[i], expected[i]) << "side " << side;
    // Stratified: entry (0, 0) in the innermost band, every entry inside the unit disc.
    const float s = static_cast<float>(side);
    EXPECT_LE(std::hypot(table[0], table[1]), 0.99f * std::sqrt(1.0f / s) + 0.01f + 1e-6f);
    for (uint32_t i = 0; i < side * side; ++i) EXPECT_LE(std::hypot(table[4 * i], table[4 * i + 1]), 1.0f + 1e-6f);
  }
  // 16 entries of side 4 went up.
  const std::vector<float> uploaded = Vectors("afUV_TexCoordOffsetP32", 16);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(uploaded[i], GPUTexUtil_GetSsaoDiscTable(4)[i]);

  std::vector<float> side3(GPUTexUtil_GetSsaoDiscTable(3), GPUTexUtil_GetSsaoDiscTable(3) + 36);
  ASSERT_GE(Draw(image, 16, 1), 0);
  EXPECT_EQ(GPUTexUtil_GetSsaoSeedCounter(), 8u);
  ASSERT_TRUE(GPUTexUtil_BuildSsaoDiscTable(4, 8, expected));
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(GPUTexUtil_GetSsaoDiscTable(4)[i], expected[i]);
  for (uint32_t i = 0; i < 36; ++i) ASSERT_EQ(GPUTexUtil_GetSsaoDiscTable(3)[i], side3[i]);
  ASSERT_GE(Draw(image, 16, 0), 0);
  EXPECT_EQ(GPUTexUtil_GetSsaoSeedCounter(), 8u) << "no renew, no new table";
}

// The generator against values worked out by hand from its definition for seed 2: the first
// draw is the state word w after one step, top bit cleared, over 2^31.
TEST_F(SsaoTest, TheGeneratorFollowsItsRecurrence) {
  uint32_t x = 1812433253u * (2u ^ (2u >> 30)) + 1u;
  uint32_t y = 1812433253u * (x ^ (x >> 30)) + 2u;
  uint32_t z = 1812433253u * (y ^ (y >> 30)) + 3u;
  uint32_t w = 1812433253u * (z ^ (z >> 30)) + 4u;
  float u[2];
  for (float& value : u) {
    const uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ static_cast<uint32_t>(static_cast<int32_t>(t) >> 8);
    value = static_cast<float>(w & 0x7FFFFFFFu) / 2147483648.0f;
  }
  float table[9 * 4];
  ASSERT_TRUE(GPUTexUtil_BuildSsaoDiscTable(3, 2, table));
  const float r = 0.99f * std::sqrt(u[0] / 3.0f) + 0.01f;
  const float theta = (u[1] / 3.0f) * 2.0f * 3.141592f;
  EXPECT_FLOAT_EQ(table[0], std::cos(theta) * r);
  EXPECT_FLOAT_EQ(table[1], std::sin(theta) * r);
  EXPECT_FALSE(GPUTexUtil_BuildSsaoDiscTable(2, 2, table));
  EXPECT_FALSE(GPUTexUtil_BuildSsaoDiscTable(9, 2, table));
}

TEST_F(SsaoTest, TheWalkFindsTheNextTechniqueOrRefuses) {
  IGPUTexture* image = NormalDepth(&Flat);
  struct Case {
    uint32_t taps;
    const char* technique;
  } cases[] = {{1, "tech_AlchemySsao_T1_S9"}, {10, "tech_AlchemySsao_T1_S16"}, {49, "tech_AlchemySsao_T1_S49"},
               {50, "tech_AlchemySsao_T1_S64"}};
  for (const Case& c : cases) {
    ASSERT_GE(Draw(image, c.taps), 0) << c.taps;
    EXPECT_EQ(Current(), Technique(c.technique)) << c.taps;
    const std::vector<float> scalers = Vectors("afParam_TexCoordScaler8", 2);
    const float n = static_cast<float>(std::atoi(c.technique + std::strlen("tech_AlchemySsao_T1_S")));
    EXPECT_FLOAT_EQ(scalers[4], 3.0f * 1.0f / n) << "P1 P2 / N with the found N";
  }
  EXPECT_EQ(Draw(image, 65), E_NOTIMPL);
  const uint32_t saved = util->m_shaderSet.tech_AlchemySsao_T1_Sn[63];
  util->m_shaderSet.tech_AlchemySsao_T1_Sn[63] = 0;
  EXPECT_EQ(Draw(image, 50), E_NOTIMPL);
  util->m_shaderSet.tech_AlchemySsao_T1_Sn[63] = saved;
}

TEST_F(SsaoTest, TheDecodePairFollowsTheGuideFormat) {
  struct Case {
    uint32_t format;
    float scale, bias;
  } cases[] = {{10, 1.0f, 0.0f}, {2, 1.0f, 0.0f}, {54, 1.0f, 0.0f}, {28, 2.0f, -1.0f},
               {0, 2.0f, -1.0f}, {20, 2.0f, -1.0f}, {26, 2.0f, -1.0f}};
  for (const Case& c : cases) {
    float decode[2] = {-7.0f, -7.0f};
    GPUTexUtil_GetNormalDepthDecode(c.format, decode);
    EXPECT_EQ(decode[0], c.scale) << c.format;
    EXPECT_EQ(decode[1], c.bias) << c.format;
  }
  // The level wrapper takes the pair from its source's format and the range from near and far.
  float projection[16];
  Projection(projection);
  for (DXGI_FORMAT format : {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM}) {
    CRenderTexture* source = MakeRenderTexture(kW, kH, format);
    CRenderTexture* destination = MakeRenderTexture(kW, kH);
    ASSERT_EQ(util->AlchemySsaoLevel(source, destination, projection, 2.0f, 50.0f, 9, 1, 1, 0, 1, 1e-4f, 0, 0), S_OK);
    const std::vector<float> offset = Vectors("afRGBA_Offset", 1);
    const bool isFloat = format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    EXPECT_EQ(offset[0], isFloat ? 1.0f : 2.0f);
    EXPECT_EQ(offset[1], isFloat ? 0.0f : -1.0f);
    EXPECT_EQ(offset[2], 48.0f);
    EXPECT_EQ(offset[3], 2.0f);
  }
}

TEST_F(SsaoTest, AFlatPlaneIsOpenAndAnInsideCornerIsOccluded) {
  ASSERT_GE(Draw(NormalDepth(&Flat), 16), 0);
  const std::vector<Color> flat = Result("ssao_flat");
  for (size_t i = 0; i < flat.size(); ++i) ASSERT_NEAR(flat[i][0], 1.0f, 1e-5f) << "texel " << i;

  ASSERT_GE(Draw(NormalDepth(&Corner), 16), 0);
  const std::vector<Color> corner = Result("ssao_corner");
  for (uint32_t y = 0; y < kH; ++y) {
    // Next to the crease the other wall rises in front of the surface.
    EXPECT_LT(corner[y * kW + 7][0], 0.9f) << y;
    EXPECT_LT(corner[y * kW + 8][0], 0.9f) << y;
    // Far from it every tap (within about three texels) lies on the texel's own flank: open.
    EXPECT_NEAR(corner[y * kW + 3][0], 1.0f, 1e-3f) << y;
    EXPECT_NEAR(corner[y * kW + 12][0], 1.0f, 1e-3f) << y;
  }
}

}  // namespace
