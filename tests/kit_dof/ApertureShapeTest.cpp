// The shape an out-of-focus dot takes: the extent of the blurred dot by direction, as a polar
// profile, is round for the disc and the Gaussian, has four lobes turned by the aperture rotation
// for the directional shape, and six for the hexagonal shapes.
#include <gtest/gtest.h>

#include <cmath>

#include "DofObjectFixture.h"

using namespace PPFX;
using filter::Image;

namespace {

constexpr int kW = 128, kH = 128;

// Extent of the dot along each of 360 directions: the last radius (quarter-texel steps) where the
// red channel is above a tenth of the peak.
std::vector<double> PolarExtent(const Image& image) {
  float peak = 0;
  for (const Color& c : image) peak = std::max(peak, c[0]);
  const double cx = kW / 2.0, cy = kH / 2.0;
  auto at = [&](double x, double y) {
    const int x0 = static_cast<int>(std::floor(x - 0.5)), y0 = static_cast<int>(std::floor(y - 0.5));
    const double ax = x - 0.5 - x0, ay = y - 0.5 - y0;
    auto texel = [&](int xx, int yy) {
      xx = std::clamp(xx, 0, kW - 1);
      yy = std::clamp(yy, 0, kH - 1);
      return static_cast<double>(image[size_t(yy) * kW + xx][0]);
    };
    return (1 - ay) * ((1 - ax) * texel(x0, y0) + ax * texel(x0 + 1, y0)) +
           ay * ((1 - ax) * texel(x0, y0 + 1) + ax * texel(x0 + 1, y0 + 1));
  };
  std::vector<double> extent(360);
  for (int a = 0; a < 360; ++a) {
    const double t = a * M_PI / 180.0;
    for (double r = 0; r < kW / 2.0 - 1; r += 0.25) {
      if (at(cx + r * std::cos(t), cy + r * std::sin(t)) > 0.2 * peak) extent[a] = r;
    }
  }
  return extent;
}

// Lobes: local maxima of the profile smoothed over 15 degrees that stand out by the given share of
// the mean extent above the minima on either side.
std::vector<int> Lobes(const std::vector<double>& extent, double prominence) {
  std::vector<double> s(360);
  for (int a = 0; a < 360; ++a) {
    for (int k = -7; k <= 7; ++k) s[a] += extent[(a + k + 360) % 360] / 15.0;
  }
  double mean = 0;
  for (double v : s) mean += v / 360.0;
  std::vector<int> lobes;
  for (int a = 0; a < 360; ++a) {
    bool top = true;
    for (int k = 1; k <= 20 && top; ++k) top = s[a] >= s[(a + k) % 360] && s[a] > s[(a - k + 360) % 360];
    if (!top) continue;
    double left = s[a], right = s[a];
    for (int k = 1; k <= 45; ++k) {
      left = std::min(left, s[(a - k + 360) % 360]);
      right = std::min(right, s[(a + k) % 360]);
    }
    if (s[a] - std::max(left, right) > mean * prominence) lobes.push_back(a);
  }
  return lobes;
}

}  // namespace

TEST_F(DofObjectTest, OutOfFocusDotsTakeTheApertureShape) {
  const struct {
    int32_t shape;
    float rotation;
    size_t lobes;
  } cases[] = {
      {EAPERTUREFM_DISC, 0.0f, 0},
      {EAPERTUREFM_GAUSSIAN, 0.0f, 0},
      {EAPERTUREFM_DIRECTIONAL, 0.0f, 4},
      {EAPERTUREFM_DIRECTIONAL, 0.3f, 4},
      {EAPERTUREFM_HEXAGONAL, 0.0f, 6},
      {EAPERTUREFM_HEXAGONAL_BOKEH, 0.0f, 6},
  };
  std::vector<int> unturned;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", rotation " << c.rotation);
    DOF_INITPARAM p = Param(kW, kH, 1, -1, c.shape);
    p.m_aApertureLevelCombination[0] = {0, 3};
    DofProbe* d = Keep(Dof(p, kW, kH));
    d->m_fApertureRotation = c.rotation;
    Image dot(size_t(kW) * kH, Color{0, 0, 0, 1});
    dot[size_t(kH / 2) * kW + kW / 2] = {1, 1, 1, 1};
    CRenderTexture* source = Half16(dot, kW, kH);
    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(d->ApplyApertureFilter(1.0f, source, destination, -1, -1, true), S_OK);
    const std::vector<double> extent = PolarExtent(Read(destination, "dof_shape_dot"));
    // A corner counts from 1/30 of the mean extent; a round dot has no bump of 1/15 (the grid's own).
    const std::vector<int> lobes = Lobes(extent, c.lobes == 0 ? 1.0 / 15.0 : 1.0 / 30.0);
    const auto [lo, hi] = std::minmax_element(extent.begin(), extent.end());
    EXPECT_GT(*lo, 1.0) << "the dot spreads";
    EXPECT_EQ(lobes.size(), c.lobes) << "extent " << *lo << " .. " << *hi;
    if (c.lobes == 0) {
      EXPECT_LT(*hi / *lo, 1.3) << "round";
    }
    if (c.shape == EAPERTUREFM_DIRECTIONAL && c.rotation == 0.0f) unturned = lobes;
    if (c.shape == EAPERTUREFM_DIRECTIONAL && c.rotation != 0.0f && !unturned.empty() && !lobes.empty()) {
      // Lobes at 90-degree spacing: the turned profile's lobes sit off the unturned ones.
      int nearest = 90;
      for (int a : unturned) nearest = std::min(nearest, std::abs(((lobes[0] - a) % 90 + 90) % 90));
      EXPECT_GT(std::min(nearest, 90 - nearest), 5) << "the aperture rotation turns the lobes";
    }
  }
}
