// The depth-of-field passes' choices: which technique runs, what is uploaded and bound, which
// sampler and write-mask modes remain, and what bad counts and indices give.
#include <cmath>

#include "DofFixture.h"
#include "win32_testing.h"

using namespace PPFX;

namespace {

// The lookup is a plain function, so this test needs no device. A known depth format, or the
// colour view of one, gives the red channel and logs nothing. An unknown format gives -1 and one
// log line.
TEST(DofCastType, DepthFormatsAndTheirViewsReadRed) {
  Win32Testing::ClearDebugOutput();
  for (uint32_t format : {20u, 21u, 40u, 41u, 45u, 46u, 55u, 56u}) {
    EXPECT_EQ(FXDCT_GetDepthCastTypeFromDepthFormat(format), FXDCT_RVALUE) << format;
  }
  // This check must come before the call with 28, because the debug output accumulates until it is
  // cleared.
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  // Format 28 stands for the formats outside the list. The result is -1 rather than some default
  // cast, so a caller has to test for it before indexing a technique table. The log shows the same
  // number in hex, 0x1c.
  EXPECT_EQ(FXDCT_GetDepthCastTypeFromDepthFormat(28), -1);
  const std::string log = Win32Testing::GetDebugOutput();
  const std::string text = "FXDCT_GetDepthCastTypeFromDepthFormat(): eDepthFormat: 0x1c.\n";
  const size_t at = log.find(text);
  ASSERT_NE(at, std::string::npos) << log;
  // Searching again from one character past the first hit finds a second copy of the line,
  // wherever it starts.
  EXPECT_EQ(log.find(text, at + 1), std::string::npos) << "logged once";
}

// The vector packs a linear map and its inverse as (a, b, 1/a, -b/a). For 0.5 the map is 0.5 x +
// 0.5 and the inverse is 2 y - 1: x = 0 goes to 0.5 and back to 2 * 0.5 - 1 = 0. These values are
// exact in binary, so the vectors can be compared with plain equality.
TEST_F(DofTest, FactorScaleOffsetHoldsTheMapAndItsInverse) {
  ASSERT_EQ(util->SetDepthOfFieldFactorScaleOffset(0.5f), S_OK);
  const std::vector<float> v = Vectors("fParam_DepthOfFieldFactorScaleOffset", 1);
  EXPECT_EQ(v, (std::vector<float>{0.5f, 0.5f, 2.0f, -1.0f}));
}

// V and W of the blur-factor passes for N = 1, F = 100, D = 10 (K = 9.9, C = -9).
TEST_F(DofTest, BlurFactorVectorsFollowDepthLookupAndPostScale) {
  // K and C come from the factor 1 - D / z written in terms of perspective depth d: K = D (F - N)
  // / (F N) = 10 * 99 / 100 = 9.9 and C = 1 - D / N = -9. Depth 0 gives -9, depth 1 gives 0.9, and
  // the factor is 0 at d = 9 / 9.9, where z = D.
  IGPUTexture* depth = UploadDepth32(std::vector<float>(kW * kH, 0.5f));
  IGPUTexture* lookup = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0, 0, 1}));
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(lookup, nullptr);
  // Every case passes all three pairs, so the cases without a lookup also show that the lookup's
  // input and output pairs are ignored there.
  const float in[2] = {0.5f, 0.25f}, outSO[2] = {2.0f, -1.0f}, post[2] = {3.0f, 0.5f};
  struct Case {
    bool reversed;
    IGPUTexture* lookup;
    int32_t q;
    // v is the scale and offset from depth to factor, or to the lookup coordinate when there is a
    // lookup; w is the scale and offset applied afterwards. Reversed depth replaces d by 1 - d, so
    // 9.9 (1 - d) - 9 becomes -9.9 d + 0.9. With a lookup the input pair is applied after K and C:
    // 0.5 (9.9 d - 9) + 0.25 = 4.95 d - 4.25. For type 1 the post pair wraps the lookup's output
    // pair: 3 (2 x - 1) + 0.5 = 6 x - 2.5.
    float v[2], w[2];
  } cases[] = {
      {false, nullptr, 0, {9.9f, -9.0f}, {1.0f, 0.0f}},
      {true, nullptr, 0, {-9.9f, 0.9f}, {1.0f, 0.0f}},
      // The post scale-offset applies for factor type 1 only.
      {false, nullptr, 1, {9.9f, -9.0f}, {3.0f, 0.5f}},
      {false, lookup, 0, {9.9f * 0.5f, -9.0f * 0.5f + 0.25f}, {2.0f, -1.0f}},
      {false, lookup, 1, {9.9f * 0.5f, -9.0f * 0.5f + 0.25f}, {6.0f, -3.0f + 0.5f}},
  };
  for (const Case& c : cases) {
    // The pass leaves its sampler modes on the textures, so both are reset for each case.
    // Otherwise the mode checks below could pass on what the previous case left behind.
    lookup->SetSamplerStateMode(4);
    depth->SetSamplerStateMode(4);
    ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, depth,
                                                                c.q, nullptr, 0, c.reversed, post, c.lookup, in, outSO,
                                                                0, 0.125f, nullptr, 0),
              0);
    const std::vector<float> v = Vectors("fParam_DepthCastScaleOffset", 1);
    EXPECT_NEAR(v[0], c.v[0], 1e-5f);
    EXPECT_NEAR(v[1], c.v[1], 1e-5f);
    const std::vector<float> w = Vectors("fParam_DepthOfFieldConvertDepthFactor", 1);
    EXPECT_NEAR(w[0], c.w[0], 1e-6f);
    EXPECT_NEAR(w[1], c.w[1], 1e-6f);
    // The second half of the vector is the inverse of w. For w = (6, -2.5) it is (1/6, 2.5/6), so
    // a w with scale 0 would have no valid upload.
    EXPECT_NEAR(w[2], 1.0f / c.w[0], 1e-6f);
    EXPECT_NEAR(w[3], -c.w[1] / c.w[0], 1e-6f);
    // These passes put a wide symmetric range into this vector, not N and F.
    // DrawRectGPU_DepthFromDofFactorNearFar uses the same vector for (N, F), so each pass has to
    // upload its own values and cannot rely on the previous ones.
    EXPECT_EQ(Vectors("fParam_PerspectiveFactor", 1), (std::vector<float>{-65504.0f, 65504.0f, 0.0f, 0.0f}));
    EXPECT_EQ(depth->GetSamplerStateMode_Filter(), 1);
    if (c.lookup != nullptr) {
      EXPECT_EQ(lookup->GetSamplerStateMode(), 13);
      EXPECT_EQ(Vectors("afUV_TexCoordOffsetP32", 1)[0], 0.125f);
      EXPECT_EQ(Current(), util->m_shaderSet.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[0][0]);
    } else {
      EXPECT_EQ(Current(), util->m_shaderSet.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[0][0]);
    }
  }
}

// The type-cast pass: channel textures take the caller's cast, depth formats their own; the
// conversion byte folds K and C into the pre scale-offset; a cast without a table cell fails.
TEST_F(DofTest, TypeCastPassPicksTheCastAndFoldsTheConversion) {
  // The flag after the distance decides where the cast comes from. When it is false, the channel
  // argument picks the cast; when it is true, the texture's format does. That is why the same
  // colour texture works in the first call and is refused in the last.
  IGPUTexture* colour = UploadColour(std::vector<Color>(kW * kH, Color{0.2f, 0.4f, 0.6f, 0.8f}));
  IGPUTexture* depth = UploadDepth32(std::vector<float>(kW * kH, 0.5f));
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  // Only the last two elements are the scale and offset that reach the upload. The leading zeros
  // would show up in the expected vector if the wrong half were read.
  const float pre[4] = {0, 0, 2.0f, 0.5f};
  const TEXSHADERSET& set = util->m_shaderSet;
  ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(0, 0, kW, kH, 0, 0, 1, 1, 1, 100, 10, false,
                                                                      colour, -1, nullptr, 0, 2, pre, nullptr, nullptr,
                                                                      nullptr, nullptr, 0, nullptr, 0),
            0);
  // Channel 2 selects the blue cast. No K or C is folded in here, so the pair (2, 0.5) is uploaded
  // as given, followed by the identity pair (1, 0).
  EXPECT_EQ(Current(), set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[FXDCT_BVALUE][0]);
  EXPECT_EQ(Vectors("fParam_DepthCastScaleOffset", 1), (std::vector<float>{2.0f, 0.5f, 1.0f, 0.0f}));
  // With a colour texture the T1 table at row 1, column m.
  ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(0, 0, kW, kH, 0, 0, 1, 1, 1, 100, 10, true,
                                                                      depth, -1, colour, 7, 3, pre, nullptr, nullptr,
                                                                      nullptr, nullptr, 0, nullptr, 0),
            0);
  // The call asks for channel 3, yet the red cast is chosen, because the depth format overrides
  // the channel argument.
  EXPECT_EQ(Current(), set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn[0][0][FXDCT_RVALUE][7]);
  const std::vector<float> v = Vectors("fParam_DepthCastScaleOffset", 1);
  EXPECT_NEAR(v[0], 2.0f * 9.9f, 1e-4f);
  // The pre pair is applied before the conversion: 9.9 (2 d + 0.5) - 9 = 19.8 d - 4.05. This is
  // the opposite order to the lookup case of the blur-factor pass, where K and C come first, so
  // the two foldings cannot be shared.
  EXPECT_NEAR(v[1], 0.5f * 9.9f - 9.0f, 1e-4f);
  // A channel outside 0..3 and a format outside the depth formats have no cell.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(0, 0, kW, kH, 0, 0, 1, 1, 1, 100, 10, false,
                                                                      colour, -1, nullptr, 0, 4, nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr, 0, nullptr, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(0, 0, kW, kH, 0, 0, 1, 1, 1, 100, 10, true,
                                                                      colour, -1, nullptr, 0, 0, nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr, 0, nullptr, 0),
            E_NOTIMPL);
  // This message comes from the format lookup, which prints the rejected format in hex. The call
  // with channel 4 is refused as well, but its flag is false, so its cast does not come from the
  // format.
  EXPECT_NE(Win32Testing::GetDebugOutput().find("eDepthFormat: 0x2"), std::string::npos);
}

// One entry point serves four kinds of technique. Column 21 with a second texture goes to the
// depth type-cast table, a lookup texture goes to the lookup table, no second texture and no
// lookup gives the plain alpha copy of the channel, and other columns use the two-texture table.
// The channel argument picks the cell in the first two.
TEST_F(DofTest, MadAlphaColorT2RoutesByLookupColumnAndTextureB) {
  IGPUTexture* a = UploadColour(std::vector<Color>(kW * kH, Color{0.2f, 0.4f, 0.6f, 0.8f}));
  IGPUTexture* b = UploadColour(std::vector<Color>(kW * kH, Color{0.1f, 0.3f, 0.5f, 0.7f}));
  IGPUTexture* lookup = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0, 0, 1}));
  ASSERT_NE(lookup, nullptr);
  const TEXSHADERSET& set = util->m_shaderSet;
  struct Case {
    IGPUTexture* b;
    IGPUTexture* lookup;
    uint32_t c, m;
    uint32_t technique;
  } cases[] = {
      {b, nullptr, 2, 21, set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn[0][0][FXDCT_BVALUE][21]},
      {nullptr, lookup, 1, 0, set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[FXDCT_GVALUE][0]},
      {nullptr, nullptr, 3, 5, set.tech_Alpha_A},
      {b, nullptr, 0, 5, set.GetHandle_tech_MadAlphaColorT2_Sn(0, 1, 5)},
  };
  for (const Case& c : cases) {
    // A handle of 0 means that the technique is absent. Without this check, a missing expected
    // technique would turn the comparison below into a test against 0.
    ASSERT_NE(c.technique, 0u);
    ASSERT_GE(util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, a, c.b, nullptr, nullptr, c.c, c.m, c.lookup,
                                                nullptr, nullptr, 0, nullptr, 0),
              0)
        << c.c << " " << c.m;
    EXPECT_EQ(Current(), c.technique) << c.c << " " << c.m;
  }
  // The channel form's scale and offset: g = Q.x P.z, h = Q.x P.w + Q.y.
  const float pre[4] = {0, 0, 2.0f, 0.5f}, post[4] = {3.0f, 0.25f, 0, 0}, colour[4] = {0.5f, 0.25f, 1.0f, 2.0f};
  ASSERT_GE(util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, a, b, pre, post, 1, 0, nullptr, nullptr,
                                              nullptr, 0, colour, 0),
            0);
  // The two maps combine into one: 3 (2 x + 0.5) + 0.25 = 6 x + 1.75. The scale 6 fills the first
  // vector, the caller's colour goes unchanged into the second, and the offset 1.75 fills all four
  // components.
  EXPECT_EQ(Vectors("afRGBA_Modulate", 2), (std::vector<float>{6, 6, 6, 6, 0.5f, 0.25f, 1.0f, 2.0f}));
  EXPECT_EQ(Vectors("afRGBA_Offset", 1), (std::vector<float>{1.75f, 1.75f, 1.75f, 1.75f}));
  // Column 3 has no channel technique.
  EXPECT_EQ(util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, a, b, nullptr, nullptr, 0, 3, nullptr, nullptr,
                                              nullptr, 0, nullptr, 0),
            E_NOTIMPL);
}

// Encoding needs a cast from the texture's own format, so a 24-bit depth view works and a colour
// texture is refused.
TEST_F(DofTest, DepthEncodeTakesTheCastOfTheFormat) {
  IGPUTexture* depth24 = UploadDepth24(std::vector<uint32_t>(kW * kH, 1234));
  IGPUTexture* colour = UploadColour(std::vector<Color>(kW * kH, Color{}));
  ASSERT_NE(depth24, nullptr);
  for (bool reversed : {false, true}) {
    ASSERT_GE(util->DrawRectGPU_DepthEncode(0, 0, kW, kH, 0, 0, 1, 1, depth24, reversed, 0), 0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_DepthEncode[FXDCT_RVALUE]);
    // The handle is checked against the table cell and also against the technique's name, so a
    // cell filled from the wrong name fails here.
    EXPECT_EQ(Current(), Technique("tech_DepthEncode_RVALUE"));
    // Reversed depth is encoded as 1 - d, which is scale -1 and offset 1; normal depth passes
    // through as (1, 0).
    EXPECT_EQ(Vectors("fParam_DepthCastScaleOffset", 1),
              reversed ? (std::vector<float>{-1, 1, 0, 0}) : (std::vector<float>{1, 0, 0, 0}));
  }
  EXPECT_EQ(util->DrawRectGPU_DepthEncode(0, 0, kW, kH, 0, 0, 1, 1, colour, false, 0), E_NOTIMPL);
}

// This pass turns a factor back into depth, so the caller's map f = 9.9 d - 9 is inverted to d =
// (f + 9) / 9.9. The inverse takes the first half of the vector and the caller's map the second. A
// factor of 0 gives d = 9 / 9.9, about 0.909.
TEST_F(DofTest, DepthFromFactorUploadsTheDepthToFactorMapFirst) {
  IGPUTexture* factor = UploadColour(std::vector<Color>(kW * kH, Color{}));
  const float so[2] = {9.9f, -9.0f};
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, so, factor, 6, 0), 0);
  // Index 6 is 4 + 2: the third channel in the USNORM half of the table. The near/far form takes
  // the same choice as two arguments, so 1 and 3 give the fourth channel of that half.
  EXPECT_EQ(Current(), Technique("tech_DepthFromDofFactor_USNORM_B"));
  std::vector<float> w = Vectors("fParam_DepthOfFieldConvertDepthFactor", 1);
  EXPECT_NEAR(w[0], 1.0f / 9.9f, 1e-6f);
  EXPECT_NEAR(w[1], 9.0f / 9.9f, 1e-6f);
  // The caller's pair is copied without arithmetic and is compared exactly; the two divided values
  // above need a tolerance.
  EXPECT_EQ(w[2], 9.9f);
  EXPECT_EQ(w[3], -9.0f);
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactorNearFar(0, 0, kW, kH, 0, 0, 1, 1, 1, 100, 10, factor, 1, 3, 0), 0);
  EXPECT_EQ(Current(), Technique("tech_DepthFromDofFactor_USNORM_A"));
  // The near/far form is handed the depth -> factor map f = K d + C itself: (K, C, 1/K, -C/K).
  w = Vectors("fParam_DepthOfFieldConvertDepthFactor", 1);
  EXPECT_NEAR(w[0], 9.9f, 1e-5f);
  EXPECT_NEAR(w[1], -9.0f, 1e-5f);
  EXPECT_NEAR(w[2], 1.0f / 9.9f, 1e-6f);
  EXPECT_NEAR(w[3], 9.0f / 9.9f, 1e-6f);
  EXPECT_EQ(Vectors("fParam_PerspectiveFactor", 1), (std::vector<float>{1, 100, 0, 0}));
}

// A tap count without a technique of its own falls back to the next lower one that exists: 3 taps
// are requested and the S2 technique runs. The upload still covers all three offsets. The
// texture's sampler mode stays as the caller set it.
TEST_F(DofTest, LayerMaskWalksDownAndUploadsEveryRequestedTap) {
  IGPUTexture* texture = UploadColour(std::vector<Color>(kW * kH, Color{}));
  texture->SetSamplerStateMode(2);
  const float offsets[12] = {0.1f, 0.2f, 0, 0, 0.3f, 0.4f, 0, 0, 0.5f, 0.6f, 0, 0};
  const float blend[2] = {4.0f, -1.0f}, threshold[2] = {0.25f, 7.0f};
  ASSERT_GE(util->DrawRectGPU_DepthOfFieldLayerMask(0, 0, kW, kH, 0, 0, 1, 1, true, true, 3, offsets, blend, threshold,
                                                    texture, 0, 0, 0),
            0);
  EXPECT_EQ(Current(), Technique("tech_DepthOfField_BackgroundLayerMaskT1_S2"));
  EXPECT_EQ(Vectors("afUV_TexCoordOffsetV16", 3), std::vector<float>(offsets, offsets + 12));
  // The caller passes two floats for the level, and the upload widens them to a four-component
  // vector with zeros behind.
  EXPECT_EQ(Vectors("afXY_DepthOfFieldLevelBlendFactor16", 1), (std::vector<float>{4, -1, 0, 0}));
  EXPECT_EQ(texture->GetSamplerStateMode(), 2);

  // The search only goes down, so a count of 0 fails at once. With 9 taps in column 3 it runs
  // through every lower count and finds nothing, and the message still reports the 9 that was
  // asked for, not the count where the search ended.
  struct Failure {
    bool background;
    uint32_t n, m;
    const char* text;
  } failures[] = {
      {true, 0, 0, "GetHandle_tech_DepthOfField_BackgroundLayerMaskT1_Sn(0, 0) failed.\n"},
      {false, 0, 5, "GetHandle_tech_DepthOfField_BackgroundLayerMaskT1_Sn(0, 5) failed.\n"},
      // Column 3 has no row at all.
      {false, 9, 3, "GetHandle_tech_DepthOfField_BackgroundLayerMaskT1_Sn(9, 3) failed.\n"},
  };
  for (const Failure& f : failures) {
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(util->DrawRectGPU_DepthOfFieldLayerMask(0, 0, kW, kH, 0, 0, 1, 1, f.background, false, f.n, offsets,
                                                      blend, threshold, texture, 1, f.m, 0),
              E_NOTIMPL);
    EXPECT_NE(Win32Testing::GetDebugOutput().find(std::string("CTextureUtil::DrawRectGPU_DepthOfFieldLayerMask(): ") +
                                                  f.text),
              std::string::npos)
        << Win32Testing::GetDebugOutput();
  }
}

// With precision -1 the threshold follows the texture when r is 1: 0.01 for 8 bits per channel,
// 0.0004 for 16 bits or no texture. With r = 0 it is 0. An explicit 10 wins over the texture, as
// the 16-bit case shows, while precision 0 gives 0.001 or 0 depending on r. The foreground layer
// gets the negated value.
TEST_F(DofTest, LayerMaskColourThresholdFollowsThePrecision) {
  Com<ID3D11Texture2D> bytes = MakeTexture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11Texture2D> shorts = MakeTexture(kW, kH, DXGI_FORMAT_R16G16B16A16_UNORM, D3D11_BIND_SHADER_RESOURCE);
  IGPUTexture* eight = Wrap(bytes.Get(), DXGI_FORMAT_R8G8B8A8_UNORM, "eight");
  IGPUTexture* sixteen = Wrap(shorts.Get(), DXGI_FORMAT_R16G16B16A16_UNORM, "sixteen");
  ASSERT_NE(eight, nullptr);
  ASSERT_NE(sixteen, nullptr);
  const float blend[2] = {1, 0};
  struct Case {
    bool background;
    uint32_t r;
    int32_t p;
    IGPUTexture* texture;
    float threshold;
  } cases[] = {
      {true, 0, -1, eight, 0.0f},       {false, 0, -1, eight, -0.0f},   {true, 1, -1, nullptr, 0.0004f},
      {true, 1, -1, eight, 0.01f},      {true, 1, -1, sixteen, 0.0004f}, {false, 1, -1, sixteen, -0.0004f},
      {true, 0, 10, nullptr, 0.01f},    {true, 1, 10, sixteen, 0.01f},  {true, 1, 0, nullptr, 0.001f},
      {true, 0, 0, nullptr, 0.0f},      {true, 0, 16, nullptr, 0.0004f}, {true, 0, 5, nullptr, 0.0004f},
  };
  for (const Case& c : cases) {
    ASSERT_GE(util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, c.background, 5, nullptr, blend,
                                                               c.texture, nullptr, c.r, c.p, 0, 0),
              0);
    float got[4] = {};
    ASSERT_EQ(util->m_shaderSet.m_pEffect->GetVector(Parameter("fParam_DepthOfFieldFactorThreshold"), got), S_OK);
    EXPECT_EQ(got[0], c.threshold) << c.background << " r " << c.r << " p " << c.p;
    // Equality treats 0.0 and -0.0 as the same, so the sign is compared separately. It is the only
    // thing that tells the foreground from the background when the threshold is zero.
    EXPECT_EQ(std::signbit(got[0]), std::signbit(c.threshold)) << c.background << " r " << c.r << " p " << c.p;
  }
  EXPECT_EQ(Vectors("afRGBA_Modulate", 1), (std::vector<float>{0.50251257f, 0, 0, 0}));
  // The list by mask, layer, density and range; entry n - 1.
  IGPUTexture* mask = sixteen;
  // The two textures start with different modes, so the checks after the draw would notice if the
  // pass changed either one or swapped them.
  eight->SetSamplerStateMode(2);
  mask->SetSamplerStateMode(13);
  ASSERT_GE(util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, false, 25, nullptr, blend,
                                                             eight, mask, 1, -1, 1, 0),
            0);
  EXPECT_EQ(Current(), Technique("tech_DepthOfField_ForegroundLayerMaskMakeColorDenseMaskT1_USNORM_S25"));
  EXPECT_EQ(eight->GetSamplerStateMode(), 2);
  EXPECT_EQ(mask->GetSamplerStateMode(), 13);
  // Unlike DrawRectGPU_DepthOfFieldLayerMask, this pass does not step down to a smaller count: 5
  // taps have a technique in the sparse list, as the cases above show, yet 6 is refused.
  EXPECT_EQ(util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, true, 6, nullptr, blend, eight,
                                                             nullptr, 0, -1, 0, 0),
            E_NOTIMPL);
}

// The level-pair composites bind and weigh max(s, t) + 1 and s + t + 1 levels. Every element
// first holds a texture of another colour, and each composite is weighted to show its last level
// alone (level 0's factor lies in front, where the last level belongs to both chains), so that level reaches the picture only when the pass bound it; the blend factors past the
// count keep a marker.
TEST_F(DofTest, LevelPairCompositesBindTheirLevelCounts) {
  // A float target keeps the level values precise enough for the 1e-6 comparison below.
  BindTarget(DXGI_FORMAT_R32G32B32A32_FLOAT);
  IGPUTexture* other = UploadColour(std::vector<Color>(kW * kH, Color{9, 9, 9, 0}));
  std::vector<IGPUTexture*> levels;
  for (int j = 0; j < 8; ++j) {
    const float v = 0.1f * static_cast<float>(j);
    // Each level's grey value is a tenth of its index, so a wrong pixel tells which level was
    // shown instead. The 9 of the other texture lies far outside that range.
    levels.push_back(UploadColour(std::vector<Color>(kW * kH, Color{v, v, v, j == 0 ? -0.5f : 1.0f})));
  }
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  const std::vector<float> marker(64, 99.0f);
  const float modulate[2] = {1, 1};
  struct Case {
    bool masked;
    uint32_t count;
    const char* technique;
  } cases[] = {{false, 4, "tech_DepthOfField_CompositeBlurLevelsFrontBlur_TS2_3"},
               {true, 6, "tech_DepthOfField_CompositeMaskedBlurLevels_TS2_3"}};
  for (const Case& c : cases) {
    // All 16 slots and factors are overwritten before each case, so nothing bound by the previous
    // composite can stand in for a level that this one fails to bind.
    for (int j = 0; j < 16; ++j) effect->SetTexture(util->m_shaderSet.m_ahsamp2D_Texture[j], other);
    effect->SetVectorArray(Parameter("afXY_DepthOfFieldLevelBlendFactor16"), marker.data(), 16);
    // The last level's ramp saturate(b x + y) has risen fully at the factor's amount 0.5, the
    // others are flat at 0: the result is the last level bound, untouched by the markers beyond.
    std::vector<float> blend(16, 0.0f);
    // The blend array holds a scale and an offset per level, hence the stride of 2. With s = 2 and
    // t = 3 the front form uses max(2, 3) + 1 = 4 levels and the masked form 2 + 3 + 1 = 6, so the
    // scale goes to element 6 or element 10.
    blend[2 * (c.count - 1)] = 4.0f;
    const HRESULT drawn =
        c.masked ? util->DrawRectGPU_CompositeMaskedBlurLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, 3,
                                                               levels.data(), blend.data(), modulate, 0, 0, 0)
                 : util->DrawRectGPU_CompositeBlurLevelsFrontBlur(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, 3,
                                                                  levels.data(), blend.data(), 0, 0, 0);
    ASSERT_GE(drawn, 0) << c.technique;
    EXPECT_EQ(Current(), Technique(c.technique));
    const std::vector<float> uploaded = Vectors("afXY_DepthOfFieldLevelBlendFactor16", 16);
    for (uint32_t j = 0; j < 16; ++j) {
      // The caller's pairs are spread over four-component vectors, so level j is read at 4 j here
      // but comes from 2 j. From the level count on, the 99 must survive, which shows that the
      // pass uploads no more than it needs.
      EXPECT_EQ(uploaded[4 * j], j < c.count ? blend[2 * j] : 99.0f) << c.technique << " factor " << j;
    }
    // The expected grey is 0.3 for the front form with its 4 levels and 0.5 for the masked form
    // with its 6.
    const float last = 0.1f * static_cast<float>(c.count - 1);
    for (const Color& p : Result(c.masked ? "pairs_masked" : "pairs_front")) {
      ASSERT_NEAR(p[0], last, 1e-6) << c.technique;
    }
  }
  EXPECT_EQ(Vectors("afRGBA_Modulate", 1)[0], 1.0f);
  // Only column 0 exists: a column the pack lacks is refused, shader model 3 or not.
  const std::vector<float> blend(16, 0.0f);
  EXPECT_EQ(util->DrawRectGPU_CompositeMaskedBlurLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, 3, levels.data(),
                                                        blend.data(), modulate, 0, 1, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_CompositeBlurLevelsFrontBlur(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, 3, levels.data(),
                                                           blend.data(), 0, 1, 0),
            E_NOTIMPL);
}

// Every count and index outside its table: E_INVALIDARG, the technique and the target untouched.
TEST_F(DofTest, IndicesOutsideTheTablesAreRefused) {
  std::vector<IGPUTexture*> levels;
  for (int j = 0; j < 8; ++j) levels.push_back(UploadColour(std::vector<Color>(kW * kH, Color{1, 1, 1, 1})));
  // The offsets have room for 40 taps, more than the largest count tried below (34), so the
  // refusal has to come from the count and not from a short array.
  const std::vector<float> blend(64, 0.0f), offsets(4 * 40, 0.0f);
  const float pair[2] = {1, 0}, colour[4] = {1, 1, 1, 1};
  const float clear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  context->ClearRenderTargetView(targetView.Get(), clear);
  // A known technique and a known clear colour are set first. The checks at the end then show
  // whether any of the calls selected a technique or drew.
  util->m_shaderSet.m_pEffect->SetTechnique(util->m_shaderSet.tech_Alpha_R);
  const uint32_t before = Current();
  IGPUTexture* t = levels[0];
  // The elements of a braced list are evaluated in order, so every call has run before the first
  // check. The result codes are reported by position in this list, so a new case is best added at
  // the end.
  const HRESULT results[] = {
      util->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, levels.data(), blend.data(),
                                               false, 0, 0, 0),
      util->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 9, levels.data(), blend.data(),
                                               true, 0, 0, 0),
      util->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, nullptr, blend.data(), true,
                                               0, 0, 0),
      util->DrawRectGPU_CompositeBlurLevelsFrontBlur(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 8, 0, levels.data(),
                                                     blend.data(), 0, 0, 0),
      util->DrawRectGPU_CompositeMaskedBlurLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 8, levels.data(),
                                                  blend.data(), pair, 0, 0, 0),
      util->DrawRectGPU_DepthOfFieldLayerMask(0, 0, kW, kH, 0, 0, 1, 1, true, false, 26, offsets.data(), pair, pair, t,
                                              0, 0, 0),
      util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, true, 0, offsets.data(), pair, t,
                                                       nullptr, 0, -1, 0, 0),
      util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, true, 34, offsets.data(), pair, t,
                                                       nullptr, 0, -1, 1, 0),
      util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, pair, t, 8, 0),
      util->DrawRectGPU_DepthFromDofFactorNearFar(0, 0, kW, kH, 0, 0, 1, 1, 1, 100, 10, t, 0, 4, 0),
      util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, t, t, nullptr, nullptr, 4, 0, nullptr, nullptr,
                                        nullptr, 0, colour, 0),
      util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, t, t, nullptr, nullptr, 4, 21, nullptr, nullptr,
                                        nullptr, 0, colour, 0),
      // The dilation taps are sized by a texture that is not there.
      util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, colour, colour, true, nullptr, t, 0),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], E_INVALIDARG) << "case " << i;
  EXPECT_EQ(Current(), before);
  for (const Color& p : Result("refused")) EXPECT_EQ(p, (Color{0.25f, 0.5f, 0.75f, 1.0f}));
}

// Passes that select a single technique refuse when the pack lacks it instead of drawing with
// whatever technique was selected before.
TEST_F(DofTest, MissingSingleTechniquesAreRefused) {
  // The handles live in the shader set that the utility reads at draw time, so writing 0 there
  // makes a technique look absent without needing another pack.
  IGPUTexture* t = UploadColour(std::vector<Color>(kW * kH, Color{1, 1, 1, 1}));
  const float pair[2] = {1, 0}, colour[4] = {1, 1, 1, 1};
  TEXSHADERSET& set = util->m_shaderSet;
  const uint32_t normalise = set.tech_DepthOfField_NormalizeBackgroundBlurFactor;
  const uint32_t front = set.tech_DepthOfField_FrontBlurBlendFactorDilation;
  set.tech_DepthOfField_NormalizeBackgroundBlurFactor = 0;
  set.tech_DepthOfField_FrontBlurBlendFactorDilation = 0;
  // These are EXPECT checks because a failing ASSERT would leave the test before the handles are
  // restored below.
  EXPECT_EQ(util->DrawRectGPU_NormalizeBackgroundBlurFactor(0, 0, kW, kH, 0, 0, 1, 1, pair, t, 0, 0), E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, colour, colour, true, t, nullptr, 0),
            E_NOTIMPL);
  set.tech_DepthOfField_NormalizeBackgroundBlurFactor = normalise;
  set.tech_DepthOfField_FrontBlurBlendFactorDilation = front;
  // With a mask texture the pass uses a separate technique, so this call checks the mask route,
  // while the refused call above, with no mask, depended on the plain dilation handle.
  ASSERT_GE(util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, colour, colour, true, t, t, 0), 0);
  EXPECT_EQ(Current(), set.tech_DepthOfField_FrontBlurBlendFactorDilationMask);
}

// The wrapper's lasting modes: write mask back to RGBA, source mode 5, colour texture bilinear;
// and a failed binding undoes the alpha-only mask.
TEST_F(DofTest, BlurFactorWrapperLeavesOnlyItsNamedModes) {
  CRenderTexture* source = MakeRenderTexture(kW, kH, DXGI_FORMAT_R32_FLOAT);
  CRenderTexture* colour = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  IGPUDevice* kitDevice = util->GetDevice();
  // The wrapper runs once without and once with the colour texture, as each form may take a
  // different path through the passes. The cast gives both list elements the same pointer type.
  for (CRenderTexture* withColour : {static_cast<CRenderTexture*>(nullptr), colour}) {
    source->GetTexture()->SetSamplerStateMode(2);
    // The source and colour modes start away from the expected ones, so the values read afterwards
    // have to come from the wrapper.
    colour->GetTexture()->SetSamplerStateMode(2 | 1);
    ASSERT_EQ(util->BlurFactorAlphaFromDepthTexture(source, destination, 1, 100, 10, 0, withColour, 0, false, nullptr,
                                                    nullptr, nullptr, nullptr, 0, 0, nullptr, false),
              0);
    EXPECT_EQ(kitDevice->GetRenderStateMode_WriteMask(), 0);
    EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 5);
    if (withColour != nullptr) {
      EXPECT_EQ(colour->GetTexture()->GetSamplerStateMode_Filter(), 0);
    }
  }
  // This render texture is never given a texture, so binding it as the destination fails. If the
  // wrapper returned without restoring the mask, later draws on the device would write alpha only.
  CRenderTexture unbound("unbound");
  EXPECT_LT(util->BlurFactorAlphaFromDepthTexture(source, &unbound, 1, 100, 10, 0, nullptr, 0, false, nullptr, nullptr,
                                                  nullptr, nullptr, 0, 0, nullptr, false),
            0);
  EXPECT_EQ(kitDevice->GetRenderStateMode_WriteMask(), 0);
}

}  // namespace
