// The depth-of-field passes in pixels: small depth and colour images drawn on the software device,
// read back and compared with references computed here on the CPU.
#include <cmath>

#include "DofFixture.h"
#include "texutil/DepthPacking.h"

using namespace PPFX;

namespace {

constexpr float kNear = 1.0f, kFar = 100.0f, kFocus = 10.0f;
constexpr double kK = (kFar - kNear) * kFocus / (kNear * kFar), kC = 1.0 - kFocus / kNear;

// Distinct depths from near to far, 24-bit integers.
std::vector<uint32_t> DepthBits() {
  std::vector<uint32_t> bits(DofTest::kW * DofTest::kH);
  for (size_t i = 0; i < bits.size(); ++i) {
    bits[i] = static_cast<uint32_t>((i * 2654435761u) % texutil::kDepthPackingMax);
  }
  bits[0] = 0;
  bits[1] = texutil::kDepthPackingMax;
  return bits;
}
std::vector<float> DepthFloats() {
  std::vector<float> depth(DofTest::kW * DofTest::kH);
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<float>(i) / static_cast<float>(depth.size() - 1);
  return depth;
}

struct DofPixelTest : DofTest {
  // A texture of the bound target's texels for the next pass, and a fresh target.
  IGPUTexture* TargetAsTexture() {
    Com<ID3D11Texture2D> copy = MakeTexture(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_SHADER_RESOURCE);
    context->CopyResource(copy.Get(), target.Get());
    return Wrap(copy.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT, "copy");
  }
};

// clamp(K d + C) per texel, d the depth as stored or 1 - stored for reversed depth.
TEST_F(DofPixelTest, BlurFactorIsLinearInDepth) {
  const std::vector<uint32_t> bits = DepthBits();
  const std::vector<float> floats = DepthFloats();
  IGPUTexture* d24 = UploadDepth24(bits);
  IGPUTexture* d32 = UploadDepth32(floats);
  ASSERT_NE(d24, nullptr);
  ASSERT_NE(d32, nullptr);
  struct Case {
    IGPUTexture* depth;
    bool reversed;
    const char* picture;
  } cases[] = {{d24, false, "blur_factor_d24"}, {d24, true, "blur_factor_d24_reversed"},
               {d32, false, "blur_factor_d32"}, {d32, true, "blur_factor_d32_reversed"}};
  for (const Case& c : cases) {
    ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, kNear, kFar, kFocus, c.depth,
                                                                0, nullptr, 0, c.reversed, nullptr, nullptr, nullptr,
                                                                nullptr, 0, 0, nullptr, 0),
              0);
    const std::vector<Color> got = Result(c.picture, 0.1f, 0.9f);
    ASSERT_EQ(got.size(), size_t{kW} * kH);
    for (size_t i = 0; i < got.size(); ++i) {
      double d = c.depth == d24 ? static_cast<double>(bits[i]) / texutil::kDepthPackingMax : floats[i];
      if (c.reversed) d = 1.0 - d;
      const double expected = std::clamp(kK * d + kC, -65504.0, 65504.0);
      // Half-float precision: 11 significant bits.
      ASSERT_NEAR(got[i][3], expected, std::fabs(expected) / 1024.0 + 1e-3) << c.picture << " texel " << i;
    }
    EXPECT_NEAR(got[0][3], c.reversed ? 0.9 : -9.0, 1e-3) << c.picture;
  }
}

TEST_F(DofPixelTest, DepthEncodeKeepsEveryBitOfDepth) {
  const std::vector<uint32_t> bits = DepthBits();
  const std::vector<float> floats = DepthFloats();
  IGPUTexture* d24 = UploadDepth24(bits);
  IGPUTexture* d32 = UploadDepth32(floats);
  ASSERT_GE(util->DrawRectGPU_DepthEncode(0, 0, kW, kH, 0, 0, 1, 1, d24, false, 0), 0);
  std::vector<Color> got = Result("encode_r_d24");
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::lround(static_cast<double>(got[i][0]) * texutil::kDepthPackingMax), bits[i]) << "texel " << i;
  }
  ASSERT_GE(util->DrawRectGPU_DepthEncode(0, 0, kW, kH, 0, 0, 1, 1, d32, false, 0), 0);
  got = Result("encode_r_d32");
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i][0], floats[i]) << "texel " << i;
  ASSERT_GE(util->DrawRectGPU_DepthEncode(0, 0, kW, kH, 0, 0, 1, 1, d32, true, 0), 0);
  got = Result("encode_r_d32_reversed");
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i][0], 1.0f - floats[i]) << "texel " << i;

  // The packed form into an 8-bit target: the three bytes are the 24-bit depth.
  BindTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  ASSERT_NE(util->m_shaderSet.tech_DepthEncode[FXDCT_RGBA8], 0u);
  effect->SetTechnique(util->m_shaderSet.tech_DepthEncode[FXDCT_RGBA8]);
  const float identity[4] = {1, 0, 0, 0};
  effect->SetVector(Parameter("fParam_DepthCastScaleOffset"), identity);
  effect->SetTexture(util->m_shaderSet.m_ahsamp2D_Texture[0], d24);
  d24->SetSamplerStateMode(5);
  ASSERT_GE(util->DrawRect2D_Tex2D1(0, 0, kW, kH, 0, 0, 1, 1, 0), 0);
  const std::vector<uint32_t> texels = ReadTexels(target.Get());
  ASSERT_EQ(texels.size(), bits.size());
  std::vector<uint8_t> picture(texels.size() * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    const uint32_t t = texels[i];
    EXPECT_EQ(texutil::DepthBitsFromBytes(t & 0xff, (t >> 8) & 0xff, (t >> 16) & 0xff), bits[i]) << "texel " << i;
    EXPECT_EQ(t >> 24, 0xffu);
    std::memcpy(&picture[4 * i], &t, 4);
  }
  testimage::WritePng("encode_rgba8_d24", picture, kW, kH, 8);
}

// The factor of the blur-factor pass turned back into depth, and the stored forms of the factor.
TEST_F(DofPixelTest, DepthFromFactorReturnsTheDepth) {
  const std::vector<float> floats = DepthFloats();
  IGPUTexture* d32 = UploadDepth32(floats);
  ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, kNear, kFar, kFocus, d32, 0,
                                                              nullptr, 0, false, nullptr, nullptr, nullptr, nullptr, 0,
                                                              0, nullptr, 0),
            0);
  IGPUTexture* factor = TargetAsTexture();
  const float so[2] = {static_cast<float>(kK), static_cast<float>(kC)};
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, so, factor, 3, 0), 0);
  std::vector<Color> got = Result("depth_from_factor");
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i][0], floats[i], 2e-6) << "texel " << i;

  // The unsigned form stores (f + 1) / 2, here in green, for factors within -1..1.
  std::vector<Color> stored(size_t{kW} * kH);
  std::vector<float> depth(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    depth[i] = static_cast<float>((0.9 - kC + static_cast<double>(i) / stored.size() * 0.5) / kK) ;
    const double f = kK * depth[i] + kC;
    stored[i] = {0, static_cast<float>((f + 1.0) / 2.0), 0, 0};
  }
  IGPUTexture* usnorm = UploadColour(stored);
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, so, usnorm, 5, 0), 0);
  got = Result("depth_from_factor_usnorm");
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i][0], depth[i], 2e-6) << "texel " << i;
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactorNearFar(0, 0, kW, kH, 0, 0, 1, 1, kNear, kFar, kFocus, usnorm, 1, 1, 0),
            0);
  got = Result("depth_from_factor_nearfar");
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i][0], depth[i], 2e-6) << "texel " << i;
}

// Level j centred at blur amount j / (n - 1), tents one level wide.
struct Levels {
  uint32_t n;
  std::vector<std::vector<Color>> images;
  std::vector<float> blend;
};

Levels MakeLevels(uint32_t n, bool equal) {
  Levels l{n, {}, {}};
  for (uint32_t j = 0; j < n; ++j) {
    std::vector<Color> image(size_t{DofTest::kW} * DofTest::kH);
    for (size_t i = 0; i < image.size(); ++i) {
      const float x = static_cast<float>(i % DofTest::kW), y = static_cast<float>(i / DofTest::kW);
      image[i] = equal ? Color{0.05f * x, 0.1f * y, 0.3f, 0} : Color{0.1f * static_cast<float>(j) + 0.01f * x,
                                                                     0.9f - 0.2f * static_cast<float>(j), 0.02f * y, 0};
    }
    l.images.push_back(image);
    l.blend.push_back(static_cast<float>(n - 1));
    l.blend.push_back(-static_cast<float>(j));
  }
  // Level 0 carries the factor: level centres, points between them, both signs.
  for (size_t i = 0; i < l.images[0].size(); ++i) {
    const float f = static_cast<float>(i % 13) / 12.0f * (i % 2 == 0 ? 1.0f : -1.0f);
    l.images[0][i][3] = f;
  }
  return l;
}

Color CompositeReference(const Levels& l, size_t i, bool frontBlur) {
  const float f = l.images[0][i][3];
  float b = std::fabs(f);
  if (frontBlur) b = std::max(b, std::clamp(-l.images[l.n - 1][i][3], 0.0f, 1.0f));
  double sum[3] = {}, weight = 0;
  for (uint32_t j = 0; j < l.n; ++j) {
    const double w = std::clamp(1.0 - std::fabs(b * l.blend[2 * j] + l.blend[2 * j + 1]), 0.0, 1.0);
    for (int c = 0; c < 3; ++c) sum[c] += w * l.images[j][i][c];
    weight += w;
  }
  Color out = l.images[0][i];
  if (weight > 0) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(sum[c] / weight);
  }
  return out;
}

TEST_F(DofPixelTest, CompositeBlendsTheLevelsByTheFactor) {
  for (bool equal : {true, false}) {
    for (bool frontBlur : {false, true}) {
      Levels l = MakeLevels(4, equal);
      // The most blurred level spreads a foreground factor over part of the image.
      if (frontBlur) {
        for (size_t i = 0; i < l.images[3].size(); ++i) l.images[3][i][3] = i % kW < 4 ? -0.5f : 0.0f;
      }
      std::vector<IGPUTexture*> levels;
      for (const auto& image : l.images) levels.push_back(UploadColour(image));
      ASSERT_GE(util->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, l.n, levels.data(),
                                                         l.blend.data(), frontBlur, 0, 0, 0),
                0);
      const std::string picture = std::string("composite") + (equal ? "_equal" : "") + (frontBlur ? "_front" : "");
      const std::vector<Color> got = Result(picture.c_str());
      for (size_t i = 0; i < got.size(); ++i) {
        const Color expected = CompositeReference(l, i, frontBlur);
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], expected[c], 1e-5) << picture << " texel " << i << " " << c;
        if (equal) {
          for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], l.images[1][i][c], 1e-5) << picture << " texel " << i;
        }
        // A factor at a level's centre gives that level alone.
        const float f = std::fabs(l.images[0][i][3]);
        if (!frontBlur && std::fabs(f * 3.0f - std::round(f * 3.0f)) < 1e-6f) {
          const auto j = static_cast<size_t>(std::lround(f * 3.0f));
          for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], l.images[j][i][c], 1e-5) << picture << " texel " << i;
        }
      }
    }
  }
}

// A step in the factor at column 8: background (f = 0.5) on the right, foreground (f = -0.5) on
// the left; taps one texel left and right widen each mask by one column.
TEST_F(DofPixelTest, LayerMasksLieOnTheirSidesWidenedByTheTaps) {
  std::vector<Color> image(size_t{kW} * kH);
  for (size_t i = 0; i < image.size(); ++i) {
    const float x = static_cast<float>(i % kW);
    image[i] = {0.03f * x, 0.5f, 0.25f, i % kW >= 8 ? 0.5f : -0.5f};
  }
  IGPUTexture* texture = UploadColour(image);
  const float u = 1.0f / kW;
  const float offsets[16] = {0, 0, 0, 0, -u, 0, 0, 0, u, 0, 0, 0, 0, 0, 0, 0};
  const float blend[2] = {1000.0f, 0.0f}, threshold[2] = {0.1f, 99.0f};
  for (bool background : {true, false}) {
    ASSERT_GE(util->DrawRectGPU_DepthOfFieldLayerMask(0, 0, kW, kH, 0, 0, 1, 1, background, true, 4, offsets, blend,
                                                      threshold, texture, 0, 0, 0),
              0);
    const std::vector<Color> got = Result(background ? "layer_mask_background" : "layer_mask_foreground");
    for (size_t i = 0; i < got.size(); ++i) {
      const size_t x = i % kW;
      const float expected = background ? (x >= 7 ? 1.0f : 0.0f) : (x <= 8 ? 1.0f : 0.0f);
      ASSERT_EQ(got[i][3], expected) << (background ? "background" : "foreground") << " column " << x;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(got[i][c], image[i][c]) << "column " << x;
    }
  }
}

// a = B.c g + h and rgb = A.rgb x colour; without B the channel of A.
TEST_F(DofPixelTest, ChannelIntoAlpha) {
  std::vector<Color> a(size_t{kW} * kH), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(a.size());
    a[i] = {t, 1.0f - t, 0.5f * t, 0.25f + t};
    b[i] = {0.5f - 0.5f * t, t * t, 0.75f, 0.1f};
  }
  IGPUTexture* ta = UploadColour(a);
  IGPUTexture* tb = UploadColour(b);
  const float pre[4] = {0, 0, 2.0f, -0.5f}, post[4] = {0.5f, 0.125f, 0, 0}, colour[4] = {2.0f, 0.5f, 1.0f, 1.0f};
  const float g = 0.5f * 2.0f, h = 0.5f * -0.5f + 0.125f;
  for (IGPUTexture* second : {tb, static_cast<IGPUTexture*>(nullptr)}) {
    for (uint32_t c = 0; c < 4; ++c) {
      ASSERT_GE(util->DrawRectGPU_MadAlphaColorT2(0, 0, kW, kH, 0, 0, 1, 1, ta, second, pre, post, c, 0, nullptr,
                                                  nullptr, nullptr, 0, colour, 0),
                0);
      const std::vector<Color> got = Result(second != nullptr ? "channel_alpha_t2" : "channel_alpha");
      const std::vector<Color>& source = second != nullptr ? b : a;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i][3], source[i][c] * g + h, 1e-6) << "channel " << c << " texel " << i;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[i][k], a[i][k] * colour[k], 1e-6) << "texel " << i;
      }
    }
  }
}

// Front blur: saturate(A x + B) with x = saturate(-f), f dilated over five diagonal taps; the
// normalised background divides the weight out of the colour.
TEST_F(DofPixelTest, FactorPasses) {
  std::vector<Color> image(size_t{kW} * kH);
  for (size_t i = 0; i < image.size(); ++i) {
    const float x = static_cast<float>(i % kW);
    image[i] = {0.2f, 0.1f, 0.05f, x == 5 && i / kW == 3 ? -0.8f : 0.25f * (x / kW) - 0.1f};
  }
  IGPUTexture* texture = UploadColour(image);
  texture->SetSamplerStateMode(5);
  const float a[4] = {1.0f, 2.0f, -1.0f, 0.5f}, b[4] = {0.0f, 0.1f, 1.0f, 0.25f};
  ASSERT_GE(util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, a, b, false, texture, nullptr, 0), 0);
  std::vector<Color> got = Result("front_blur_factor");
  for (size_t i = 0; i < got.size(); ++i) {
    const float x = std::clamp(-image[i][3], 0.0f, 1.0f);
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], std::clamp(a[c] * x + b[c], 0.0f, 1.0f), 1e-6) << i;
  }
  ASSERT_GE(util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, a, b, true, texture, nullptr, 0), 0);
  got = Result("front_blur_factor_dilated");
  // The single front texel at (5, 3) reaches its four diagonal neighbours.
  for (int y = 1; y < static_cast<int>(kH) - 1; ++y) {
    for (int x = 1; x < static_cast<int>(kW) - 1; ++x) {
      float f = image[y * kW + x][3];
      for (int d : {-1, 1}) {
        for (int e : {-1, 1}) f = std::min(f, image[(y + d) * kW + x + e][3]);
      }
      const float t = std::clamp(-f, 0.0f, 1.0f);
      ASSERT_NEAR(got[y * kW + x][0], std::clamp(a[0] * t + b[0], 0.0f, 1.0f), 1e-6) << x << ", " << y;
    }
  }
  for (size_t i = 0; i < image.size(); ++i) image[i] = {0.2f, 0.1f, 0.05f, 0.5f};
  IGPUTexture* weighted = UploadColour(image);
  const float pair[2] = {2.0f, -0.5f};
  ASSERT_GE(util->DrawRectGPU_NormalizeBackgroundBlurFactor(0, 0, kW, kH, 0, 0, 1, 1, pair, weighted, 1, 0), 0);
  got = Result("normalise_background");
  for (const Color& p : got) {
    EXPECT_NEAR(p[0], 0.4f, 1e-6);
    EXPECT_NEAR(p[3], (0.5f * 2.0f - 0.5f + 1.0f) / 2.0f, 1e-6);
  }
}

}  // namespace
