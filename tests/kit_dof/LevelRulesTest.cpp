// The rules that size one aperture-filter level: taps by shape and aperture level, the filter
// radii with their high-resolution margin, and the pass counts.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUDepthOfField.h"

using namespace PPFX;

namespace {

// Checks the level-sizing rules as plain arithmetic on a level record, with no device or textures.
// The helper zeroes the record and makes the source the same size as the level, so a case counts
// as reduced only when a test widens the source afterwards. The radii call turns shape and
// aperture level into the tap count and radii, and the pass tests run it on the same record before
// asking for the pass count. The tap table is checked separately because both steps are described
// in terms of its entries.
DOF_LEVELPARAM Level(int32_t shape, int32_t apertureLevel, uint32_t height = 90, bool highResolution = false,
                     float weight = 0.0f) {
  DOF_LEVELPARAM level{};
  level.m_uiWidth = level.m_uiSourceWidth = 160;
  level.m_uiHeight = level.m_uiSourceHeight = height;
  level.m_eApertureFilterMode = shape;
  level.m_iApertureLevel = apertureLevel;
  level.m_bHighResolution = highResolution ? 1 : 0;
  level.m_fHighResolutionWeight = weight;
  return level;
}

}  // namespace

TEST(DofLevelRules, DiscPatternHas91Taps) { EXPECT_EQ(g_nDiscTapCount, 91); }

TEST(DofLevelRules, TapTable) {
  // Rows are shapes and columns are aperture levels. A -1 means the shape has no pattern at that
  // level, while 0 is a real entry (shape 5, level 0), so a caller has to test for a negative
  // count and not for zero.
  const int32_t expected[8][5] = {
      {3, 5, 9, 17, -1}, {2, 3, 5, 9, -1}, {3, 5, 9, 15, -1}, {1, 2, 3, 4, -1},
      {3, 5, 9, 17, -1}, {0, 1, 2, 3, 4},  {3, 5, 9, -1, -1}, {3, 5, 9, -1, -1},
  };
  for (int32_t shape = 0; shape < 8; ++shape) {
    for (int32_t level = 0; level < 5; ++level) {
      EXPECT_EQ(GetApertureFilterTapCount(shape, level), expected[shape][level]) << shape << " " << level;
    }
  }
  EXPECT_EQ(GetApertureFilterTapCount(8, 0), -1);
  EXPECT_EQ(GetApertureFilterTapCount(-1, 0), -1);
  EXPECT_EQ(GetApertureFilterTapCount(0, 5), -1);
  EXPECT_EQ(GetApertureFilterTapCount(5, -1), -1);
  // The scatter radius treats its two ends differently: a negative level gives 0, while level 4
  // repeats the 25.2 of level 3 instead of growing further.
  EXPECT_EQ(GetScatterApertureRadius(-1), 0.0f);
  EXPECT_EQ(GetScatterApertureRadius(0), 3.15f);
  EXPECT_EQ(GetScatterApertureRadius(3), 25.2f);
  EXPECT_EQ(GetScatterApertureRadius(4), 25.2f);
}

TEST(DofLevelRules, RadiiByShape) {
  // The filter radius comes from a different rule per shape. Shape 0 at level 3 has 17 taps and 17
  // * 1.05 = 17.85; shape 1 at level 2 has 5 taps, an integer radius of 2 * 5 - 1 = 9, and 9 *
  // 0.95 = 8.55. Shape 2 scales its 15 taps by the square root of 2 to about 21.2, stored as the
  // integer 21.
  const struct {
    int32_t shape, apertureLevel;
    bool highResolution;
    float weight;
    int32_t taps, radius;
    double filterRadius, withMargin;
  } cases[] = {
      {0, 3, false, 0, 17, 17, 17.85, 17.85},
      {0, 3, true, 0.5f, 17, 17, 17.85, 18.35},
      {0, 0, true, 0.75f, 3, 3, 3.15, 3.9},
      {1, 2, false, 0, 5, 9, 8.55, 8.55},
      {1, 0, true, 1.0f, 2, 3, 2.85, 3.85},
      {2, 3, false, 0, 15, 21, 15 * std::sqrt(2.0), 15 * std::sqrt(2.0)},
      {3, 2, false, 0, 3, 15, 15, 15},
      {3, 0, true, 0.5f, 1, 3, 3, 3.5},
      {4, 1, false, 0, 5, 5, 5, 5},
      {5, 0, false, 0, 0, 3, 3.15, 3.15},
      {5, 2, false, 0, 2, 13, 12.6, 12.6},
      {5, 4, true, 0.5f, 4, 25, 25.2, 25.2},  // the scatter shape takes no margin
      {6, 2, false, 0, 9, 7, 9 * std::sqrt(2.0), 9 * std::sqrt(2.0)},
      {7, 0, true, 0.5f, 3, 7, 3 * std::sqrt(2.0), 3 * std::sqrt(2.0) + 0.5},
  };
  for (const auto& c : cases) {
    DOF_LEVELPARAM level = Level(c.shape, c.apertureLevel, 90, c.highResolution, c.weight);
    level.m_iRadius = 7;  // what shapes 6 and 7 leave as it was
    SetApertureFilterLevelRadii(&level);
    EXPECT_EQ(level.m_nTaps, c.taps) << c.shape << " " << c.apertureLevel;
    EXPECT_EQ(level.m_iRadius, c.radius) << c.shape << " " << c.apertureLevel;
    EXPECT_NEAR(level.m_fRadius, c.filterRadius, 1e-5) << c.shape << " " << c.apertureLevel;
    // The margin is the high-resolution weight added to the filter radius, so 17.85 with weight
    // 0.5 becomes 18.35. Without the high-resolution flag the two radii are equal.
    EXPECT_NEAR(level.m_fRadiusWithMargin, c.withMargin, 1e-5) << c.shape << " " << c.apertureLevel;
    // The relative radius includes the margin and is a fraction of the height, 90 for both level
    // and source here: 18.35 / 90 is about 0.204.
    EXPECT_NEAR(level.m_fRelativeRadius, c.withMargin / 90, 1e-6) << c.shape << " " << c.apertureLevel;
  }
  // A null level must be accepted as a no-op; reaching the end of the test is the check.
  SetApertureFilterLevelRadii(nullptr);
}

TEST(DofLevelRules, PassCounts) {
  // A reduced source often costs one extra pass, but not for each shape: the 17-tap disc goes from
  // 2 to 3, while the 5-tap large disc stays at 4 and the hexagonal shape at 3. Edge values 2 and
  // 3 add a pass, and 4 and 6 do not, so the value cannot be read as a simple threshold. A count
  // of 0 is valid.
  const struct {
    const char* what;
    int32_t shape, apertureLevel;
    bool reduced;  // gathers from a source wider than the level
    uint32_t edge;
    bool single;
    int32_t quality, passes;
  } cases[] = {
      {"disc 17 taps", 0, 3, false, 0, false, -1, 2},
      {"disc 17 taps, single pass", 0, 3, false, 0, true, -1, 1},
      {"disc 17 taps, reduced", 0, 3, true, 0, false, -1, 3},
      {"disc 9 taps", 0, 2, false, 0, false, -1, 0},
      {"disc 9 taps, reduced", 0, 2, true, 0, false, -1, 1},
      {"directional", 1, 0, false, 0, false, -1, 1},
      {"directional, reduced", 1, 0, true, 0, false, -1, 2},
      {"square", 2, 1, false, 0, false, -1, 1},
      {"square, reduced", 2, 1, true, 0, false, -1, 2},
      {"iterative 1 tap", 3, 0, false, 0, false, -1, 0},
      {"iterative 1 tap, reduced", 3, 0, true, 0, false, -1, 1},
      {"iterative 4 taps", 3, 3, false, 0, false, -1, 2},
      {"large disc 3 taps", 4, 0, false, 0, false, -1, 0},
      {"large disc 3 taps, reduced", 4, 0, true, 0, false, -1, 1},
      {"large disc 5 taps", 4, 1, false, 0, false, -1, 4},
      {"large disc 5 taps, reduced", 4, 1, true, 0, false, -1, 4},
      {"large disc 9 taps, reduced", 4, 2, true, 0, false, -1, 5},
      {"scatter, quality 1", 5, 1, false, 0, false, 1, 2},
      {"scatter, quality 2", 5, 1, false, 0, false, 2, 1},
      {"scatter, quality 2, reduced", 5, 1, true, 0, false, 2, 2},
      {"hexagonal", 6, 0, false, 0, false, -1, 3},
      {"hexagonal, reduced", 6, 0, true, 0, false, -1, 3},
      {"hexagonal iterative", 7, 0, false, 0, false, -1, 4},
      {"edge 2 adds one", 2, 1, false, 2, false, -1, 2},
      {"edge 3 adds one", 0, 2, false, 3, false, -1, 1},
      {"edge 6 adds none", 2, 1, false, 6, false, -1, 1},
      {"edge 4 adds none", 2, 1, false, 4, false, -1, 1},
  };
  for (const auto& c : cases) {
    DOF_LEVELPARAM level = Level(c.shape, c.apertureLevel);
    if (c.reduced) level.m_uiSourceWidth = 2 * level.m_uiWidth;
    SetApertureFilterLevelRadii(&level);
    SetApertureFilterLevelPasses(&level, c.edge, c.single, c.quality);
    EXPECT_EQ(level.m_nPasses, c.passes) << c.what;
  }

  // The separate gather flag needs both a high-resolution level and a quality of 0 or more;
  // quality -1 turns it off even when the level is high resolution.
  const struct {
    bool highResolution;
    int32_t quality;
    uint8_t expected;
  } gathers[] = {{true, 0, 1}, {true, 2, 1}, {true, -1, 0}, {false, 2, 0}};
  for (const auto& g : gathers) {
    DOF_LEVELPARAM level = Level(5, 1, 90, g.highResolution, 0.5f);
    SetApertureFilterLevelRadii(&level);
    SetApertureFilterLevelPasses(&level, 0, false, g.quality);
    EXPECT_EQ(level.m_bHighResolutionGather, g.expected) << g.highResolution << " " << g.quality;
  }
}
