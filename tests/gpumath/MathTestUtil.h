// Reference arithmetic for the GPU maths tests, in double precision and independent of the kit.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace MathTest {

using Mat = std::array<float, 16>;
using MatD = std::array<double, 16>;

inline Mat Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

inline MatD MultiplyD(const float* a, const float* b) {
  MatD r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double{a[4 * i + k]} * double{b[4 * k + j]};
      r[4 * i + j] = s;
    }
  }
  return r;
}

// Row vector v (x, y, z, w) times M in double precision.
inline std::array<double, 4> RowTimesD(const std::array<double, 4>& v, const float* m) {
  std::array<double, 4> r{};
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 4; ++k) r[c] += v[k] * double{m[4 * k + c]};
  }
  return r;
}

// Largest element difference from the identity.
inline double DistanceFromIdentity(const MatD& m) {
  double worst = 0;
  for (int i = 0; i < 16; ++i) worst = std::fmax(worst, std::fabs(m[i] - (i % 5 == 0 ? 1.0 : 0.0)));
  return worst;
}

// Deterministic well-conditioned matrices: a dominant diagonal plus noise.
inline Mat RandomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  Mat m;
  for (int i = 0; i < 16; ++i) m[i] = noise(rng) + (i % 5 == 0 ? 4.0f : 0.0f);
  return m;
}

inline void ExpectMatrixNear(const float* actual, const double* expected, double tolerance, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " element " << i;
}

}  // namespace MathTest
