// The lens table, in one channel and in three, against a tracer written here from the optics alone:
// every ray is the line through its two points (the other samples' points blended from the three
// channels'), deposited into the rows around its radius at each column's distance, then finished
// (limit and halve, or smoothing, column normalisation and balance), and the reference ray and best
// focus read off the columns. Covers the deposit, the fade behind the second point, the spectral
// balance and weight, the channels' dispersions, area weighting, the second pass's rescaled radius and
// alpha, the radial and distance fall-off, screen blending, and both ray-point forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "GPUMath.h"
#include "GPUMathLens.h"

using namespace PPFX;

namespace {

// Rays leave the lens towards a focus that moves with the aperture height (spherical aberration),
// so the table has a caustic rather than one point; the dispersion value moves the focus too, so a
// channel given the wrong dispersion lands in other columns.
double* AberratedModel(double* out2, float, double y, int32_t, double dispersion, const void*) {
  out2[0] = 1.0 - 0.6 * y * y + 0.5 * (dispersion - 1.0);
  out2[1] = 0.05 * y;
  return out2;
}

struct LensCase {
  const char* name;
  int32_t mode;
  bool area, second, falloff, sphere;
  float brightness;
  int32_t rays;
  int32_t count = 0;  // spectral samples: 0 one channel, otherwise three channels and that many samples
};

struct Result {
  std::vector<double> table;  // width x height x RGBA
  std::vector<LensRayColumnRecord> records;
  float focus;
};

constexpr uint32_t kWidth = 20, kHeight = 12;
constexpr float kLenses[3] = {0.5f, 0.62f, 0.41f};
constexpr float kDispersion = 1.1f, kExtrapolation[2] = {0.3f, 0.7f};
constexpr float kAperture = 0.6f, kNear = -0.5f, kFar = 1.5f, kMaxRadius = 0.4f;

// Records handed to a second pass: a radius per column, some overridden, some absent.
std::vector<LensRayColumnRecord> CallerRecords() {
  std::vector<LensRayColumnRecord> records(kWidth);
  for (uint32_t j = 0; j < kWidth; ++j) {
    records[j].fMaxRadius = j % 5 == 0 ? 0.0f : 0.1f + 0.015f * static_cast<float>(j);
    records[j].fReferenceRow = 0.0f;
    records[j].fOverrideRadius = j % 3 == 0 ? 0.2f : 0.0f;
  }
  return records;
}

Result Reference(const LensCase& s) {
  const double width = kWidth, height = kHeight, span = double{kFar} - kNear;
  std::vector<double> t(size_t{kWidth} * kHeight * 4, 0.0);
  auto at = [&](uint32_t c, uint32_t k) { return &t[(size_t{k} * kWidth + c) * 4]; };
  std::vector<double> field0(kWidth, 0.0), field1(kWidth, 0.0);

  // Spectral samples: their colours balanced so that the three channel sums are equal, and the
  // spectral weight the inverse red sum. One channel uses the first sample only.
  const bool single = s.count == 0;
  const int32_t n = single ? 43 : s.count;
  const int32_t used = single ? 1 : n;
  std::vector<int32_t> grid(LENSRAY_MAX_SAMPLES);
  std::vector<double> position(LENSRAY_MAX_SAMPLES), colour(4 * n), weight(5 * n);
  GPUMath_LensRaySampleGrid(n, grid.data(), position.data());
  const bool chart = s.mode == 3;
  const double q = s.mode >= 2 ? 0.4 : 0.0, rr = s.mode >= 2 ? 0.25 : 0.0;
  for (int32_t k = 0; k < used; ++k) {
    GPUMath_WavelengthColor(&colour[4 * k], position[k], true, q, rr);
    GPUMath_WavelengthWeights(&weight[5 * k], position[k]);
  }
  double channelSums[3] = {0, 0, 0};
  for (int32_t k = 0; k < used; ++k) {
    for (int i = 0; i < 3; ++i) channelSums[i] += colour[4 * k + i];
  }
  const double top = std::max({channelSums[0], channelSums[1], channelSums[2]});
  double redSum = 0;
  for (int32_t k = 0; k < used; ++k) {
    for (int i = 0; i < 3; ++i) colour[4 * k + i] *= top / channelSums[i];
    redSum += colour[4 * k];
  }
  const double w = 1.0 / redSum;
  // The three channels' dispersions are fixed fractions of the base.
  const double dispersion[3] = {kDispersion * 1.0467016134522433, kDispersion * 0.91905507522636,
                                kDispersion * 0.7914085370004768};
  const int32_t rays = s.rays;
  double power = s.brightness;
  if (s.mode == 0) power = s.brightness * w / (rays + 1);
  if (s.mode == 2) power = s.brightness / 2.0;
  // The chart plots one row per ray.
  const double step = chart ? double{kMaxRadius} / height : double{kAperture} / rays;
  const std::vector<LensRayColumnRecord> caller = CallerRecords();
  auto columnOf = [&](double z) { return (z - kNear) * width / span - 0.5; };

  if (chart) {
    // The ruler: a tick every ten-thousandth of a unit, stronger on multiples of 5, 10 and at 0,
    // shared between the two columns around it and written over every row.
    for (int64_t tick = static_cast<int64_t>(std::ceil(kNear * 10000.0));
         tick <= static_cast<int64_t>(std::floor(kFar * 10000.0)); ++tick) {
      const double strength = tick == 0 ? 0.8 : tick % 10 == 0 ? 0.4 : tick % 5 == 0 ? 0.2 : 0.1;
      const double cc = columnOf(tick / 10000.0);
      const double lower = std::floor(cc), frac = cc - lower;
      for (int side = 0; side < 2; ++side) {
        const double column = lower + side;
        if (column < 0 || column >= width) continue;
        for (uint32_t k = 0; k < kHeight; ++k) {
          for (int i = 0; i < 4; ++i) at(static_cast<uint32_t>(column), k)[i] = strength * (side ? frac : 1 - frac);
        }
      }
    }
  }

  for (int32_t r = 0; r <= rays; ++r) {
    const double y = step * (r + 0.5);
    std::vector<std::array<double, 4>> ef(used);  // E.x, E.y, F.x, F.y per sample
    for (int c = 0; c < (single ? 1 : 3); ++c) {
      const double v = -std::fabs(double{kLenses[c]});
      double e[2], f[2];
      AberratedModel(e, static_cast<float>(v), y, single ? 3 : c, single ? double{kDispersion} : dispersion[c], nullptr);
      GPUMath_LensRayPoint(f, v, y, e[0], e[1], s.sphere);
      if (c < used) ef[c] = {e[0], e[1], f[0], f[1]};
      if (single) break;
    }
    // The other samples' points are blended from the three channels' points by their weights, with
    // the outer weights extrapolating beyond the first and the third channel.
    for (int32_t k = 3; k < used; ++k) {
      const double* h = &weight[5 * k];
      for (int i = 0; i < 4; ++i) {
        const double p0 = ef[0][i], p1 = ef[1][i], p2 = ef[2][i];
        ef[k][i] = h[0] * (p1 + (p0 - p1) * kExtrapolation[0]) + h[1] * p0 + h[2] * p1 + h[3] * p2 +
                   h[4] * (p1 + (p2 - p1) * kExtrapolation[1]);
      }
    }
    if (chart) {
      // Each ray is plotted where it crosses the axis, in its own row, screened over the ruler.
      const auto row = static_cast<uint32_t>(r);
      for (int32_t smp = 0; smp < used && row < kHeight; ++smp) {
        const double e0 = ef[smp][0], e1 = ef[smp][1], f0 = ef[smp][2], f1 = ef[smp][3];
        if (e1 == f1) continue;
        const double cc = columnOf(e0 + (f0 - e0) * (0 - e1) / (f1 - e1));
        const double lower = std::floor(cc), frac = cc - lower;
        for (int side = 0; side < 2; ++side) {
          const double column = lower + side;
          if (column < 0 || column >= width) continue;
          double* entry = at(static_cast<uint32_t>(column), row);
          for (int i = 0; i < 3; ++i) {
            const double d = std::clamp(power * (side ? frac : 1 - frac) * (single ? 1.0 : colour[4 * smp + i]), 0.0, 1.0);
            entry[i] = entry[i] + d - entry[i] * d;
          }
        }
      }
      continue;
    }
    for (uint32_t j = 0; j < kWidth; ++j) {
      const double z = kNear + (j + 0.5) * span / width;
      double k = 1.0;
      if (s.second) {
        const double radius = caller[j].fOverrideRadius > 0 ? caller[j].fOverrideRadius : caller[j].fMaxRadius;
        if (radius > 0) k = double{kMaxRadius} * 15.0 / 16.0 / radius;
      }
      for (int32_t smp = 0; smp < used; ++smp) {
        const double e0 = ef[smp][0], e1 = ef[smp][1], f0 = ef[smp][2], f1 = ef[smp][3];
        const double dx = f0 - e0;
        if (z >= f0 && dx != 0.0) {
          // The line through E and F at distance z.
          const double radius = std::fabs(e1 + (f1 - e1) * (z - e0) / dx);
          const double row = radius * k * height / kMaxRadius - 0.5;
          const double lowerRaw = std::floor(row);
          const double frac = row - lowerRaw;
          const double lower = std::max(0.0, lowerRaw), upper = std::max(0.0, lowerRaw + 1);
          double deposit = power * std::clamp((z - f0) * width / span, 0.0, 1.0);
          if (s.area) {
            const double rho = ((1 - frac) * lower + frac * upper + 0.5) * kMaxRadius / height;
            deposit *= 2 * 3.14159265358979323846 * radius / (rho / k);
          }
          const double rowsAt[2] = {lower, upper}, parts[2] = {1 - frac, frac};
          for (int side = 0; side < 2; ++side) {
            if (rowsAt[side] >= height) continue;
            double* entry = at(j, static_cast<uint32_t>(rowsAt[side]));
            for (int i = 0; i < (single ? 3 : 4); ++i) {
              const double d = deposit * parts[side] * (single ? 1.0 : colour[4 * smp + i]);
              if (s.mode == 2) {
                const double dc = std::clamp(d, 0.0, 1.0);
                entry[i] = entry[i] + dc - entry[i] * dc;
              } else {
                entry[i] += d;
              }
            }
          }
          if (upper < height) field0[j] = std::max(field0[j], static_cast<double>(static_cast<float>(radius)));
        }
      }
      if (s.second) {
        for (uint32_t k2 = 0; k2 < kHeight; ++k2) at(j, k2)[3] = 1.0 / k;
      }
    }
  }

  if (s.mode == 0 && s.falloff) {
    for (uint32_t k = 0; k < kHeight; ++k) {
      const double kk = k / (height - 1);
      for (uint32_t c = 0; c < kWidth; ++c) {
        const double radial = std::clamp(1 - 20.00000000000003 * (kk - 0.9), 0.0, 1.0);
        const double a = 1.4 * ((c + 1) / width) * kk;
        const double axial = std::clamp(1.02 * std::exp(-a * a * a) - 0.02, 0.0, 1.0);
        for (int i = 0; i < 3; ++i) at(c, k)[i] *= radial * axial;
      }
    }
  }
  bool finish = true;
  if (s.area) {
    for (uint32_t c = 0; c < kWidth; ++c) {
      for (int i = 0; i < 3; ++i) at(c, 0)[i] *= static_cast<double>(1.332f);
    }
  } else if (!s.second) {
    for (double& value : t) {
      if (s.brightness <= 1.0f) value = std::min(value, 1.0);
      value *= 0.5;
    }
    finish = false;
  }
  if (finish) {
    for (int pass = 0; pass < 5; ++pass) {
      double run[4] = {0, 0, 0, 0};
      int64_t column = -1;
      for (uint32_t c = 0; c < kWidth; ++c) {
        for (uint32_t k = 0; k < kHeight; ++k) {
          const double* e = at(c, k);
          if (e[0] >= run[0] || e[1] >= run[1] || e[2] >= run[2]) {
            for (int i = 0; i < 4; ++i) run[i] = std::max(run[i], e[i]);
            column = c;
          }
        }
      }
      if (column > 0 && column < static_cast<int64_t>(kWidth) - 1) {
        const auto c = static_cast<uint32_t>(column);
        for (uint32_t k = 0; k < kHeight; ++k) {
          for (int i = 0; i < 4; ++i) at(c, k)[i] = (at(c - 1, k)[i] + at(c, k)[i] + at(c + 1, k)[i]) / 3;
        }
      }
    }
    const int channels = s.second ? 3 : 4;
    auto weighted = [&](uint32_t c, int i) {
      double sum = 0;
      for (uint32_t k = 0; k < kHeight; ++k) sum += at(c, k)[i] * (k + 0.5) / height;
      return sum;
    };
    for (uint32_t c = 0; c < kWidth; ++c) {
      double sums[4];
      for (int i = 0; i < 4; ++i) sums[i] = weighted(c, i);
      for (uint32_t k = 0; k < kHeight; ++k) {
        for (int i = 0; i < channels; ++i) {
          if (sums[i] != 0) at(c, k)[i] /= sums[i];
        }
      }
    }
    double ratio[3] = {0, 0, 0}, peakOfAll[3] = {-1, -1, -1};
    for (uint32_t c = 0; c < kWidth; ++c) {
      for (int i = 0; i < 3; ++i) {
        double peak = 0;
        for (uint32_t k = 0; k < kHeight; ++k) peak = std::max(peak, at(c, k)[i]);
        if (peak > peakOfAll[i]) {
          peakOfAll[i] = peak;
          ratio[i] = peak != 0 ? weighted(c, i) / peak : 0;
        }
      }
    }
    const double smallest = std::min({ratio[0], ratio[1], ratio[2]});
    for (uint32_t c = 0; c < kWidth; ++c) {
      const double sumR = weighted(c, 0);
      if (sumR == 0) continue;
      for (uint32_t k = 0; k < kHeight; ++k) {
        for (int i = 0; i < channels; ++i) at(c, k)[i] *= smallest / sumR;
      }
    }
  }

  Result out;
  out.focus = -1.0f;
  if (s.mode == 0) {
    double p0[2];
    const double vRef = single ? kLenses[0] : (double{kLenses[0]} + kLenses[1] + kLenses[2]) / 3.0;
    GPUMath_LensRayPoint(p0, -std::fabs(vRef), kAperture, 0.0, 0.0, s.sphere);
    double best = 0;
    for (uint32_t j = 0; j < kWidth; ++j) {
      const double z = kNear + (j + 0.5) * span / width;
      if (z >= p0[0]) field1[j] = std::fabs(z * p0[1] / p0[0]) * height / kMaxRadius;
      if (field0[j] > 0 && (best == 0 || field0[j] < best)) {
        best = field0[j];
        out.focus = static_cast<float>(z);
      }
    }
  }
  out.table = t;
  out.records.resize(kWidth);
  for (uint32_t j = 0; j < kWidth; ++j) {
    out.records[j] = {static_cast<float>(field0[j]), static_cast<float>(field1[j]), 0.0f};
  }
  return out;
}

Result RunKit(const LensCase& s) {
  Result out;
  out.table.assign(size_t{kWidth} * kHeight * 4, -9.0);
  out.records = s.second ? CallerRecords() : std::vector<LensRayColumnRecord>(kWidth, {-1.0f, -1.0f, -1.0f});

  out.focus = GPUMath_ComputeLensRayConvergence(out.table.data(), out.records.data(), nullptr, nullptr, kWidth, kHeight,
                                                s.count, kLenses, kAperture, kNear, kFar, kMaxRadius, s.sphere, &AberratedModel,
                                                nullptr, s.rays, s.brightness, s.mode, kDispersion, s.area,
                                                s.second, s.falloff, 0.0f, kExtrapolation);
  return out;
}

TEST(LensRayReference, TableMatchesAnIndependentTracer) {
  const LensCase setups[] = {
      {"plain, limited and halved", 0, false, false, false, false, 0.8f, 40},
      {"bright, halved without the limit", 0, false, false, false, false, 30.0f, 40},
      {"area weighting and fall-off, full finish", 0, true, false, true, false, 1.0f, 40},
      {"sphere form, area weighting", 0, true, false, false, true, 1.0f, 33},
      {"second pass", 0, false, true, false, false, 1.0f, 40},
      {"second pass with area weighting", 0, true, true, true, false, 1.0f, 25},
      {"screen blending", 2, false, false, false, false, 0.9f, 6},
      {"three channels, seven samples", 0, false, false, false, false, 1.0f, 30, 7},
      {"three channels, area weighting and fall-off", 0, true, false, true, false, 1.0f, 20, 12},
      {"three channels, second pass", 0, false, true, false, false, 1.0f, 20, 5},
      {"longitudinal chart", 3, false, false, false, false, 0.7f, 10, 0},
      {"longitudinal chart, three channels", 3, false, false, false, false, 0.7f, 14, 6},
  };
  for (const LensCase& s : setups) {
    SCOPED_TRACE(s.name);
    const Result expected = Reference(s);
    const Result actual = RunKit(s);
    double lit = 0;
    for (size_t i = 0; i < expected.table.size(); ++i) {
      ASSERT_NEAR(actual.table[i], expected.table[i], 1e-9 * (1 + std::fabs(expected.table[i])))
          << "entry " << i / 4 << " (column " << (i / 4) % kWidth << ", row " << (i / 4) / kWidth << ") channel "
          << i % 4;
      lit += expected.table[i];
    }
    EXPECT_GT(lit, 0.0);  // the case lights the table, so the comparison above means something
    for (uint32_t j = 0; j < kWidth; ++j) {
      EXPECT_FLOAT_EQ(actual.records[j].fMaxRadius, expected.records[j].fMaxRadius) << j;
      EXPECT_NEAR(actual.records[j].fReferenceRow, expected.records[j].fReferenceRow,
                  1e-5 * (1 + expected.records[j].fReferenceRow))
          << j;
    }
    EXPECT_EQ(actual.focus, expected.focus);
  }
}

}  // namespace

namespace {

float RunWith(std::vector<double>& table, std::vector<LensRayColumnRecord>& records, uint32_t width, uint32_t height,
              int32_t count, const float* lenses, float aperture, float nearDistance, float farDistance,
              float maxRadius, int32_t rays, int32_t mode) {
  table.assign(size_t{width} * height * 4, -9.0);
  records.assign(width, LensRayColumnRecord{-1.0f, -1.0f, -1.0f});
  return GPUMath_ComputeLensRayConvergence(table.data(), records.data(), nullptr, nullptr, width, height, count, lenses,
                                           aperture, nearDistance, farDistance, maxRadius, false, &AberratedModel,
                                           nullptr, rays, 0.7f, mode, 1.0f, false, false, false, 0.0f, nullptr);
}

// The chart's default ray count is int(height x aperture / maximum radius) taken in double
// precision. For height 8, aperture 0.25 and radius 0.4 (0.4000000059 as a float) that is
// 4.99999993, so 4 rays plus one: a single-precision product rounds to 5 and would add a sixth ray
// in row 5.
TEST(LensRayReference, ChartDefaultRayCountIsTakenInDoublePrecision) {
  const double count = 8.0 * double{0.25f} / double{0.4f};
  ASSERT_EQ(static_cast<int32_t>(count), 4);
  ASSERT_EQ(static_cast<int32_t>(8u * 0.25f / 0.4f), 5);  // what single precision would give
  const float lenses[3] = {0.5f, 0.5f, 0.5f};
  std::vector<double> byDefault, explicitFour, explicitFive;
  std::vector<LensRayColumnRecord> records;
  RunWith(byDefault, records, 16, 8, 0, lenses, 0.25f, 0.5f, 1.5f, 0.4f, 0, 3);
  RunWith(explicitFour, records, 16, 8, 0, lenses, 0.25f, 0.5f, 1.5f, 0.4f, 4, 3);
  RunWith(explicitFive, records, 16, 8, 0, lenses, 0.25f, 0.5f, 1.5f, 0.4f, 5, 3);
  ASSERT_NE(explicitFour, explicitFive);  // the extra ray shows, so the comparison below decides
  EXPECT_EQ(byDefault, explicitFour);
}

// Mode 1 traces no rays: the table stays clear, no column has a radius (no best focus), and only the
// reference ray's rows are written. With three channels its lens value is the mean of the three,
// summed in double: 2^24 + 1 - 2^24 is 1, where a float sum loses the 1 and leaves a ray through
// the origin (no rows at all).
TEST(LensRayReference, ReferenceRayAloneUsesTheMeanLensValue) {
  const float lenses[3] = {16777216.0f, 1.0f, -16777216.0f};
  constexpr uint32_t width = 10, height = 6;
  const float aperture = 0.3f, nearDistance = -1.0f, farDistance = 1.0f, maxRadius = 0.5f;
  std::vector<double> table;
  std::vector<LensRayColumnRecord> records;
  EXPECT_EQ(RunWith(table, records, width, height, 1, lenses, aperture, nearDistance, farDistance, maxRadius, 0, 1),
            -1.0f);
  for (double value : table) ASSERT_EQ(value, 0.0);
  double p0[2];
  GPUMath_LensRayPoint(p0, -1.0 / 3.0, aperture, 0.0, 0.0, false);
  ASSERT_NE(p0[0], 0.0);
  uint32_t written = 0;
  for (uint32_t j = 0; j < width; ++j) {
    const double z = nearDistance + (j + 0.5) * (double{farDistance} - nearDistance) / width;
    const double expected = z >= p0[0] ? std::fabs(z * p0[1] / p0[0]) * height / maxRadius : 0.0;
    EXPECT_FLOAT_EQ(records[j].fReferenceRow, static_cast<float>(expected)) << j;
    EXPECT_EQ(records[j].fMaxRadius, 0.0f) << j;
    written += expected > 0 ? 1 : 0;
  }
  EXPECT_GT(written, 3u);
}

}  // namespace
