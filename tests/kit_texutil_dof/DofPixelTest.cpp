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
    const std::vector<Color> got = AlphaResult(c.picture, 0.1f, 0.9f);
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
// The scale-offset form takes the map from the factor to depth, d = f s + o: for f = K d + C that
// is (1 / K, -C / K); the near/far form derives the same from the planes and the focus.
TEST_F(DofPixelTest, DepthFromFactorReturnsTheDepth) {
  const std::vector<float> floats = DepthFloats();
  IGPUTexture* d32 = UploadDepth32(floats);
  ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, kNear, kFar, kFocus, d32, 0,
                                                              nullptr, 0, false, nullptr, nullptr, nullptr, nullptr, 0,
                                                              0, nullptr, 0),
            0);
  IGPUTexture* factor = TargetAsTexture();
  const float so[2] = {static_cast<float>(1.0 / kK), static_cast<float>(-kC / kK)};
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, so, factor, 3, 0), 0);
  std::vector<Color> got = Result("depth_from_factor");
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i][0], floats[i], 2e-6) << "texel " << i;

  // The unsigned form stores f x + (1 - x), here in green, with the object's scale x (0.5 would be
  // (f + 1) / 2).
  constexpr double kStoredScale = 0.25;
  ASSERT_EQ(util->SetDepthOfFieldFactorScaleOffset(static_cast<float>(kStoredScale)), S_OK);
  std::vector<Color> stored(size_t{kW} * kH);
  std::vector<float> depth(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    depth[i] = static_cast<float>((0.9 - kC + static_cast<double>(i) / stored.size() * 0.5) / kK) ;
    const double f = kK * depth[i] + kC;
    stored[i] = {0, static_cast<float>(f * kStoredScale + (1.0 - kStoredScale)), 0, 0};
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

// Auto focus reads the focus draws back from an 8-bit target as green * 255/256 + blue * 255/65536
// and turns that depth into a distance with the camera's near and far planes. With near 0.1 m and
// far 500 m one 8-bit code is about a metre at 5 m; the focus must tell centimetres apart there.
TEST_F(DofPixelTest, FocusDrawsKeepSixteenBitsOfDepthForAnEightBitTarget) {
  constexpr double kCameraNear = 0.1, kCameraFar = 500.0;
  // Distances 1 cm apart around 5 m, one per texel, as the depth buffer's value.
  std::vector<double> distance(size_t{kW} * kH);
  std::vector<float> depth(distance.size());
  for (size_t i = 0; i < distance.size(); ++i) {
    distance[i] = 4.5 + 0.01 * static_cast<double>(i);
    depth[i] = static_cast<float>(kCameraFar / (kCameraFar - kCameraNear) * (1.0 - kCameraNear / distance[i]));
  }
  auto decode = [&](uint32_t texel) {
    const double g = ((texel >> 8) & 0xffu) / 255.0, b = ((texel >> 16) & 0xffu) / 255.0;
    const double d = g * 255.0 / 256.0 + b * 255.0 / 65536.0;
    return -(kCameraFar * kCameraNear / (d * (kCameraFar - kCameraNear) - kCameraFar));
  };
  auto check = [&](const char* picture) {
    const std::vector<uint32_t> texels = ReadTexels(target.Get());
    ASSERT_EQ(texels.size(), distance.size());
    std::vector<uint8_t> bytes(texels.size() * 4);
    std::memcpy(bytes.data(), texels.data(), bytes.size());
    testimage::WritePng(picture, bytes, kW, kH, 8);
    for (size_t i = 0; i < texels.size(); ++i) {
      // Half a 16-bit code is under 2 mm here.
      EXPECT_NEAR(decode(texels[i]), distance[i], 0.003) << picture << " texel " << i;
      if (i > 0) {
        EXPECT_GT(decode(texels[i]), decode(texels[i - 1])) << picture << " texel " << i;
      }
    }
  };

  BindTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
  IGPUTexture* d32 = UploadDepth32(depth);
  ASSERT_GE(util->DrawRectGPU_DepthEncode(0, 0, kW, kH, 0, 0, 1, 1, d32, false, 0), 0);
  check("focus_depth_encode");

  // The same depths through a blur factor f = 40 d - 39 kept in alpha; the draw takes the way back,
  // d = (f + 39) / 40.
  std::vector<Color> factor(depth.size());
  for (size_t i = 0; i < factor.size(); ++i) factor[i] = {0, 0, 0, depth[i] * 40.0f - 39.0f};
  const float so[2] = {1.0f / 40.0f, 39.0f / 40.0f};
  ASSERT_GE(util->DrawRectGPU_DepthFromDofFactor(0, 0, kW, kH, 0, 0, 1, 1, so, UploadColour(factor), 3, 0), 0);
  check("focus_depth_from_factor");
}

// Level 0 the sharp source (pair (0, 0)); level j >= 1 ramps from 0 at blur amount (j - 1) / (n - 1)
// to 1 at j / (n - 1).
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
    l.blend.push_back(j == 0 ? 0.0f : static_cast<float>(n - 1));
    l.blend.push_back(j == 0 ? 0.0f : -static_cast<float>(j - 1));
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
  const float b = std::fabs(f);
  // With front blur the most blurred level blends by at least the amount in its alpha.
  const double spread = frontBlur ? std::clamp(l.images[l.n - 1][i][3], 0.0f, 1.0f) : 0.0;
  // Successive blends: each level takes over as far as its ramp has risen.
  Color out = l.images[0][i];
  for (uint32_t j = 1; j < l.n; ++j) {
    double w = std::clamp(double{b} * l.blend[2 * j] + l.blend[2 * j + 1], 0.0, 1.0);
    if (j + 1 == l.n) w = std::max(w, spread);
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(out[c] + (l.images[j][i][c] - out[c]) * w);
  }
  return out;
}

// The "_USNORM" composites read the factor stored f x + (1 - x) with the scale x the depth-of-field
// object sets: small for an 8-bit channel, so that the codes gather near the focus plane. Read
// as (f + 1) / 2, an in-focus pixel (stored 1 - x) would take nearly the most blurred level.
TEST_F(DofPixelTest, StoredFactorIsReadThroughTheObjectsScale) {
  for (const float scale : {0.5f, 0.0136f}) {
    Levels l = MakeLevels(4, false);
    const Levels signed_ = l;
    for (auto& texel : l.images[0]) texel[3] = texel[3] * scale + (1.0f - scale);
    ASSERT_EQ(util->SetDepthOfFieldFactorScaleOffset(scale), S_OK);
    std::vector<IGPUTexture*> levels;
    for (const auto& image : l.images) levels.push_back(UploadColour(image));
    ASSERT_GE(util->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, l.n, levels.data(),
                                                       l.blend.data(), false, 1, 0, 0),
              0);
    const std::vector<Color> got = Result(scale == 0.5f ? "composite_stored_half" : "composite_stored_small");
    for (size_t i = 0; i < got.size(); ++i) {
      const Color expected = CompositeReference(signed_, i, false);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], expected[c], 1e-4) << scale << " texel " << i << " " << c;
    }
  }
}

TEST_F(DofPixelTest, CompositeBlendsTheLevelsByTheFactor) {
  for (bool equal : {true, false}) {
    for (bool frontBlur : {false, true}) {
      Levels l = MakeLevels(4, equal);
      // The most blurred level spreads its blend amount over part of the image (1.5 saturates).
      if (frontBlur) {
        for (size_t i = 0; i < l.images[3].size(); ++i) {
          l.images[3][i][3] = i % kW < 4 ? 0.5f : i % kW < 6 ? 1.5f : i % kW < 8 ? -0.5f : 0.0f;
        }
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
        // A factor at the end of a level's window gives that level alone, 0 the source itself.
        const float f = std::fabs(l.images[0][i][3]);
        if (!frontBlur && std::fabs(f * 3.0f - std::round(f * 3.0f)) < 1e-6f) {
          const auto j = static_cast<size_t>(std::lround(f * 3.0f));
          for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], l.images[j][i][c], 1e-5) << picture << " texel " << i;
        }
      }
      // The levels blend in the order of their windows, not of the list: listed most blurred
      // first (as the masked form lists its background chain) they give the same picture.
      if (!frontBlur) {
        std::vector<IGPUTexture*> reversed{levels[0]};
        std::vector<float> pairs{l.blend[0], l.blend[1]};
        for (uint32_t j = l.n - 1; j >= 1; --j) {
          reversed.push_back(levels[j]);
          pairs.push_back(l.blend[2 * j]);
          pairs.push_back(l.blend[2 * j + 1]);
        }
        ASSERT_GE(util->DrawRectGPU_CompositeBlurredLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, l.n, reversed.data(),
                                                           pairs.data(), false, 0, 0, 0),
                  0);
        const std::vector<Color> again = Result((picture + "_reversed").c_str());
        for (size_t i = 0; i < got.size(); ++i) {
          for (int c = 0; c < 4; ++c) ASSERT_EQ(again[i][c], got[i][c]) << picture << " reversed texel " << i;
        }
      }
    }
  }
}

// The level-pair forms: factors of both signs over levels whose colours differ per level and
// texel. Front blur (s = 2, t = 3): the back chain 1..2 by max(f, 0), the front chain 1..3 by
// max(-f, 0), the larger amount choosing; level 3's alpha, its spread blend amount, is the least
// it blends by in front and how far it is laid over the back chain. Masked (s = 2, t = 2): the
// background chain listed most blurred first, as the object lists it; the foreground layer starts
// from its sharpest level 3 and takes level 4 by max(-f, 0), laid over by saturate(q m.x) m.y of
// its coverage q.
TEST_F(DofPixelTest, LevelPairCompositesBlendTheirChains) {
  const size_t size = size_t{kW} * kH;
  std::vector<std::vector<Color>> images(5, std::vector<Color>(size));
  for (size_t i = 0; i < size; ++i) {
    const float x = static_cast<float>(i % kW), y = static_cast<float>(i / kW);
    for (size_t j = 0; j < images.size(); ++j) {
      const float v = static_cast<float>(j);
      images[j][i] = {0.1f * v + 0.01f * x, 0.8f - 0.15f * v, 0.02f * y + 0.05f * v, 0.0f};
    }
    images[0][i][3] = static_cast<float>(static_cast<int>(i % 17) - 8) / 8.0f;  // -1 .. 1
    // Level 3: the spread blend amount of the front-blur form, the coverage of the masked one.
    images[3][i][3] = i % kW < 4 ? -0.75f : 0.25f + 0.5f * static_cast<float>(i % 3);
    images[4][i][3] = 0.5f * static_cast<float>(i % 2);
  }
  std::vector<IGPUTexture*> levelTextures;
  for (const auto& image : images) levelTextures.push_back(UploadColour(image));
  auto ramp = [](const float* pair, float b) { return std::clamp(pair[0] * b + pair[1], 0.0f, 1.0f); };
  auto blend = [&](Color& out, size_t j, size_t i, float w) {
    for (int c = 0; c < 4; ++c) out[c] += (images[j][i][c] - out[c]) * w;
  };

  // Front blur: level j's window ((j - 1) / 3, j / 3).
  const float front[8] = {0, 0, 3, 0, 3, -1, 3, -2};
  ASSERT_GE(util->DrawRectGPU_CompositeBlurLevelsFrontBlur(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, 3,
                                                           levelTextures.data(), front, 0, 0, 0),
            0);
  std::vector<Color> got = Result("pairs_front_blend");
  for (size_t i = 0; i < size; ++i) {
    const float f = images[0][i][3];
    const float back = std::max(f, 0.0f), ahead = std::max(-f, 0.0f);
    const float spread = std::clamp(images[3][i][3], 0.0f, 1.0f);
    Color expected = images[0][i];
    if (ahead > back) {
      for (size_t j = 1; j <= 3; ++j) {
        blend(expected, j, i, j == 3 ? std::max(ramp(front + 2 * j, ahead), spread) : ramp(front + 2 * j, ahead));
      }
    } else {
      for (size_t j = 1; j <= 2; ++j) blend(expected, j, i, ramp(front + 2 * j, back));
      blend(expected, 3, i, spread);
    }
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], expected[c], 1e-5) << "front blur texel " << i;
    ASSERT_EQ(got[i][3], f) << "front blur texel " << i;
  }

  // Masked: background level 2 the window (0, 0.5), level 1 (0.5, 1); foreground level 4 (0, 1).
  const float masked[10] = {0, 0, 2, -1, 2, 0, 0, 0, 1, 0};
  const float modulate[2] = {2.0f, 0.75f};
  ASSERT_GE(util->DrawRectGPU_CompositeMaskedBlurLevels(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2, levelTextures.data(),
                                                        masked, modulate, 0, 0, 0),
            0);
  got = Result("pairs_masked_blend");
  for (size_t i = 0; i < size; ++i) {
    const float f = images[0][i][3];
    Color background = images[0][i];
    blend(background, 2, i, ramp(masked + 4, std::fabs(f)));
    blend(background, 1, i, ramp(masked + 2, std::fabs(f)));
    Color layer = images[3][i];
    blend(layer, 4, i, ramp(masked + 8, std::max(-f, 0.0f)));
    const float over = std::clamp(2.0f * layer[3], 0.0f, 1.0f) * 0.75f;
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(got[i][c], background[c] + (layer[c] - background[c]) * over, 1e-5) << "masked texel " << i;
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
    const std::vector<Color> got = AlphaResult(background ? "layer_mask_background" : "layer_mask_foreground");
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
      const std::vector<Color> got = AlphaResult(second != nullptr ? "channel_alpha_t2" : "channel_alpha");
      const std::vector<Color>& source = second != nullptr ? b : a;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i][3], source[i][c] * g + h, 1e-6) << "channel " << c << " texel " << i;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[i][k], a[i][k] * colour[k], 1e-6) << "texel " << i;
      }
    }
  }
}

// Front blur: colour passes through as rgb A + B within the half-float range, alpha is
// saturate(A.a f + B.a) on the signed factor f, dilated to the smallest over five diagonal taps;
// the normalised background divides the weight out of the colour.
TEST_F(DofPixelTest, FactorPasses) {
  std::vector<Color> image(size_t{kW} * kH);
  for (size_t i = 0; i < image.size(); ++i) {
    const float x = static_cast<float>(i % kW);
    image[i] = {0.2f + 0.05f * x, 0.1f, 0.05f * static_cast<float>(i / kW),
                x == 5 && i / kW == 3 ? -0.8f : 0.25f * (x / kW) - 0.1f};
  }
  IGPUTexture* texture = UploadColour(image);
  texture->SetSamplerStateMode(5);
  // Blue is pulled below zero and green beyond the range somewhere, so both clamps are reached.
  const float a[4] = {1.0f, 1.0e6f, -1.0f, -1.5f}, b[4] = {0.0f, 0.1f, 0.2f, 0.05f};
  const auto colour = [&](const Color& t, int c) { return std::clamp(t[c] * a[c] + b[c], 0.0f, 65500.0f); };
  ASSERT_GE(util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, a, b, false, texture, nullptr, 0), 0);
  std::vector<Color> got = Result("front_blur_factor");
  bool lowClamp = false, highClamp = false, partial = false;
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], colour(image[i], c), 1e-6 * std::max(1.0f, got[i][c])) << i;
    const float amount = std::clamp(a[3] * image[i][3] + b[3], 0.0f, 1.0f);
    ASSERT_NEAR(got[i][3], amount, 1e-6) << i;
    lowClamp |= got[i][2] == 0.0f;
    highClamp |= got[i][1] == 65500.0f;
    partial |= amount > 0.0f && amount < 1.0f;
  }
  EXPECT_TRUE(lowClamp && highClamp && partial);
  ASSERT_GE(util->DrawRectGPU_FrontBlurBlendFactor(0, 0, kW, kH, 0, 0, 1, 1, a, b, true, texture, nullptr, 0), 0);
  got = Result("front_blur_factor_dilated");
  // The single front texel at (5, 3) reaches its four diagonal neighbours with its amount, never
  // with its colour.
  for (int y = 1; y < static_cast<int>(kH) - 1; ++y) {
    for (int x = 1; x < static_cast<int>(kW) - 1; ++x) {
      float f = image[y * kW + x][3];
      for (int d : {-1, 1}) {
        for (int e : {-1, 1}) f = std::min(f, image[(y + d) * kW + x + e][3]);
      }
      const Color& p = got[y * kW + x];
      ASSERT_NEAR(p[3], std::clamp(a[3] * f + b[3], 0.0f, 1.0f), 1e-6) << x << ", " << y;
      ASSERT_NEAR(p[0], colour(image[y * kW + x], 0), 1e-6) << x << ", " << y;
    }
  }
  EXPECT_NEAR(got[2 * kW + 4][3], 1.0f, 1e-6);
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

namespace {

// The T1 forms through the pass: the colour texture times the modulate colour in rgb; the lookup
// form maps the factor through one row of a curve. Then the forms no pass selects: the stored
// "_USNORM" factor and the RGBA8 depth cast.
TEST_F(DofPixelTest, BlurFactorColourLookupAndStoredForms) {
  const std::vector<float> floats = DepthFloats();
  IGPUTexture* d32 = UploadDepth32(floats);
  std::vector<Color> colours(size_t{kW} * kH);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = {0.01f * static_cast<float>(i), 0.5f, 0.25f, 0.0f};
  IGPUTexture* colour = UploadColour(colours);
  const float modulate[4] = {2.0f, 0.5f, 1.0f, 1.0f};
  ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, kNear, kFar, kFocus, d32, 0,
                                                              colour, 0, false, nullptr, nullptr, nullptr, nullptr, 0,
                                                              0, modulate, 0),
            0);
  std::vector<Color> got = AlphaResult("blur_factor_colour", 0.1f, 0.9f);
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], colours[i][c] * modulate[c], 1e-6) << "texel " << i;
    ASSERT_NEAR(got[i][3], kK * floats[i] + kC, 1e-4) << "texel " << i;
  }

  // A 16-texel curve, value t / 16 at texel t; the factor mapped into 0..1 by the input
  // scale-offset, the curve's value by the output one.
  std::vector<Color> curve(kW);
  for (uint32_t t = 0; t < kW; ++t) curve[t] = {static_cast<float>(t) / kW, 0, 0, 1};
  IGPUTexture* lookup = UploadColour(curve, kW, 1);
  const float in[2] = {0.1f, 0.9f}, out[2] = {2.0f, -1.0f}, offset = 0.5f / kW;
  ASSERT_GE(util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, kNear, kFar, kFocus, d32, 0,
                                                              nullptr, 0, false, nullptr, lookup, in, out, 0, offset,
                                                              nullptr, 0),
            0);
  got = AlphaResult("blur_factor_lookup", 0.5f, 0.5f);
  const std::vector<float> v = Vectors("fParam_DepthCastScaleOffset", 1);
  uint32_t compared = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const float u = floats[i] * v[0] + v[1] + offset;
    const float texel = u * kW;
    // Texels whose coordinate lies on a boundary between curve texels may fall either way.
    if (std::fabs(texel - std::round(texel)) < 1e-3f) continue;
    const auto t = static_cast<uint32_t>(std::floor(texel)) % kW;
    ASSERT_NEAR(got[i][3], 2.0f * curve[t][0] - 1.0f, 1e-6) << "texel " << i;
    ++compared;
  }
  EXPECT_GT(compared, got.size() / 2);

  // Row 1 of the T1 table, range 1, cast R: f x + (1 - x) with the object's scale x. Range 0, cast
  // RGBA8: depth unpacked.
  constexpr double kStoredScale = 0.25;
  ASSERT_EQ(util->SetDepthOfFieldFactorScaleOffset(static_cast<float>(kStoredScale)), S_OK);
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  const TEXSHADERSET& set = util->m_shaderSet;
  std::vector<Color> packed(size_t{kW} * kH);
  const std::vector<uint32_t> bits = DepthBits();
  for (size_t i = 0; i < packed.size(); ++i) {
    texutil::PackDepthRGBA8(static_cast<float>(static_cast<double>(bits[i]) / texutil::kDepthPackingMax),
                            packed[i].data());
  }
  IGPUTexture* rgba8 = UploadColour(packed);
  struct Stored {
    uint32_t range, cast;
    IGPUTexture* source;
  } forms[] = {{1, FXDCT_RVALUE, d32}, {0, FXDCT_RGBA8, rgba8}};
  for (const Stored& f : forms) {
    const uint32_t technique = set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn[0][f.range][f.cast][0];
    ASSERT_NE(technique, 0u);
    effect->SetTechnique(technique);
    const float scaleOffset[4] = {static_cast<float>(kK) * 0.1f, static_cast<float>(kC) * 0.1f, 1, 0};
    const float identity[4] = {1, 0, 1, 0}, limits[4] = {-65504.0f, 65504.0f, 0, 0}, white[4] = {1, 1, 1, 1};
    effect->SetVector(Parameter("fParam_DepthCastScaleOffset"), scaleOffset);
    effect->SetVector(Parameter("fParam_DepthOfFieldConvertDepthFactor"), identity);
    effect->SetVector(Parameter("fParam_PerspectiveFactor"), limits);
    effect->SetVectorArray(Parameter("afRGBA_Modulate"), white, 1);
    f.source->SetSamplerStateMode(5);
    effect->SetTexture(set.m_ahsamp2D_Texture[0], f.source);
    effect->SetTexture(set.m_ahsamp2D_Texture[1], colour);
    ASSERT_GE(util->DrawRect2D_Tex2D1(0, 0, kW, kH, 0, 0, 1, 1, 0), 0);
    got = AlphaResult(f.range == 1 ? "blur_factor_usnorm" : "blur_factor_rgba8_cast", 1.0f, 0.5f);
    for (size_t i = 0; i < got.size(); ++i) {
      const double d = f.cast == FXDCT_RGBA8 ? static_cast<double>(bits[i]) / texutil::kDepthPackingMax : floats[i];
      const double factor = 0.1 * (kK * d + kC);
      ASSERT_NEAR(got[i][3], f.range == 1 ? factor * kStoredScale + (1.0 - kStoredScale) : factor, 1e-5)
          << "texel " << i;
    }
  }
}

// The layer's colour: the mean of the taps inside the layer, alpha from the share of taps inside.
TEST_F(DofPixelTest, LayerMaskColourSpreadsTheLayer) {
  std::vector<Color> image(size_t{kW} * kH);
  for (size_t i = 0; i < image.size(); ++i) {
    const float x = static_cast<float>(i % kW);
    image[i] = {0.05f * x, 0.1f * static_cast<float>(i / kW), 0.5f, i % kW >= 8 ? 0.5f : -0.5f};
  }
  IGPUTexture* texture = UploadColour(image);
  const float u = 1.0f / kW, v = 1.0f / kH;
  const int steps[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  float offsets[20] = {};
  for (int k = 0; k < 5; ++k) {
    offsets[4 * k] = static_cast<float>(steps[k][0]) * u;
    offsets[4 * k + 1] = static_cast<float>(steps[k][1]) * v;
  }
  const float blend[2] = {2.0f, -0.5f};
  for (bool background : {true, false}) {
    ASSERT_GE(util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, background, 5, offsets, blend,
                                                               texture, nullptr, 0, 10, 0, 0),
              0);
    const std::vector<Color> got = Result(background ? "make_colour_background" : "make_colour_foreground");
    for (int y = 1; y + 1 < static_cast<int>(kH); ++y) {
      for (int x = 1; x + 1 < static_cast<int>(kW); ++x) {
        double sum[3] = {};
        int inside = 0;
        for (const auto& s : steps) {
          const Color& t = image[static_cast<size_t>(y + s[1]) * kW + static_cast<size_t>(x + s[0])];
          if (background ? t[3] > 0.01f : t[3] < -0.01f) {
            for (int c = 0; c < 3; ++c) sum[c] += t[c];
            ++inside;
          }
        }
        const Color& p = got[static_cast<size_t>(y) * kW + static_cast<size_t>(x)];
        const Color& centre = image[static_cast<size_t>(y) * kW + static_cast<size_t>(x)];
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(p[c], inside > 0 ? sum[c] / inside : centre[c], 1e-6) << x << ", " << y;
        }
        const double alpha = inside > 0 ? std::clamp(2.0 * inside / 5.0 - 0.5, 0.0, 1.0) : 0.0;
        ASSERT_NEAR(p[3], alpha, 1e-6) << x << ", " << y;
      }
    }
  }
}

// With the scatter's gradient mask the taps are weighted by the mask's alpha (the share the gather
// keeps). Where the mask gives every tap inside the layer to the sprites, the sprites carry that
// light and the layer's colour is black: the centre's colour would count it twice.
TEST_F(DofPixelTest, LayerMaskColourLeavesScatteredTapsToTheSprites) {
  std::vector<Color> image(size_t{kW} * kH), mask(size_t{kW} * kH);
  for (size_t i = 0; i < image.size(); ++i) {
    const float x = static_cast<float>(i % kW);
    image[i] = {0.5f + 0.05f * x, 0.1f * static_cast<float>(i / kW), 0.5f, 0.5f};
    // Scattered left of column 6, half kept up to column 9, kept beyond.
    const float keep = x < 6.0f ? 0.0f : (x < 10.0f ? 0.5f : 1.0f);
    mask[i] = {keep, keep, keep, keep};
  }
  IGPUTexture* texture = UploadColour(image);
  IGPUTexture* maskTexture = UploadColour(mask);
  const float u = 1.0f / kW, v = 1.0f / kH;
  const int steps[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  float offsets[20] = {};
  for (int k = 0; k < 5; ++k) {
    offsets[4 * k] = static_cast<float>(steps[k][0]) * u;
    offsets[4 * k + 1] = static_cast<float>(steps[k][1]) * v;
  }
  const float blend[2] = {1.0f, 0.0f};
  ASSERT_GE(util->DrawRectGPU_DepthOfFieldLayerMaskMakeColor(0, 0, kW, kH, 0, 0, 1, 1, true, 5, offsets, blend, texture,
                                                             maskTexture, 0, 10, 0, 0),
            0);
  const std::vector<Color> got = Result("make_colour_scattered");
  int black = 0;
  for (int y = 1; y + 1 < static_cast<int>(kH); ++y) {
    for (int x = 1; x + 1 < static_cast<int>(kW); ++x) {
      double sum[3] = {}, weight = 0;
      for (const auto& s : steps) {
        const size_t at = static_cast<size_t>(y + s[1]) * kW + static_cast<size_t>(x + s[0]);
        for (int c = 0; c < 3; ++c) sum[c] += mask[at][3] * image[at][c];
        weight += mask[at][3];
      }
      const Color& p = got[static_cast<size_t>(y) * kW + static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], weight > 0 ? sum[c] / weight : 0.0, 1e-6) << x << ", " << y;
      // Every tap is inside the layer, scattered or not.
      ASSERT_NEAR(p[3], 1.0, 1e-6) << x << ", " << y;
      black += weight > 0 ? 0 : 1;
    }
  }
  EXPECT_GT(black, 0);
}

// The wrappers draw over the destination's viewport from the source's extent and leave the
// source's mode as they found it; a destination that cannot be bound is reported.
TEST_F(DofPixelTest, LayerWrappersDrawIntoTheirDestination) {
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  std::vector<Color> image(size_t{kW} * kH);
  for (size_t i = 0; i < image.size(); ++i) image[i] = {0.25f, 0.5f, 0.75f, i % kW >= 8 ? 0.5f : -0.5f};
  context->UpdateSubresource(source->GetTexture()->GetD3DResource(), 0, nullptr, image.data(), kW * sizeof(Color), 0);
  source->GetTexture()->SetSamplerStateMode(2);
  const float blend[2] = {1000.0f, 0.0f}, threshold[2] = {0.1f, 0.0f};
  // Equal sizes: one tap, the mask exactly on the background side.
  ASSERT_EQ(util->DepthOfFieldLayerMask(source, destination, blend, threshold, 0, 0, true, true, true, 0, 0, 1), 0);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 2);
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
  std::vector<Color> got = ReadFloatPixels(destination->GetTexture()->GetD3DResource());
  std::vector<Color> grey(got.size());
  for (size_t i = 0; i < got.size(); ++i) grey[i] = {got[i][3], got[i][3], got[i][3], 1.0f};
  WritePicture("wrapper_layer_mask", grey, kW, kH);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i][3], i % kW >= 8 ? 1.0f : 0.0f) << "texel " << i;

  const float pair[2] = {1.0f, 0.0f};
  ASSERT_EQ(util->NormalizeBackgroundBlurFactor(source, destination, pair, 0, false), 0);
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
  got = ReadFloatPixels(destination->GetTexture()->GetD3DResource());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i][0], i % kW >= 8 ? 0.5f : 0.0f, 1e-6) << "texel " << i;

  ASSERT_EQ(util->DepthOfFieldLayerMaskMakeColor(source, destination, nullptr, 3, pair, 0, 10, true, 0, false), 0);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 2);

  CRenderTexture unbound("unbound");
  EXPECT_LT(util->DepthOfFieldLayerMask(source, &unbound, blend, threshold, 0, 0, true, false, true, 0, 0, 1), 0);
  EXPECT_LT(util->NormalizeBackgroundBlurFactor(source, &unbound, pair, 0, false), 0);
  EXPECT_LT(util->DepthOfFieldLayerMaskMakeColor(source, &unbound, nullptr, 3, pair, 0, 10, true, 0, false), 0);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 2);
}

}  // namespace
