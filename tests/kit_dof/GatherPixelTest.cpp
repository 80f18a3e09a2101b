// The gather method in pixels on the software device: every shape keeps a flat picture flat
// through the levels and the composite, the fractional filter's blends and level tints, blur that
// grows with the level, the composite's edge values, and the levels that cannot be filtered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "DofObjectFixture.h"

using namespace PPFX;
using filter::Image;

namespace {

constexpr uint32_t kBW = 96, kBH = 54;
constexpr Color kFlat = {0.5f, 0.25f, 0.125f, 1.0f};
// A few half-float steps at 1.0.
constexpr float kTolerance = 4e-3f;

Image Flat(Color c, uint32_t w = kBW, uint32_t h = kBH) { return Image(size_t{w} * h, c); }

// With a width, only the middle half of the picture in each direction is compared.
::testing::AssertionResult AllNear(const Image& got, Color want, float tolerance, uint32_t middleOfWidth = 0,
                                   int channels = 4) {
  if (got.empty()) return ::testing::AssertionFailure() << "nothing read";
  for (size_t i = 0; i < got.size(); ++i) {
    if (middleOfWidth > 0) {
      const size_t w = middleOfWidth, h = got.size() / w, x = i % w, y = i / w;
      if (x < w / 4 || x >= w - w / 4 || y < h / 4 || y >= h - h / 4) continue;
    }
    for (int c = 0; c < channels; ++c) {
      if (!(std::fabs(got[i][c] - want[c]) <= tolerance)) {
        return ::testing::AssertionFailure() << "pixel " << i << " channel " << c << " is " << got[i][c] << ", not "
                                             << want[c];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

uint32_t W(const PPFX::CRenderTexture* t) { return t->GetDesc().Width; }

// Second moment of the red channel about the picture's centre, in pixels squared.
double SecondMoment(const Image& image, uint32_t w, uint32_t h) {
  double sum = 0, moment = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double v = image[size_t{y} * w + x][0];
      const double dx = x - (w / 2.0 - 0.5), dy = y - (h / 2.0 - 0.5);
      sum += v;
      moment += v * (dx * dx + dy * dy);
    }
  }
  return sum > 0 ? moment / sum : 0;
}

}  // namespace

TEST_F(DofObjectTest, EveryShapeKeepsAFlatPictureThroughLevelsAndComposite) {
  for (int32_t shape : {0, 1, 2, 3, 4, 7}) {
    for (uint32_t edge : {0u, 2u, 6u}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << ", edge flags " << edge);
      DOF_INITPARAM p = Param(kBW, kBH, 4, 0, shape);
      p.m_uiEdgeQualityFlags = edge;
      DofProbe* dof = Keep(Dof(p, kBW, kBH));
      CRenderTexture* source = Half16(Flat(kFlat), kBW, kBH);
      CRenderTexture* destination = Target(kBW, kBH);
      EXPECT_EQ(dof->ApplyDepthOfField(source, nullptr, destination, true), S_OK);
      EXPECT_EQ(dof->m_nLevels, 4) << "with the focus at 0 every level is needed";
      // With front blur the filtered levels carry the front-blur amount in alpha, not the picture's,
      // so their colour alone is compared; with the masked background (6) so are the background
      // layer's results, whose alpha is its coverage.
      const int channels = edge == 0 ? 4 : 3;
      // The Gaussian's cut-off keeps a little under the whole weight (up to 2.5 %); the three
      // directions of shape 7 sample past the edge with the textures' own addressing, so only their
      // middle is flat.
      const float tolerance = shape == EAPERTUREFM_GAUSSIAN ? 0.025f : shape == EAPERTUREFM_SHAPE7 ? 0.01f : kTolerance;
      const bool middle = shape == EAPERTUREFM_SHAPE7;
      EXPECT_TRUE(AllNear(Read(destination, "dof_flat_result"), kFlat, tolerance, middle ? kBW : 0, channels));
      for (int32_t i = 0; i < 4; ++i) {
        const DOF_LEVELPARAM& L = dof->Level(i);
        // A level too small to have a middle beyond the directions' reach (4.5 texels).
        if (middle && L.m_uiHeight < 20) continue;
        EXPECT_TRUE(
            AllNear(Read(L.m_pResult, "dof_flat_level"), kFlat, tolerance, middle ? W(L.m_pResult) : 0, channels))
            << "level " << i;
        if (edge == 6) {
          EXPECT_TRUE(AllNear(Read(L.m_pResultMaskedBackground, "dof_flat_masked"), kFlat, tolerance,
                              middle ? W(L.m_pResultMaskedBackground) : 0, channels))
              << "masked level " << i;
        }
      }
    }
  }
}

TEST_F(DofObjectTest, FractionalFilterBlendsLevelsAndTintsThem) {
  constexpr Color kGrey = {0.8f, 0.8f, 0.8f, 1.0f};
  constexpr Color kMarker = {0.0f, 0.0f, 1.0f, 0.5f};
  constexpr float kTint[4][3] = {{0.25f, 1, 0.25f}, {1, 0.25f, 1}, {1, 1, 0.25f}, {0.25f, 0.25f, 1}};
  auto tinted = [&](int32_t level) {
    return Color{0.8f * kTint[level][0], 0.8f * kTint[level][1], 0.8f * kTint[level][2], 1.0f};
  };
  auto mix = [](Color a, Color b, float f) {
    return Color{a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, 1.0f};
  };
  const struct {
    float x;
    HRESULT result;
    Color expected;
  } cases[] = {
      {0.0f, S_OK, kMarker},
      {-1.0f, S_OK, kMarker},
      {1.0f, S_OK, tinted(0)},
      {0.25f, S_OK, mix(kGrey, tinted(0), 0.25f)},
      {1.5f, S_OK, mix(tinted(0), tinted(1), 0.5f)},
      {2.0f, S_OK, tinted(1)},
      {4.0f, S_OK, tinted(3)},
      {9.0f, S_OK, tinted(3)},
  };
  DofProbe* dof = Keep(Dof(Param(kBW, kBH, 4), kBW, kBH));
  dof->m_bApertureFilterLevelVisualize = 1;
  CRenderTexture* source = Half16(Flat(kGrey), kBW, kBH);
  CRenderTexture* destination = Target(kBW, kBH);
  for (const auto& c : cases) {
    ASSERT_EQ(destination->ClearAllLevels(kMarker.data()), S_OK);
    EXPECT_EQ(dof->ApplyApertureFilter(c.x, source, destination, -1, -1, true), c.result) << c.x;
    EXPECT_TRUE(AllNear(Read(destination, "dof_fractional"), c.expected, kTolerance)) << "x = " << c.x;
  }
  // The filter keeps the object's pairs and edge flags.
  EXPECT_EQ(dof->GetApertureFilterDownFilter(), 0);
  EXPECT_EQ(dof->GetEdgeQualityType(), 0u);
}

TEST_F(DofObjectTest, DotsBlurMoreAtHigherLevelsInEveryShape) {
  constexpr uint32_t kSheetColumns = 6;
  Image sheet(size_t{kBW} * kSheetColumns * kBH);
  int32_t column = 0;
  for (int32_t shape : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(testing::Message() << "shape " << shape);
    DofProbe* dof = Keep(Dof(Param(kBW, kBH, 4, 0, shape), kBW, kBH));
    Image dot = Flat({0, 0, 0, 1});
    for (uint32_t y = kBH / 2 - 1; y <= kBH / 2; ++y) {
      for (uint32_t x = kBW / 2 - 1; x <= kBW / 2; ++x) dot[size_t{y} * kBW + x] = {1, 1, 1, 1};
    }
    CRenderTexture* source = Half16(dot, kBW, kBH);
    CRenderTexture* destination = Target(kBW, kBH);
    double previous = SecondMoment(dot, kBW, kBH);
    Image last;
    for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) {
      ASSERT_EQ(dof->ApplyApertureFilter(x, source, destination, -1, -1, true), S_OK);
      last = Read(destination, "dof_dot");
      const double moment = SecondMoment(last, kBW, kBH);
      // Level 3 of preset 0 shares level 2's size with a larger aperture: more blur, never less;
      // shape 7 has one aperture at every level, so there it keeps level 2's blur.
      if (shape == EAPERTUREFM_SHAPE7 && x == 4.0f) {
        EXPECT_GT(moment, previous * 0.9) << "x = " << x;
      } else {
        EXPECT_GT(moment, previous * 1.05) << "x = " << x;
      }
      previous = moment;
    }
    for (uint32_t y = 0; y < kBH; ++y) {
      for (uint32_t x = 0; x < kBW; ++x) {
        sheet[size_t{y} * kBW * kSheetColumns + column * kBW + x] = last[size_t{y} * kBW + x];
      }
    }
    ++column;
  }
  std::vector<uint8_t> bytes(sheet.size() * 4);
  for (size_t i = 0; i < sheet.size(); ++i) {
    for (int c = 0; c < 3; ++c) bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(sheet[i][c] * 8.0f, 0.0f, 1.0f) * 255);
    bytes[4 * i + 3] = 255;
  }
  testimage::WritePng("dof_gather_shapes", bytes, kBW * kSheetColumns, kBH, 8);
}

TEST_F(DofObjectTest, CompositeEdgeValuesAndUnfilterableLevels) {
  constexpr Color kMarker = {0.0f, 0.0f, 1.0f, 0.5f};
  {
    // Masked background without front blur has no composite pass: E_NOTIMPL, nothing drawn.
    DOF_INITPARAM p = Param(kBW, kBH, 3);
    p.m_uiEdgeQualityFlags = 6;
    DofProbe* dof = Keep(Dof(p, kBW, kBH));
    CRenderTexture* source = Half16(Flat(kFlat), kBW, kBH);
    CRenderTexture* destination = Target(kBW, kBH);
    dof->m_uiEdgeQualityFlags = 4;
    ASSERT_EQ(destination->ClearAllLevels(kMarker.data()), S_OK);
    EXPECT_EQ(dof->ApplyDepthOfField(source, nullptr, destination, true), E_NOTIMPL);
    EXPECT_TRUE(AllNear(Read(destination, "dof_edge4"), kMarker, 0.0f));
    EXPECT_EQ(dof->ApplyDepthOfField_Composite(source, nullptr, destination), E_NOTIMPL);
  }
  {
    // Shape 6 has no filter: the levels report E_NOTIMPL and the composite still draws.
    DofProbe* dof = Keep(Dof(Param(kBW, kBH, 3, 0, EAPERTUREFM_SHAPE6), kBW, kBH));
    CRenderTexture* source = Half16(Flat(kFlat), kBW, kBH);
    CRenderTexture* destination = Target(kBW, kBH);
    EXPECT_EQ(dof->ApplyDepthOfField_Source(source), S_OK);
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterAllLevels(), E_NOTIMPL);
    EXPECT_EQ(dof->ApplyDepthOfField(source, nullptr, destination, true), S_OK);
  }
  {
    // A 17-tap disc draws with the single-pass switch (one work texture) as without it.
    for (uint8_t singlePass : {1, 0}) {
      DOF_INITPARAM p = Param(kBW, kBH, 4, 6, EAPERTUREFM_DISC);
      p.m_bSinglePassLargeDisc = singlePass;
      DofProbe* dof = Keep(Dof(p, kBW, kBH));
      ASSERT_EQ(dof->Level(3).m_nTaps, 17);
      CRenderTexture* source = Half16(Flat(kFlat), kBW, kBH);
      EXPECT_EQ(dof->ApplyDepthOfField_Source(source), S_OK);
      EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel(3), S_OK) << int{singlePass};
      EXPECT_TRUE(AllNear(Read(dof->Level(3).m_pResult, "dof_large_disc"), kFlat, kTolerance)) << int{singlePass};
    }
  }
  {
    // Without a device nothing runs.
    DofProbe unattached("unattached");
    EXPECT_EQ(unattached.ApplyDepthOfField(nullptr, nullptr, nullptr, false), E_FAIL);
    EXPECT_EQ(unattached.ApplyApertureFilter(1.0f, nullptr, nullptr, -1, -1, false), S_OK);
  }
}

// Shape 5 in the gather method takes its filter path. The level diameters of preset 0 are 3, 6, 6
// and 13: level 0 takes the 3-wide disc, the others, whose diameters the disc filter does not
// have, the Gaussian sized by their radius. Every level keeps a flat picture flat (the Gaussian's
// cut-off keeps a little under the whole weight) and a dot blurs more at every deeper level.
TEST_F(DofObjectTest, ShapeFiveFilterPathFiltersEveryLevel) {
  constexpr Color kMarker = {0.0f, 0.0f, 1.0f, 0.5f};
  DofProbe* dof = Keep(Dof(Param(kBW, kBH, 4, 0, EAPERTUREFM_SCATTER), kBW, kBH));
  ASSERT_EQ(dof->ApplyDepthOfField_Source(Half16(Flat(kFlat), kBW, kBH)), S_OK);
  const int32_t diameters[4] = {3, 6, 6, 13};
  for (int32_t i = 0; i < 4; ++i) {
    const DOF_LEVELPARAM& L = dof->Level(i);
    SCOPED_TRACE(testing::Message() << "level " << i);
    ASSERT_EQ(L.m_iRadius, diameters[i]);
    ASSERT_EQ(L.m_pResult->ClearAllLevels(kMarker.data()), S_OK);
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel(i), S_OK);
    // Flat, at the level of its own first pixel, which the Gaussian's cut-off at 0.02 leaves up to
    // 8 % darker (up to 0.08 at alpha 1: the two-pass Gaussian does not renormalise what it cuts off).
    const Image got = Read(L.m_pResult, "dof_shape5_level");
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(AllNear(got, got[0], kTolerance));
    EXPECT_TRUE(AllNear(got, kFlat, 0.08f));
  }

  Image dot = Flat({0, 0, 0, 1});
  for (uint32_t y = kBH / 2 - 1; y <= kBH / 2; ++y) {
    for (uint32_t x = kBW / 2 - 1; x <= kBW / 2; ++x) dot[size_t{y} * kBW + x] = {1, 1, 1, 1};
  }
  CRenderTexture* source = Half16(dot, kBW, kBH);
  CRenderTexture* destination = Target(kBW, kBH);
  double previous = SecondMoment(dot, kBW, kBH);
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) {
    ASSERT_EQ(dof->ApplyApertureFilter(x, source, destination, -1, -1, true), S_OK);
    const double moment = SecondMoment(Read(destination, "dof_shape5_dot"), kBW, kBH);
    EXPECT_GT(moment, previous * 1.05) << "x = " << x;
    previous = moment;
  }
}

namespace {

// Two lit texels in the middle of a black picture.
Image Dot(uint32_t w = kBW, uint32_t h = kBH) {
  Image dot = Flat({0, 0, 0, 1}, w, h);
  for (uint32_t x = w / 2 - 1; x <= w / 2; ++x) dot[size_t{h / 2} * w + x] = {1, 1, 1, 1};
  return dot;
}

}  // namespace

// The single-pass large disc draws the box part into the work texture that then holds the sum,
// adding the disc part onto it; it must give what the two-pass form gives, with and without the
// front-blur step that takes one of the level's work textures as the filter's input.
TEST_F(DofObjectTest, LargeDiscInOnePassMatchesTwoPasses) {
  for (uint32_t edge : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << "edge flags " << edge);
    Image results[2];
    for (uint8_t singlePass : {1, 0}) {
      DOF_INITPARAM p = Param(kBW, kBH, 4, 6, EAPERTUREFM_DISC);
      p.m_bSinglePassLargeDisc = singlePass;
      p.m_uiEdgeQualityFlags = edge;
      DofProbe* dof = Keep(Dof(p, kBW, kBH));
      const DOF_LEVELPARAM& L = dof->Level(3);
      ASSERT_EQ(L.m_nTaps, 17);
      // One work texture fewer in one pass; front blur adds one either way.
      EXPECT_EQ(L.m_nPasses, (singlePass ? 1 : 2) + (edge == 2 ? 1 : 0) + (L.m_uiWidth != L.m_uiSourceWidth ? 1 : 0));
      const Color marker = {0.0f, 0.0f, 1.0f, 0.5f};
      ASSERT_EQ(L.m_pResult->ClearAllLevels(marker.data()), S_OK);
      EXPECT_EQ(dof->ApplyDepthOfField_Source(Half16(Dot(), kBW, kBH)), S_OK);
      EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel(3), S_OK) << int{singlePass};
      results[singlePass] = Read(L.m_pResult, singlePass ? "dof_large_disc_one_pass" : "dof_large_disc_two_passes");
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_NEAR(results[1][i][c], results[0][i][c], 1e-3f) << "pixel " << i << " channel " << c;
      }
    }
    // The dot was spread, not passed through.
    EXPECT_GT(SecondMoment(results[1], kBW, kBH), SecondMoment(Dot(), kBW, kBH) * 4.0);
  }
}

// A level whose filter fails reports that failure, even when later steps succeed, and its result
// holds this frame's unfiltered picture instead of whatever it held before.
TEST_F(DofObjectTest, RefusedLargeDiscReportsItsFailureAndLeavesNoStaleResult) {
  constexpr Color kMarker = {0.0f, 0.0f, 1.0f, 0.5f};
  // The large disc's 28-tap part has no technique: the disc filter is refused.
  TechRow* rows = util->m_shaderSet.tech_MadT1_Sn;
  std::vector<uint32_t> saved(&rows[27][0], &rows[29][0]);
  std::fill(&rows[27][0], &rows[29][0], 0u);
  for (uint8_t singlePass : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "single pass " << int{singlePass});
    DOF_INITPARAM p = Param(kBW, kBH, 4, 6, EAPERTUREFM_DISC);
    p.m_bSinglePassLargeDisc = singlePass;
    DofProbe* dof = Keep(Dof(p, kBW, kBH));
    const DOF_LEVELPARAM& L = dof->Level(3);
    ASSERT_EQ(L.m_nTaps, 17);
    ASSERT_EQ(L.m_pResult->ClearAllLevels(kMarker.data()), S_OK);
    EXPECT_EQ(dof->ApplyDepthOfField_Source(Half16(Flat(kFlat), kBW, kBH)), S_OK);
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel(3), E_NOTIMPL);
    EXPECT_TRUE(AllNear(Read(L.m_pResult, "dof_large_disc_refused"), kFlat, kTolerance));
    // The other levels draw; the frame's filter step reports the failure.
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterAllLevels(), E_NOTIMPL);
  }
  std::copy(saved.begin(), saved.end(), &rows[27][0]);

  // Shape 7 with no technique of more than four taps: its three 9-tap directions are refused, and
  // the average of their textures, which would succeed, must not stand for the level.
  std::vector<uint32_t> all(&rows[5][0], &rows[32][0]);
  std::fill(&rows[5][0], &rows[32][0], 0u);
  DofProbe* dof = Keep(Dof(Param(kBW, kBH, 2, 0, EAPERTUREFM_SHAPE7), kBW, kBH));
  const DOF_LEVELPARAM& L = dof->Level(0);
  ASSERT_EQ(L.m_pResult->ClearAllLevels(kMarker.data()), S_OK);
  EXPECT_EQ(dof->ApplyDepthOfField_Source(Half16(Flat(kFlat), kBW, kBH)), S_OK);
  EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(0), E_NOTIMPL);
  EXPECT_TRUE(AllNear(Read(L.m_pResult, "dof_shape7_refused"), kFlat, kTolerance));
  std::copy(all.begin(), all.end(), &rows[5][0]);
}

// Shape 7 under the masked background: the three-direction filter (9 x 9 kernels at 0, 30 and 60
// degrees, averaged) blurs the level's normalised background source into its masked result, which
// the masked composite reads; it is the filter the level's own result gets.
TEST_F(DofObjectTest, ThreeDirectionsBlurTheMaskedBackground) {
  constexpr uint32_t kW3 = 384, kH3 = 216;
  DOF_INITPARAM p = Param(kW3, kH3, 2, 0, EAPERTUREFM_SHAPE7);
  p.m_uiEdgeQualityFlags = 6;
  DofProbe* dof = Keep(Dof(p, kW3, kH3));
  const DOF_LEVELPARAM& L = dof->Level(0);
  ASSERT_EQ(W(L.m_pResultMaskedBackground), L.m_uiWidth);
  ASSERT_EQ(W(L.m_pResult), L.m_uiWidth);
  EXPECT_EQ(dof->ApplyDepthOfField_Source(Half16(Flat(kFlat, kW3, kH3), kW3, kH3)), S_OK);
  ASSERT_GT(dof->m_nBackLevels, 0);
  ASSERT_GT(dof->m_nFrontLevels, 0);
  // The same dot in the background source and in the level source.
  const uint32_t w = L.m_uiWidth, h = L.m_uiHeight;
  Image dot = Flat({0, 0, 0, 1}, w, h);
  const uint32_t cx = w / 2, cy = h / 2;
  dot[size_t{cy} * w + cx] = {1, 1, 1, 1};
  CRenderTexture* dotTexture = Half16(dot, w, h);
  ASSERT_EQ(util->Resample(dotTexture, L.m_apSourceMaskedBackground[1], 0, nullptr), S_OK);
  ASSERT_EQ(util->Resample(dotTexture, L.m_pSource, 0, nullptr), S_OK);
  const Color marker = {0.0f, 0.0f, 1.0f, 0.5f};
  ASSERT_EQ(L.m_pResultMaskedBackground->ClearAllLevels(marker.data()), S_OK);

  EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(0), S_OK);
  const Image back = Read(L.m_pResultMaskedBackground, "dof_shape7_masked_dot");
  const Image front = Read(L.m_pResult, "dof_shape7_front_dot");
  ASSERT_EQ(back.size(), size_t{w} * h);
  double total = 0, outside = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float v = back[size_t{y} * w + x][0];
      total += v;
      const double dx = double(x) - cx, dy = double(y) - cy;
      // A 9 x 9 square reaches 4.5 sqrt(2) from its centre, with one texel of bilinear taps.
      if (dx * dx + dy * dy > 7.5 * 7.5) outside += std::fabs(v);
      for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(v, front[size_t{y} * w + x][0], 1e-3f) << x << ", " << y;
        ASSERT_NEAR(back[size_t{y} * w + x][c], front[size_t{y} * w + x][c], 1e-3f) << x << ", " << y;
      }
    }
  }
  EXPECT_NEAR(total, 1.0, 0.02) << "the filter keeps the dot's energy";
  EXPECT_LT(outside, 1e-3);
  // Spread over the kernels' reach: the centre keeps a small share, four texels out is still lit.
  auto red = [&](int32_t dx, int32_t dy) { return back[size_t(int32_t(cy) + dy) * w + size_t(int32_t(cx) + dx)][0]; };
  EXPECT_LT(red(0, 0), 0.05f);
  for (auto [dx, dy] : {std::pair{4, 0}, {-4, 0}, {0, 4}, {0, -4}, {3, 3}, {-3, -3}}) {
    EXPECT_GT(red(dx, dy), 0.005f) << dx << ", " << dy;
  }
}
