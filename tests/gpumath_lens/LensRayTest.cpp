// The lens ray-convergence table: the ray-point step, the spectral samples, and the table itself
// traced through a lens whose focus is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <windows.h>

#include "FocusModel.h"
#include "GPUMath.h"
#include "GPUMathColor.h"
#include "GPUMathLens.h"
#include "RefusingAllocator.h"
#include "ppfxMemoryAllocator.h"

using namespace PPFX;

namespace {

using testalloc::RefusingAllocator;

struct LensRun {
  uint32_t width = 16, height = 8;
  int32_t count = 0;
  float lens[3] = {0.5f, 0.5f, 0.5f};
  float aperture = 0.5f, nearDistance = -2.0f, farDistance = 2.0f, maxRadius = 1.0f;
  int32_t rays = 24;
  float brightness = 1.0f;
  int32_t mode = 0;
  bool area = false, second = false, falloff = false;
  float hue = 0.0f;
  std::vector<double> table;
  std::vector<LensRayColumnRecord> records;
  float forward[4] = {}, inverse[4] = {};

  float Compute() {
    table.assign(size_t{width} * height * 4, -7.0);
    records.assign(width, LensRayColumnRecord{-1.0f, -1.0f, 0.0f});
    const float extrapolation[2] = {0.5f, 0.5f};
    return GPUMath_ComputeLensRayConvergence(table.data(), records.data(), forward, inverse, width, height, count, lens,
                                             aperture, nearDistance, farDistance, maxRadius, false, &FocusLensModel,
                                             nullptr, rays, brightness, mode, 1.0f, area, second, falloff, hue,
                                             extrapolation);
  }
  const double* At(uint32_t column, uint32_t row) const { return &table[(size_t{row} * width + column) * 4]; }
  double Z(uint32_t column) const {
    return nearDistance + (column + 0.5) * (static_cast<double>(farDistance) - nearDistance) / width;
  }
};

}  // namespace

TEST(LensRayPoint, PlaneAndSphereFormsOnHandComputedPoints) {
  double out[2];
  // Plane: the line through (-1, 1) and (1, 0.5) meets the axis at X = 3; the direction (-2, 0.5)
  // normalised, times X - a = 4.
  GPUMath_LensRayPoint(out, -1.0, 1.0, 1.0, 0.5, false);
  const double length = std::sqrt(4.25);
  EXPECT_NEAR(out[0], 3.0 - 2.0 / length * 4.0, 1e-12);
  EXPECT_NEAR(out[1], 0.5 / length * 4.0, 1e-12);
  // Sphere: h = 2, m = -2, D = 3.25; the first root 2.535 puts c - x on the wrong side, so x =
  // (2 - sqrt(3.25)) / 1.5.
  GPUMath_LensRayPoint(out, 0.0, 1.0, 2.0, 0.5, true);
  EXPECT_NEAR(out[0], (2.0 - std::sqrt(3.25)) / 1.5, 1e-12);
  EXPECT_EQ(out[1], 1.0);
  // Equal heights (in magnitude) give the first point back in either form.
  for (bool sphere : {false, true}) {
    GPUMath_LensRayPoint(out, -0.25, 0.75, 3.0, -0.75, sphere);
    EXPECT_EQ(out[0], -0.25);
    EXPECT_EQ(out[1], 0.75);
  }
}

TEST(LensRaySamples, GridPutsTheAnchorsFirstAndTheRestInOrder) {
  std::vector<int32_t> grid(43);
  std::vector<double> positions(43);
  GPUMath_LensRaySampleGrid(43, grid.data(), positions.data());
  EXPECT_EQ(grid[0], 7);
  EXPECT_EQ(grid[1], 21);
  EXPECT_EQ(grid[2], 35);
  EXPECT_DOUBLE_EQ(positions[0], 0.2);
  EXPECT_DOUBLE_EQ(positions[1], 0.6);
  EXPECT_DOUBLE_EQ(positions[2], 1.0);
  std::vector<int32_t> rest;
  for (int32_t k = 0; k <= 42; ++k) {
    if (k != 7 && k != 21 && k != 35) rest.push_back(k);
  }
  EXPECT_EQ(std::vector<int32_t>(grid.begin() + 3, grid.end()), rest);
  for (int s = 3; s < 43; ++s) EXPECT_DOUBLE_EQ(positions[s], grid[s] / 35.0) << s;

  GPUMath_LensRaySampleGrid(3, grid.data(), positions.data());
  EXPECT_EQ(std::vector<int32_t>(grid.begin(), grid.begin() + 3), (std::vector<int32_t>{0, 1, 2}));
}

TEST(LensRaySamples, ColoursAndWeightsInterpolateTheKnots) {
  const double m = static_cast<double>(0.025f);
  struct Case {
    double position;
    std::vector<double> weights;
  };
  const Case cases[] = {{0.2, {0, 1, 0, 0, 0}}, {0.4, {0, 0.5, 0.5, 0, 0}}, {0.6, {0, 0, 1, 0, 0}},
                        {1.1, {0, 0, 0, 0.75, 0.25}}, {0.0, {0.5, 0.5, 0, 0, 0}}, {-1.0, {0.5, 0.5, 0, 0, 0}}};
  for (const Case& c : cases) {
    double w[5];
    GPUMath_WavelengthWeights(w, c.position);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], c.weights[i], 1e-12) << c.position << " " << i;
  }
  // At 0.2 the colour is the second knot at unit length.
  double color[4];
  GPUMath_WavelengthColor(color, 0.2, true, 0.0, 0.0);
  const double k1[4] = {1, m, m * m, m * m};
  const double n1 = std::sqrt(1 + m * m + 2 * m * m * m * m);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(color[i], k1[i] / n1, 1e-12);
  // In the last segment the cyclic form heads back to the second knot, the other to the last; both
  // are dimmed by 1 + 2 f (q - 1).
  const double k3[4] = {m * m, m, 1, m}, k4[4] = {m * m, m * m, m, 1};
  double cyclic[4], open[4];
  GPUMath_WavelengthColor(cyclic, 1.1, true, 0.4, 0.25);
  GPUMath_WavelengthColor(open, 1.1, false, 0.4, 0.25);
  double a[4], b[4], la = 0, lb = 0;
  for (int i = 0; i < 4; ++i) {
    a[i] = k3[i] + (k1[i] - k3[i]) * 0.25;
    b[i] = k3[i] + (k4[i] - k3[i]) * 0.25;
    la += a[i] * a[i];
    lb += b[i] * b[i];
  }
  const double dim = 1.0 + 2.0 * 0.25 * (0.4 - 1.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(cyclic[i], a[i] / std::sqrt(la) * dim, 1e-12) << i;
    EXPECT_NEAR(open[i], b[i] / std::sqrt(lb) * dim, 1e-12) << i;
  }
}

TEST(LensRayConvergence, OneChannelIsGrayAndFocusesWhereTheRaysMeet) {
  LensRun run;
  const float focus = run.Compute();
  double total = 0;
  for (uint32_t k = 0; k < run.height; ++k) {
    for (uint32_t j = 0; j < run.width; ++j) {
      const double* e = run.At(j, k);
      EXPECT_EQ(e[0], e[1]);
      EXPECT_EQ(e[0], e[2]);
      total += e[0];
    }
  }
  EXPECT_GT(total, 0.0);
  // The rays meet the axis at 1.0: the best-focus column is the one around it (columns are 0.25 wide).
  EXPECT_NEAR(focus, 1.0, 0.125 + 1e-6);
  // Columns before every ray's second point (at or beyond -0.5 for this lens) stay empty and keep
  // their largest radius at 0.
  for (uint32_t j = 0; j < run.width; ++j) {
    if (run.Z(j) >= -0.5) continue;
    EXPECT_EQ(run.records[j].fMaxRadius, 0.0f) << j;
    EXPECT_NE(focus, static_cast<float>(run.Z(j)));
    for (uint32_t k = 0; k < run.height; ++k) EXPECT_EQ(run.At(j, k)[0], 0.0) << j << " " << k;
  }
  EXPECT_FLOAT_EQ(run.forward[0], 4.0f);
  EXPECT_FLOAT_EQ(run.forward[1], 8.0f);
  EXPECT_FLOAT_EQ(run.forward[2], 8.0f);
  EXPECT_FLOAT_EQ(run.inverse[0], 0.25f);
  EXPECT_FLOAT_EQ(run.inverse[1], 0.125f);
  EXPECT_FLOAT_EQ(run.inverse[2], -2.0f);

  // Three channels focus at 1.0, 1.1 and 1.2 and so colour the table.
  LensRun colour;
  colour.count = 1;
  colour.width = 32;
  colour.rays = 8;
  EXPECT_GT(colour.Compute(), 0.75f);
  bool coloured = false;
  for (size_t i = 0; i < colour.table.size(); i += 4) coloured |= colour.table[i] != colour.table[i + 2];
  EXPECT_TRUE(coloured);
}

TEST(LensRayConvergence, LongitudinalChartWritesItsRuler) {
  LensRun run;
  run.width = 1000;
  run.height = 2;
  run.mode = 3;
  run.nearDistance = 0.5f;
  run.farDistance = 0.6f;
  run.brightness = 0.0f;  // no ray shows; only the ruler
  EXPECT_EQ(run.Compute(), -1.0f);
  // Each tick covers two columns half and half and the next one overwrites the second: column k
  // keeps half of tick 5001 + k, halved again by the finish. Strengths 0.4 on multiples of 10,
  // 0.2 on multiples of 5, 0.1 elsewhere.
  for (uint32_t k = 0; k < run.width; ++k) {
    const uint32_t j = 5001 + k;
    const double strength = j % 10 == 0 ? 0.4 : j % 5 == 0 ? 0.2 : 0.1;
    for (uint32_t row = 0; row < run.height; ++row) {
      for (int i = 0; i < 4; ++i) ASSERT_NEAR(run.At(k, row)[i], strength / 4.0, 1e-3) << k << " " << row << " " << i;
    }
  }
}

// Ticks far denser than columns: each column shows the last tick drawn over it, as when every tick
// is drawn in turn. Reference: every tick of [0, 1] at 16 columns, each split between the two columns
// it straddles by its distance, later ticks overwriting earlier ones; halved by the finish.
TEST(LensRayConvergence, ADenseRulerKeepsTheLastTickOfEachColumn) {
  LensRun run;
  run.width = 16;
  run.height = 1;
  run.mode = 3;
  run.nearDistance = 0.0f;
  run.farDistance = 1.0f;
  run.brightness = 0.0f;
  run.Compute();
  std::vector<double> expected(run.width, 0.0);
  for (int j = 0; j <= 10000; ++j) {
    const double strength = j == 0 ? 0.8 : j % 10 == 0 ? 0.4 : j % 5 == 0 ? 0.2 : 0.1;
    const double position = j / 10000.0 * run.width - 0.5;  // in columns, from column 0's centre
    const double lower = std::floor(position);
    if (lower >= 0) expected[static_cast<size_t>(lower)] = strength * (1.0 - (position - lower));
    if (lower + 1 < run.width) expected[static_cast<size_t>(lower + 1)] = strength * (position - lower);
  }
  for (uint32_t k = 0; k < run.width; ++k) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(run.At(k, 0)[i], 0.5 * expected[k], 1e-9) << k << " " << i;
  }
}

// A distance range as wide as the floats allow: the ruler is drawn in bounded time, with no tick
// number converted beyond the integers, and every entry is a number in the finish's range.
TEST(LensRayConvergence, ARulerOverTheWholeFloatRangeFinishes) {
  for (const auto& [nearDistance, farDistance] :
       {std::pair{-1.0e30f, 1.0e30f}, std::pair{0.0f, FLT_MAX}, std::pair{-FLT_MAX, FLT_MAX}, std::pair{1.0e13f, 1.0e14f}}) {
    LensRun run;
    run.width = 64;
    run.height = 2;
    run.mode = 3;
    run.nearDistance = nearDistance;
    run.farDistance = farDistance;
    run.brightness = 0.0f;
    run.Compute();
    for (double v : run.table) {
      ASSERT_TRUE(v >= 0.0 && v <= 0.5) << nearDistance << " to " << farDistance << ": " << v;
    }
  }
}

TEST(LensRayConvergence, ALargeSampleCountIsClampedToTheWorkingArrays) {
  LensRun run;
  run.width = 8;
  run.height = 4;
  run.rays = 2;
  run.count = 5000;
  const float focus = run.Compute();
  EXPECT_TRUE(std::isfinite(focus));
  for (double value : run.table) EXPECT_TRUE(std::isfinite(value));
}

TEST(LensRayConvergence, MissingWorkingMemoryLeavesTheTableClearedAndThePrecisionRestored) {
  RefusingAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  _controlfp(0x20000, 0x30000);
  for (int allowed = 0; allowed < 8; ++allowed) {
    LensRun run;
    run.rays = 3;
    allocator.allowed = allowed;
    const float focus = run.Compute();
    allocator.allowed = -1;
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
    EXPECT_EQ(_controlfp(0, 0) & 0x30000, 0x20000u) << allowed;
    if (allowed < 7) {
      EXPECT_EQ(focus, -1.0f) << allowed;
      for (double value : run.table) ASSERT_EQ(value, 0.0) << allowed;
      for (const LensRayColumnRecord& record : run.records) ASSERT_EQ(record.fMaxRadius, -1.0f) << allowed;
    }
  }
  _controlfp(0, 0x30000);
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
}

TEST(LensRayConvergence, BadRangesAreRefusedAndChangeNothing) {
  struct Case {
    uint32_t width, height;
    float nearDistance, farDistance, maxRadius;
  };
  const Case cases[] = {{0, 8, -2, 2, 1}, {16, 0, -2, 2, 1}, {16, 8, 2, 2, 1}, {16, 8, 2, -2, 1}, {16, 8, -2, 2, 0}};
  for (const Case& c : cases) {
    LensRun run;
    run.width = std::max(c.width, 1u);
    run.height = std::max(c.height, 1u);
    run.nearDistance = c.nearDistance;
    run.farDistance = c.farDistance;
    run.maxRadius = c.maxRadius;
    std::vector<double> table(size_t{run.width} * run.height * 4, -7.0);
    float out[4] = {3, 3, 3, 3};
    EXPECT_EQ(GPUMath_ComputeLensRayConvergence(table.data(), nullptr, out, nullptr, c.width, c.height, 0, run.lens,
                                                0.5f, c.nearDistance, c.farDistance, c.maxRadius, false,
                                                &FocusLensModel, nullptr, 4, 1.0f, 0, 1.0f, false, false, false, 0.0f,
                                                nullptr),
              -1.0f);
    for (double value : table) ASSERT_EQ(value, -7.0);
    EXPECT_EQ(out[0], 3.0f);
  }
}

TEST(LensRayConvergence, HueRotatesTheTracedColoursBeforeTheFinish) {
  LensRun plain;
  plain.count = 1;
  plain.width = 24;
  plain.rays = 8;
  plain.Compute();
  LensRun rotated = plain;
  rotated.hue = 2.0f;
  rotated.Compute();
  float matrix[16];
  GPUMath_ColorMatrixHueRotation(matrix, 2.0f, true);
  uint32_t compared = 0;
  for (size_t i = 0; i < plain.table.size(); i += 4) {
    // The finish limits to 1 and halves; below the limit the rotation shows unchanged.
    const double rgb[3] = {2 * plain.table[i], 2 * plain.table[i + 1], 2 * plain.table[i + 2]};
    if (std::max({rgb[0], rgb[1], rgb[2]}) >= 1.0) continue;
    for (int c = 0; c < 3; ++c) {
      const double expected = rgb[0] * matrix[c] + rgb[1] * matrix[4 + c] + rgb[2] * matrix[8 + c] + matrix[12 + c];
      if (expected >= 1.0) continue;
      EXPECT_NEAR(rotated.table[i + c], 0.5 * expected, 1e-6) << i << " " << c;
      ++compared;
    }
    EXPECT_EQ(rotated.table[i + 3], plain.table[i + 3]);
  }
  EXPECT_GT(compared, 100u);
}
