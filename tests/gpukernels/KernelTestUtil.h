// Reference helpers for the kernel tests: tap access and CPU bilinear sampling, so that a set of
// bilinear taps can be checked against the point kernel it stands for.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace KernelTest {

constexpr float kSentinel = -12345.0f;

struct Tap {
  float x, y, z, w;
};

inline Tap TapAt(const float* taps, int index) {
  return {taps[4 * index], taps[4 * index + 1], taps[4 * index + 2], taps[4 * index + 3]};
}

// Deterministic values in [0, 1) for test pictures.
inline std::vector<double> NoisePicture(int count, uint32_t seed) {
  std::vector<double> values(count);
  for (double& v : values) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  }
  return values;
}

// A picture of width x height texels; texel (i, j) has its centre at (i, j) in texel units.
struct Picture {
  int width;
  int height;
  std::vector<double> texels;

  double At(int i, int j) const { return texels[static_cast<size_t>(j) * width + i]; }

  // Bilinear fetch at a position in texel units, as a texture unit does it.
  double Sample(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const int i = static_cast<int>(fx), j = static_cast<int>(fy);
    const double u = x - fx, v = y - fy;
    return (1 - v) * ((1 - u) * At(i, j) + u * At(i + 1, j)) + v * ((1 - u) * At(i, j + 1) + u * At(i + 1, j + 1));
  }

  // Sum of weight x bilinear fetch over taps in texture-coordinate units around texel (ci, cj).
  double Filter(const float* taps, const float* weights, int count, int ci, int cj) const {
    double sum = 0.0;
    for (int t = 0; t < count; ++t) {
      const Tap tap = TapAt(taps, t);
      sum += weights[t] * Sample(ci + static_cast<double>(tap.x) * width, cj + static_cast<double>(tap.y) * height);
    }
    return sum;
  }

  // The same with a square point kernel of side 2h + 1 (rows from the top), one texel apart.
  double Convolve(const float* kernel, int halfSide, int ci, int cj) const {
    const int side = 2 * halfSide + 1;
    double sum = 0.0;
    for (int j = 0; j < side; ++j) {
      for (int i = 0; i < side; ++i) sum += kernel[j * side + i] * At(ci + i - halfSide, cj + j - halfSide);
    }
    return sum;
  }
};

}  // namespace KernelTest
