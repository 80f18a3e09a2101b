// Ambient occlusion: the random disc tables and their seeds, the technique walk, the decode pair,
// the occlusion in pixels (a flat plane facing the camera against an inside corner), the
// cross-bilateral filter (forms, a constant image, a depth edge) and the whole chain on a 64 x 64
// normal-depth image into a render texture and into a surface. One file, so that the first
// occlusion draw of the process is the first test's.
#include <cmath>

#include "ScreenFixture.h"

using namespace PPFX;

namespace {

constexpr float kNear = 1.0f, kFar = 101.0f;
constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f}, kOne3[3] = {1.0f, 1.0f, 1.0f};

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
float Trough(float v) { return v < 0.5f ? -0.3f : 0.3f; }
// An inside corner: two planes meeting at the centre column (u = 0.5), which lies farthest away.
float Corner(float u) { return u < 0.5f ? 0.3f : -0.3f; }

// This must make the process's first occlusion draw: no other test of the area draws one first.
TEST_F(SsaoTest, TheFirstDrawMakesAllSixTablesAndARenewRemakesOneSide) {
  // The tables are the process's: made by its first occlusion draw, whichever test ran before.
  GPUTexUtil_ResetSsaoDiscTables();
  IGPUTexture* image = NormalDepth(&Flat);
  ASSERT_EQ(GPUTexUtil_GetSsaoSeedCounter(), 1u);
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

// What the occlusion pass hands its program beside the table: the two scaler vectors with the
// found count, and the normal-depth image's sampler mode (4, left so after the draw).
TEST_F(SsaoTest, TheScalersAndTheSamplerModeGoUp) {
  IGPUTexture* image = NormalDepth(&Flat);
  image->SetSamplerStateMode(9);
  float projection[16];
  Projection(projection);
  const float decode[2] = {1.0f, 0.0f}, range[2] = {kFar - kNear, kNear};
  ASSERT_GE(util->DrawRectGPU_AlchemySsao(0, 0, kW, kH, 0, 0, 1, 1, projection, decode, range, image, 25, 2.0f, 3.0f,
                                          0.25f, 0.5f, 0.125f, 0, 0),
            0);
  EXPECT_EQ(image->GetSamplerStateMode(), 4);
  const std::vector<float> scalers = Vectors("afParam_TexCoordScaler8", 2);
  const float expected[8] = {2.0f, 0.5f, 0.125f, 0.0f, 2.0f * 3.0f / 25.0f, 0.25f, 0.0f, 0.0f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(scalers[i], expected[i]) << "component " << i;
}

// A found count that is no square (a pack with such a technique) uploads N entries: the side's
// table and then centre taps, never the entries an earlier draw left in the constants.
TEST_F(SsaoTest, ACountThatIsNoSquareUploadsCentreTapsPastTheTable) {
  IGPUTexture* image = NormalDepth(&Flat);
  ASSERT_GE(Draw(image, 16), 0);  // side 4: entries 9 and on are not zero
  const std::vector<float> before = Vectors("afUV_TexCoordOffsetP32", 10);
  ASSERT_NE(before[36], 0.0f);
  uint32_t* table = util->m_shaderSet.tech_AlchemySsao_T1_Sn;
  const uint32_t saved = table[9];
  table[9] = table[15];
  ASSERT_GE(Draw(image, 10), 0);
  table[9] = saved;
  EXPECT_FLOAT_EQ(Vectors("afParam_TexCoordScaler8", 2)[4], 3.0f / 10.0f);
  const std::vector<float> uploaded = Vectors("afUV_TexCoordOffsetP32", 10);
  const float* side3 = GPUTexUtil_GetSsaoDiscTable(3);
  ASSERT_NE(side3, nullptr);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(uploaded[i], side3[i]) << "component " << i;
  for (int i = 36; i < 40; ++i) EXPECT_EQ(uploaded[i], 0.0f) << "component " << i;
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

// Planes running along x, Z = 10 + k Y in view space (Y up, v down) with the slope k of each row:
// normal (0, k, -1) normalised, (z - near) / (far - near) in alpha.
std::vector<Color> NormalDepthRows(uint32_t w, uint32_t h, float (*slope)(float v)) {
  std::vector<Color> texels(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
    const float k = slope(v);
    const float z = 10.0f / (1.0f - k * (1.0f - 2.0f * v));
    const float length = std::sqrt(k * k + 1.0f);
    for (uint32_t x = 0; x < w; ++x) texels[y * w + x] = {0.0f, k / length, -1.0f / length, (z - kNear) / (kFar - kNear)};
  }
  return texels;
}

struct BilateralTest : ScreenTest {
  HRESULT Draw(IGPUTexture* image, IGPUTexture* guide, int32_t n, float sigma1, uint8_t multiChannel = 0,
               int32_t channel = 0, IGPUTexture* colour = nullptr, IGPUTexture* fourth = nullptr) {
    const float direction[2] = {1.0f / kW, 0.0f};
    return util->DrawRectGPU_CrossBilateralForSsao(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, kNear, kFar, direction, sigma1,
                                                   1.0f, 0.5f, image, guide, colour, fourth, n, multiChannel, kZero3,
                                                   0, channel, kOne3, kZero3, 0);
  }
};

TEST_F(BilateralTest, TheTapCountAndChannelChooseTheForm) {
  IGPUTexture* image = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 0.5f}));
  IGPUTexture* guide = UploadColour(NormalDepthRows(kW, kH, &Flat));
  struct Case {
    int32_t n;
    float sigma1;
    uint8_t multiChannel;
    int32_t channel;
    const char* technique;
  } cases[] = {{0, 2.5f, 0, 0, "tech_CrossBilateralForSsao_S4"}, {0, 6.5f, 0, 0, "tech_CrossBilateralForSsao_S7"},
               {12, 1.0f, 0, 0, "tech_CrossBilateralForSsao_S8"}, {5, 1.0f, 1, 0, "tech_CrossBilateralForSsao_MC_S5"},
               {5, 1.0f, 1, 2, "tech_CrossBilateralForSsao_MC_G_S5"},
               {2, 1.0f, 1, 5, "tech_CrossBilateralForSsao_MC_RGB_S4"}};
  for (const Case& c : cases) {
    ASSERT_GE(Draw(image, guide, c.n, c.sigma1, c.multiChannel, c.channel, image, c.channel != 0 ? image : nullptr), 0)
        << c.technique;
    EXPECT_EQ(Current(), Technique(c.technique));
  }
  EXPECT_EQ(Draw(image, guide, 4, 1.0f, 1, 6, image), E_INVALIDARG);
  EXPECT_EQ(Draw(image, guide, 4, 1.0f, 0, -1), E_INVALIDARG);
  const std::vector<float> g = Vectors("afParam_TexCoordScaler8", 1);
  EXPECT_FLOAT_EQ(g[0], -0.5f);
  EXPECT_FLOAT_EQ(g[1], -0.5f);
  EXPECT_FLOAT_EQ(g[2], -2.0f);
}

// The multi-channel forms read the colour image (sampler 2), the per-channel ones also the fourth
// input (sampler 3). Without them the draw would read what an earlier draw left bound there (here a
// texture of ones), so it is refused: nothing selected or drawn, whatever the plain form would do.
TEST_F(BilateralTest, AMissingColourOrFourthInputIsRefusedNotReadFromAnEarlierDraw) {
  IGPUTexture* image = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 0.5f}));
  IGPUTexture* guide = UploadColour(NormalDepthRows(kW, kH, &Flat));
  IGPUTexture* ones = UploadColour(std::vector<Color>(kW * kH, Color{1.0f, 1.0f, 1.0f, 1.0f}));
  struct Case {
    uint8_t multiChannel;
    int32_t channel;
    bool colour, fourth;
  } cases[] = {{1, 1, true, false}, {1, 2, true, false}, {1, 3, true, false}, {1, 4, true, false},
               {1, 5, true, false}, {1, 0, false, false}, {1, 5, false, true}, {0, 3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.multiChannel} << " channel " << c.channel << " colour " << c.colour
                                    << " fourth " << c.fourth);
    // An earlier per-channel draw leaves the ones bound in samplers 2 and 3.
    ASSERT_GE(Draw(image, guide, 4, 1.0f, 1, 5, ones, ones), 0);
    const std::vector<Color> before = Result("bilateral_refused_before");
    const uint32_t technique = Current();
    EXPECT_EQ(Draw(image, guide, 4, 1.0f, c.multiChannel, c.channel, c.colour ? image : nullptr,
                   c.fourth ? image : nullptr),
              E_INVALIDARG);
    EXPECT_EQ(Current(), technique);
    EXPECT_EQ(Result("bilateral_refused_after"), before);
  }
}

TEST_F(BilateralTest, AConstantStaysAndADepthEdgeIsNotCrossed) {
  IGPUTexture* constant = UploadColour(std::vector<Color>(kW * kH, Color{0.375f, 0.0f, 0.0f, 0.0f}));
  IGPUTexture* flatGuide = UploadColour(NormalDepthRows(kW, kH, &Flat));
  ASSERT_GE(Draw(constant, flatGuide, 4, 2.0f), 0);
  for (const Color& texel : Result("bilateral_constant")) ASSERT_NEAR(texel[3], 0.375f, 1e-5f);

  // Occlusion 0.2 left of the edge and 0.8 right of it; the guide's depth jumps there (10 to 50).
  std::vector<Color> split(kW * kH), edged = NormalDepthRows(kW, kH, &Flat);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      split[y * kW + x] = {x < kW / 2 ? 0.2f : 0.8f, 0.0f, 0.0f, 0.0f};
      if (x >= kW / 2) edged[y * kW + x][3] = (50.0f - kNear) / (kFar - kNear);
    }
  }
  IGPUTexture* image = UploadColour(split);
  ASSERT_GE(Draw(image, UploadColour(edged), 4, 2.0f), 0);
  const std::vector<Color> kept = Result("bilateral_edge");
  for (uint32_t i = 0; i < kW * kH; ++i) ASSERT_NEAR(kept[i][3], split[i][0], 1e-5f) << "texel " << i;
  // The same edge without the guide's jump is blurred: the texels beside it move towards each other.
  ASSERT_GE(Draw(image, flatGuide, 4, 2.0f), 0);
  const std::vector<Color> blurred = Result("bilateral_no_edge");
  EXPECT_GT(blurred[kW / 2 - 1][3], 0.25f);
  EXPECT_LT(blurred[kW / 2][3], 0.75f);
  // The output is A + B x occlusion in rgb.
  EXPECT_FLOAT_EQ(blurred[kW / 2][0], blurred[kW / 2][3]);
}

// The filter's sampler modes and the blend mode come back after the draw, also when one texture is
// both the image and its guide; the vectors go up as the pass states them, the decode pair from the
// guide's format.
TEST_F(BilateralTest, ModesComeBackAndTheVectorsGoUp) {
  std::vector<Color> rows = NormalDepthRows(kW, kH, &Flat);
  IGPUTexture* guide = UploadColour(rows);
  D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  std::vector<uint32_t> bytes(kW * kH, 0xFF808080u);
  const D3D11_SUBRESOURCE_DATA data{bytes.data(), kW * 4, 0};
  Com<ID3D11Texture2D> unorm;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &unorm), S_OK);
  IGPUTexture* unormGuide = Wrap(unorm.Get(), DXGI_FORMAT_R8G8B8A8_UNORM, "guide8");
  ASSERT_NE(unormGuide, nullptr);
  const int32_t blend = kit->GetRenderStateMode_Blend();
  const float direction[2] = {0.25f, -0.5f};
  const float a[3] = {0.1f, 0.2f, 0.3f}, b[3] = {1.0f, 2.0f, 3.0f}, c[3] = {4.0f, 5.0f, 6.0f};
  struct Case {
    IGPUTexture* image;
    IGPUTexture* guide;
    float scale, bias;
  } cases[] = {{guide, guide, 1.0f, 0.0f}, {unormGuide, unormGuide, 2.0f, -1.0f}, {guide, unormGuide, 2.0f, -1.0f}};
  for (const Case& k : cases) {
    k.image->SetSamplerStateMode(2);
    k.guide->SetSamplerStateMode(2);
    ASSERT_GE(util->DrawRectGPU_CrossBilateralForSsao(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2.0f, 50.0f, direction,
                                                      1.0f, 2.0f, 4.0f, k.image, k.guide, nullptr, nullptr, 4, 0, a,
                                                      (blend + 1) & 7, 0, b, c, 0),
              0);
    EXPECT_EQ(k.image->GetSamplerStateMode(), 2);
    EXPECT_EQ(k.guide->GetSamplerStateMode(), 2);
    EXPECT_EQ(kit->GetRenderStateMode_Blend(), blend);
    const std::vector<float> offset = Vectors("afRGBA_Offset", 1);
    EXPECT_EQ(offset[0], k.scale);
    EXPECT_EQ(offset[1], k.bias);
    EXPECT_EQ(offset[2], 48.0f);
    EXPECT_EQ(offset[3], 2.0f);
  }
  const std::vector<float> dir = Vectors("afUV_TexCoordOffsetP32", 1);
  const float expectedDirection[4] = {0.25f, -0.5f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dir[i], expectedDirection[i]) << i;
  const std::vector<float> g = Vectors("afParam_TexCoordScaler8", 1);
  const float expectedG[4] = {-0.5f, -0.125f, -1.0f / 32.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(g[i], expectedG[i]) << i;
  const std::vector<float> m = Vectors("afRGBA_Modulate", 3);
  const float expectedM[12] = {0.1f, 0.2f, 0.3f, 0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 4.0f, 5.0f, 6.0f, 0.0f};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m[i], expectedM[i]) << i;
}

struct ChainTest : ScreenTest {
  static constexpr uint32_t kSize = 64;
  void SetUp() override {
    ScreenTest::SetUp();
    n0 = MakeRenderTexture(kSize, kSize);
    n1 = MakeRenderTexture(kSize / 2, kSize / 2);
    n2 = MakeRenderTexture(kSize / 4, kSize / 4);
    o = MakeRenderTexture(kSize / 4, kSize / 4);
    h = MakeRenderTexture(kSize / 4, kSize / 4);
    vt = MakeRenderTexture(kSize / 4, kSize / 4);
    up = MakeRenderTexture(kSize / 2, kSize / 2);
    out = MakeRenderTexture(kSize, kSize);
  }
  HRESULT Run(CRenderTexture* vertical, CRenderTexture* finalTexture, IGPUSurface* finalSurface,
              CRenderTexture* horizontal, CRenderTexture* upsampled, int32_t channel = 0,
              CRenderTexture* fourth = nullptr) {
    float projection[16];
    Projection(projection);
    return util->AlchemySsao(n0, n1, n2, o, horizontal, vertical, upsampled, finalTexture, finalSurface, projection,
                             kNear, kFar, 16, 3.0f, 1.0f, 0.0f, 1.0f, 1e-4f, 0, 0, nullptr, 4, 2.0f, 1.0f, 0.5f,
                             kZero3, channel, fourth, kOne3, kZero3, 0);
  }
  CRenderTexture *n0, *n1, *n2, *o, *h, *vt, *up, *out;
};

TEST_F(ChainTest, MissingOrDoubledTargetsAreRefusedBeforeAnythingIsDrawn) {
  Fill(n0, NormalDepthRows(kSize, kSize, &Flat), kSize);
  const std::vector<Color> marker(kSize * kSize, Color{0.25f, 0.5f, 0.75f, 1.0f});
  Fill(out, marker, kSize);
  IGPUSurface* surface = out->GetLevelSurface(0);
  EXPECT_EQ(Run(nullptr, out, surface, h, up), E_INVALIDARG);
  EXPECT_EQ(Run(nullptr, nullptr, nullptr, h, up), E_INVALIDARG);
  EXPECT_EQ(Run(nullptr, out, nullptr, nullptr, up), E_INVALIDARG);
  EXPECT_EQ(Run(nullptr, out, nullptr, h, nullptr), E_INVALIDARG);
  EXPECT_EQ(Run(nullptr, out, nullptr, h, up, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(Run(nullptr, out, nullptr, h, up, 0, o), E_INVALIDARG);
  const std::vector<Color> after = Read(out, "chain_refused", kSize, kSize);
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], marker[i]) << "texel " << i;
}

// A failing occlusion pass or intermediate filter pass is reported, not hidden behind the final
// pass's success.
TEST_F(ChainTest, TheFirstFailingPassIsReturned) {
  Fill(n0, NormalDepthRows(kSize, kSize, &Flat), kSize);
  uint32_t* occlusion = util->m_shaderSet.tech_AlchemySsao_T1_Sn;
  std::vector<uint32_t> savedOcclusion(occlusion, occlusion + 64);
  std::fill(occlusion + 15, occlusion + 64, 0u);
  EXPECT_EQ(Run(nullptr, out, nullptr, h, up), E_NOTIMPL);
  std::copy(savedOcclusion.begin(), savedOcclusion.end(), occlusion);

  // Without the plain 4-tap filter the intermediate passes fail; the final pass, given a colour
  // image, draws with the MC form and would succeed on its own.
  CRenderTexture* colour = MakeRenderTexture(kSize, kSize);
  Fill(colour, std::vector<Color>(kSize * kSize, Color{1.0f, 1.0f, 1.0f, 1.0f}), kSize);
  const uint32_t savedFilter = util->m_shaderSet.tech_CrossBilateralForSsao_Sn[3];
  util->m_shaderSet.tech_CrossBilateralForSsao_Sn[3] = 0;
  float projection[16];
  Projection(projection);
  EXPECT_EQ(util->AlchemySsao(n0, n1, n2, o, h, nullptr, up, out, nullptr, projection, kNear, kFar, 16, 3.0f, 1.0f,
                              0.0f, 1.0f, 1e-4f, 0, 0, colour, 4, 2.0f, 1.0f, 0.5f, kZero3, 0, nullptr, kOne3, kZero3,
                              0),
            E_NOTIMPL);
  util->m_shaderSet.tech_CrossBilateralForSsao_Sn[3] = savedFilter;
  EXPECT_EQ(util->AlchemySsao(n0, n1, n2, o, h, nullptr, up, out, nullptr, projection, kNear, kFar, 16, 3.0f, 1.0f,
                              0.0f, 1.0f, 1e-4f, 0, 0, colour, 4, 2.0f, 1.0f, 0.5f, kZero3, 0, nullptr, kOne3, kZero3,
                              0),
            S_OK);
}

TEST_F(ChainTest, AFlatPlaneComesOutOpenIntoARenderTextureAndIntoASurface) {
  Fill(n0, NormalDepthRows(kSize, kSize, &Flat), kSize);
  ASSERT_EQ(Run(nullptr, out, nullptr, h, up), S_OK);
  const std::vector<Color> intoTexture = Read(out, "chain_flat_texture", kSize, kSize);
  for (size_t i = 0; i < intoTexture.size(); ++i) ASSERT_NEAR(intoTexture[i][0], 1.0f, 1e-4f) << "texel " << i;

  CRenderTexture* surfaceOwner = MakeRenderTexture(kSize, kSize);
  Fill(surfaceOwner, std::vector<Color>(kSize * kSize, Color{0.0f, 0.0f, 0.0f, 0.0f}), kSize);
  ASSERT_EQ(Run(nullptr, nullptr, surfaceOwner->GetLevelSurface(0), h, up), S_OK);
  const std::vector<Color> intoSurface = Read(surfaceOwner, "chain_flat_surface", kSize, kSize);
  for (size_t i = 0; i < intoSurface.size(); ++i) ASSERT_NEAR(intoSurface[i][0], 1.0f, 1e-4f) << "texel " << i;
}

// With a separate vertical target the vertical blur must still reach the output: the chain gives
// the same picture as when the vertical pass writes back into the occlusion image.
TEST_F(ChainTest, TheVerticalBlurReachesTheOutputThroughASeparateTarget) {
  Fill(n0, NormalDepthRows(kSize, kSize, &Trough), kSize);
  ASSERT_EQ(Run(nullptr, out, nullptr, h, up), S_OK);
  const std::vector<Color> inPlace = Read(out, "chain_trough_in_place", kSize, kSize);
  const std::vector<Color> occlusion = ReadLevel<Color>(o->GetTexture(), 0);  // vertically blurred
  ASSERT_EQ(Run(vt, out, nullptr, h, up), S_OK);
  const std::vector<Color> separate = Read(out, "chain_trough_separate", kSize, kSize);
  const std::vector<Color> raw = ReadLevel<Color>(o->GetTexture(), 0);  // not blurred this time
  for (size_t i = 0; i < separate.size(); ++i) ASSERT_NEAR(separate[i][0], inPlace[i][0], 1e-5f) << "texel " << i;
  // The trough is occluded along its crease, and the vertical blur did change the occlusion.
  EXPECT_LT(separate[(kSize / 2) * kSize + kSize / 2][0], 0.95f);
  float change = 0.0f;
  for (size_t i = 0; i < raw.size(); ++i) change = std::max(change, std::fabs(raw[i][3] - occlusion[i][3]));
  EXPECT_GT(change, 1e-3f);
}

// The chain holds the occlusion tap count to 9..64: a request past the last technique still draws
// with the 64-tap one.
TEST_F(ChainTest, ATapRequestPastTheTableIsHeldToSixtyFour) {
  Fill(n0, NormalDepthRows(kSize, kSize, &Flat), kSize);
  float projection[16];
  Projection(projection);
  for (uint32_t taps : {100u, 65u, 4u}) {
    EXPECT_EQ(util->AlchemySsao(n0, n1, n2, o, h, nullptr, up, out, nullptr, projection, kNear, kFar, taps, 3.0f, 1.0f,
                                0.0f, 1.0f, 1e-4f, 0, 0, nullptr, 4, 2.0f, 1.0f, 0.5f, kZero3, 0, nullptr, kOne3,
                                kZero3, 0),
              S_OK)
        << taps;
    const std::vector<Color> got = Read(out, "chain_held_taps", kSize, kSize);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i][0], 1.0f, 1e-4f) << taps << " texel " << i;
  }
}

}  // namespace
