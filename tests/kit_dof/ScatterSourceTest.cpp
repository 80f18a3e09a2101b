// The scatter method's downsampling on the software device: the chain of scatter sources and the
// gradient masks that hand sharp bright points to the sprites, against CPU references computed
// from the read-back sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "DofObjectFixture.h"
#include "texutil/HdrEncoding.h"

namespace scatter_source_test {

using namespace PPFX;

namespace {

using Texel8 = std::array<uint8_t, 4>;

struct SourceProbe : DofProbe {
  using DofProbe::DofProbe;
  using CDepthOfField::ApplyDepthOfField_ScatterSource;
  using CDepthOfField::m_apScatterGradiantMaskTexture;
  using CDepthOfField::m_apScatterSourceTexture;
  using CDepthOfField::m_nScatterLevels;
  using CDepthOfField::m_vDepthConvertFactor;
  using CDepthOfField::m_eScatterSourceDecode;
};

constexpr uint32_t kBW = 96;
constexpr uint32_t kBH = 54;

// The mask of one 2 x 2 footprint as the kernel documents it, with U = 1 and W = 0: what the
// gather keeps.
float MaskValue(const std::array<Color, 4>& taps, float k, float p, float q, float r, float s) {
  // The bokeh radius k plays no part: a footprint scatters whole or not at all.
  (void)k;
  float P = 0.0f, L = 1e30f;
  bool outside = false;
  for (const Color& t : taps) {
    const float b = std::max({0.0f, t[0], t[1], t[2]});
    // Whether the brightest tap (the first of equal ones) is blurred enough for the level.
    if (&t == &taps[0] || b > P) outside = t[3] <= r || t[3] >= s;
    P = std::max(P, b);
    L = std::min(L, b);
  }
  const bool scatter = outside && P > q && P > 0.0f && (P - L) / P > p;
  return scatter ? 0.0f : 1.0f;
}

}  // namespace

struct ScatterSourceTest : DofObjectTest {
  void Fill(CRenderTexture* t, const filter::Image& image, uint32_t w) {
    std::vector<uint16_t> halves(4 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 4; ++c) halves[4 * i + c] = FloatToHalf(image[i][c]);
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, halves.data(), w * 8, 0);
  }
};

TEST_F(ScatterSourceTest, SourcesHalveAndMasksHandSharpOutOfFocusPointsToTheSprites) {
  CRenderTexture* frame = Target(kBW, kBH);
  auto owned = std::make_unique<SourceProbe>("test");
  SourceProbe* dof = owned.get();
  drawn.push_back(std::move(owned));
  DOF_INITPARAM p = Param(kBW, kBH, 3);
  p.m_bScatterMethodMode = 1;
  ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
  ASSERT_EQ(dof->m_nScatterLevels, 3);
  // Blur factors are the alpha itself (scale 1, offset 0); a relative CoC scale of 0.5 makes the
  // limits of scatter level k exactly -a_k and a_k.
  dof->m_vDepthConvertFactor[0] = 1.0f;
  dof->m_vDepthConvertFactor[1] = 0.0f;
  dof->m_fCocScaleRelative = 0.5f;

  // Black in focus, with bright points at several blur factors, a dim point and a flat grey block
  // behind the focus.
  filter::Image image(kBW * kBH, Color{0.0f, 0.0f, 0.0f, 0.1f});
  struct Dot {
    uint32_t x, y;
    float value, factor;
  };
  const Dot dots[] = {{10, 10, 20.0f, 1.0f},  {40, 20, 20.0f, 0.1f}, {70, 30, 20.0f, -1.0f},
                      {21, 41, 20.0f, 0.5f},  {80, 8, 0.5f, 1.0f},   {55, 45, 6.0f, 4.0f}};
  for (const Dot& d : dots) image[d.y * kBW + d.x] = Color{d.value, d.value * 0.5f, d.value, d.factor};
  for (uint32_t y = 30; y < 40; ++y) {
    for (uint32_t x = 4; x < 16; ++x) image[y * kBW + x] = Color{0.4f, 0.4f, 0.4f, 1.0f};
  }
  // Blocks that become single sharp texels of scatter levels 1 and 2, blurred enough for them.
  auto block = [&](uint32_t x0, uint32_t y0, uint32_t side, float value, float factor) {
    for (uint32_t y = y0; y < y0 + side; ++y) {
      for (uint32_t x = x0; x < x0 + side; ++x) image[y * kBW + x] = Color{value, value, value, factor};
    }
  };
  block(30, 10, 2, 100.0f, 4.0f);
  block(56, 44, 4, 100.0f, 20.0f);
  // Bright enough for the coarsest level only because its brightness scale is halved.
  block(8, 4, 4, 12.0f, 20.0f);
  Fill(frame, image, kBW);

  ASSERT_EQ(dof->ApplyDepthOfField_ScatterSource(frame), S_OK);

  // The sources: level 0 is the frame, each further one a halving of the one before.
  const uint32_t sizes[4][2] = {{96, 54}, {48, 27}, {24, 14}, {12, 7}};
  std::vector<filter::Image> sources(4);
  for (int i = 0; i < 4; ++i) {
    CRenderTexture* t = dof->m_apScatterSourceTexture[i];
    ASSERT_EQ(t->GetDesc().Width, sizes[i][0]);
    sources[i] = Read(t, "dof_scatter_source" + std::to_string(i));
    ASSERT_EQ(sources[i].size(), size_t{sizes[i][0]} * sizes[i][1]);
  }
  // Even halvings average 2 x 2 blocks. The blur factor (alpha) of a scatter level's source is its
  // brightest texel's where that one stands out of the others' mean (a lone light keeps its own
  // blur), the mean where the four agree; the source past the last level is a plain mean.
  int chosen = 0;
  for (int i : {1, 3}) {
    const uint32_t w = sizes[i][0], h = sizes[i][1], sw = sizes[i - 1][0];
    int mismatches = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const Color* four[4] = {&sources[i - 1][(2 * y) * sw + 2 * x], &sources[i - 1][(2 * y) * sw + 2 * x + 1],
                                &sources[i - 1][(2 * y + 1) * sw + 2 * x],
                                &sources[i - 1][(2 * y + 1) * sw + 2 * x + 1]};
        const Color& got = sources[i][y * w + x];
        for (int c = 0; c < 4; ++c) {
          const float want = ((*four[0])[c] + (*four[1])[c] + (*four[2])[c] + (*four[3])[c]) * 0.25f;
          const bool near = std::fabs(got[c] - want) <= 0.01f * std::max(1.0f, std::fabs(want));
          if (c < 3 || i == 3) {
            mismatches += near ? 0 : 1;
            continue;
          }
          int brightest = -1;
          float peak = 0.0f;
          for (int t = 0; t < 4; ++t) {
            const float b = std::max({(*four[t])[0], (*four[t])[1], (*four[t])[2]});
            if (b > peak) {
              peak = b;
              brightest = t;
            }
          }
          const float own = brightest >= 0 ? (*four[brightest])[3] : want;
          if (std::fabs(own - want) > 0.05f) {
            mismatches += got[c] == own ? 0 : 1;
            ++chosen;
          } else if (std::fabs(own - want) == 0.0f) {
            mismatches += near ? 0 : 1;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "source " << i;
  }
  EXPECT_GT(chosen, 3) << "the scene has lone lights at another blur than their neighbours";

  // Masks against the documented kernel over the read-back sources.
  const float a[4] = {0.035f * 360.0f / kBH, 0.14f * 360.0f / kBH, 0.56f * 360.0f / kBH, 2.0f};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(testing::Message() << "scatter level " << k);
    const uint32_t sw = sizes[k][0], sh = sizes[k][1];
    const uint32_t mw = (sw + 1) / 2, mh = (sh + 1) / 2;
    IGPUTexture* mask = dof->m_apScatterGradiantMaskTexture[k]->GetTexture();
    const std::vector<Texel8> got = ReadLevel<Texel8>(mask, 0);
    ASSERT_EQ(got.size(), size_t{mw} * mh);
    const float radius = std::clamp(std::pow(0.5f, static_cast<float>(k)) * 2.5f + 1.5f, 2.0f, 65000.0f);
    const float q = k == 2 ? 8.0f : 16.0f;
    int mismatches = 0, scattered = 0;
    std::vector<uint8_t> picture(4 * size_t{mw} * mh);
    // The taps are the texels half a source texel either side of the mask texel's centre.
    auto tap = [](uint32_t i, uint32_t from, uint32_t to, float side) {
      const float c = (static_cast<float>(i) + 0.5f) * static_cast<float>(from) / static_cast<float>(to) + side;
      return std::min(static_cast<uint32_t>(std::floor(c)), from - 1);
    };
    for (uint32_t y = 0; y < mh; ++y) {
      for (uint32_t x = 0; x < mw; ++x) {
        const uint32_t x0 = tap(x, sw, mw, -0.5f), x1 = tap(x, sw, mw, 0.5f);
        const uint32_t y0 = tap(y, sh, mh, -0.5f), y1 = tap(y, sh, mh, 0.5f);
        const std::array<Color, 4> taps = {sources[k][y0 * sw + x0], sources[k][y0 * sw + x1],
                                           sources[k][y1 * sw + x0], sources[k][y1 * sw + x1]};
        const float want = MaskValue(taps, radius, 0.1f, q, -a[k], a[k]);
        scattered += want < 0.5f ? 1 : 0;
        for (int c = 0; c < 4; ++c) {
          mismatches += std::abs(static_cast<int>(got[y * mw + x][c]) - static_cast<int>(std::lround(want * 255.0f))) > 1;
        }
      }
    }
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 3; ++c) picture[4 * i + c] = got[i][0];
      picture[4 * i + 3] = 255;
    }
    testimage::WritePng("dof_scatter_mask" + std::to_string(k), picture, mw, mh, 8);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(scattered, 0);
  }
  // At level 0: the sharp bright point far behind scatters, the one in focus and the dim one stay
  // with the gather, and so does the flat block.
  const std::vector<Texel8> level0 = ReadLevel<Texel8>(dof->m_apScatterGradiantMaskTexture[0]->GetTexture(), 0);
  EXPECT_EQ(level0[5 * 48 + 5][3], 0);
  EXPECT_EQ(level0[15 * 48 + 35][3], 0);  // in front of the focus scatters too
  EXPECT_EQ(level0[10 * 48 + 20][3], 255);
  EXPECT_GT(level0[4 * 48 + 40][3], 240);
  EXPECT_EQ(level0[17 * 48 + 5][3], 255);
}

// A scene held encoded (here the extended-Reinhard form of range 1 and scale 1/512, whose top is
// 512 times its scale): the brightness threshold is light in units of the scale, so the mask
// compares the stored values with the threshold encoded the same way. Without the decoding pair the
// stored values, at most 1, never reach the default threshold of 16.
TEST_F(ScatterSourceTest, EncodedSceneReachesTheBrightnessThresholdAsLight) {
  CRenderTexture* frame = Target(kBW, kBH);
  auto owned = std::make_unique<SourceProbe>("test");
  SourceProbe* dof = owned.get();
  drawn.push_back(std::move(owned));
  DOF_INITPARAM p = Param(kBW, kBH, 3);
  p.m_bScatterMethodMode = 1;
  ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
  dof->m_vDepthConvertFactor[0] = 1.0f;
  dof->m_vDepthConvertFactor[1] = 0.0f;
  dof->m_fCocScaleRelative = 0.5f;
  constexpr float kScale = 1.0f / 512.0f;
  ASSERT_EQ(util->SetHDRFormatFactor(1.0f, kScale), S_OK);
  const texutil::HdrFactors k = texutil::MakeHdrFactors(1.0f, kScale, 1.0f);
  // Stored values of lights (in units of the scale) on black, every one far behind the focus.
  auto stored = [&](float light) {
    float rgba[4] = {light * kScale, light * kScale, light * kScale, 1.0f};
    texutil::EncodeHdr(texutil::HdrEncoding::kREINHARDRGB, k, rgba);
    return rgba[0];
  };
  struct Point {
    uint32_t x, y;
    float light;
    bool scatters;  // on level 0 with the decoding pair
  };
  const Point points[] = {{10, 10, 32.0f, true}, {30, 20, 400.0f, true}, {50, 30, 9.0f, false}, {70, 40, 15.0f, false}};
  filter::Image image(kBW * kBH, Color{0.0f, 0.0f, 0.0f, 1.0f});
  for (const Point& q : points) {
    const float v = stored(q.light);
    ASSERT_LT(v, 1.0f);
    image[q.y * kBW + q.x] = Color{v, v, v, 1.0f};
  }
  Fill(frame, image, kBW);
  for (const HDRFMTPAIR decode : {HDRFMTPAIR_NONE, static_cast<HDRFMTPAIR>(2)}) {
    SCOPED_TRACE(testing::Message() << "decoding pair " << static_cast<int>(decode));
    dof->m_eScatterSourceDecode = decode;
    ASSERT_EQ(dof->ApplyDepthOfField_ScatterSource(frame), S_OK);
    const std::vector<Texel8> level0 = ReadLevel<Texel8>(dof->m_apScatterGradiantMaskTexture[0]->GetTexture(), 0);
    for (const Point& q : points) {
      const bool scattered = level0[(q.y / 2) * (kBW / 2) + q.x / 2][3] == 0;
      EXPECT_EQ(scattered, decode != HDRFMTPAIR_NONE && q.scatters) << "light " << q.light;
    }
  }
}

}  // namespace scatter_source_test
